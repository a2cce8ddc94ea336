/*
 * Builds the accounts tree from one component per service and paints its rows. The model's
 * constructor asks the factory registered for each service and falls back to a placeholder, so
 * factories have to be registered before the model is made. For an account row the delegate finds
 * the component with the item's service type, gets a painter from it and caches that painter. A
 * short timer started by painting later drops painters whose rows are no longer shown. Painters
 * point at items they do not own, so the delegate also follows the model's reset, row removal and
 * destruction signals.
 */
#include "shell/MoxAcctsModel.h"

#include "toolkit/ModelViewUtil.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTimerEvent>
#include <QtGui/QPainter>
#include <QtGui/QPaintEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyle>
#include <QtWidgets/QTreeView>

namespace {

// n fills %n and selects the plural form; -1 means the text has no count.
QString trAccts(const char* text, int n = -1)
{
    return QCoreApplication::translate("Mox_Accounts_View", text, nullptr, n);
}

// Indexed by the integer value of ServiceType, so a new service needs a larger array and wider
// bounds checks below.
MoxAcct::ComponentFactory g_factories[2] = {nullptr, nullptr};

constexpr int kPruneDelayMs = 50;
// These two must equal what the type() overrides of the group and account items return, because
// paint() picks its static_cast by them.
constexpr int kGroupType = QStandardItem::UserType;
constexpr int kAcctType = QStandardItem::UserType + 1;

// A pane that shows nothing, for a service without a component.
class EmptyDetailWidget : public MoxAcct::AcctsDetailWidget {
public:
    explicit EmptyDetailWidget(QWidget* parent) : MoxAcct::AcctsDetailWidget(parent) {}
    void setAcctItem(MoxAcct::AcctItem*) override {}
};
}

namespace MoxAcctsAggItemDelegateImpl {

// Paints a row whose service has no component to ask.
class FallbackVis : public MoxAcct::AcctVis {
public:
    using MoxAcct::AcctVis::AcctVis;

    void paint(QPainter* p, const QRect& r, const MoxAcct::AcctVisPaintOption& opt) override
    {
        p->setFont(font());
        p->setPen(palette().color(QPalette::Active, opt.selected ? QPalette::HighlightedText : QPalette::Text));
        const Qt::Alignment lead = layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft;
        p->drawText(QRect(r.left(), r.top(), r.width(), lineHeight()), int(Qt::AlignTop | lead | Qt::TextSingleLine),
            QStringLiteral("Unknown"));
    }
};
}

MoxAcct::ServiceGroupItem::ServiceGroupItem()
{
    // Clearing only these flags leaves the row enabled, so it can still be expanded while staying
    // out of selections.
    setFlags(flags() & ~(Qt::ItemIsSelectable | Qt::ItemIsEditable));
}

MoxAcct::AcctItem::AcctItem(ServiceType type) : serviceType(type)
{
    setFlags((flags() & ~Qt::ItemIsEditable) | Qt::ItemNeverHasChildren);
}

void MoxAcct::AcctItem::visualsChanged()
{
    // The notice travels through the model, so an item not yet in one changes nothing on screen.
    emitDataChanged();
}

// Keeps raw pointers only. The style belongs to the delegate, which deletes its painters before
// its own members go.
MoxAcct::AcctVis::AcctVis(const AcctVisCreateParams& params)
    : m_item(params.item), m_view(params.view), m_style(params.style)
{
}

MoxAcct::AcctVis::~AcctVis() = default;

QRect MoxAcct::AcctVis::lineRect(int n, const QRect& r) const
{
    return QRect(r.left(), r.top() + n * lineHeight(), r.width(), lineHeight());
}

void MoxAcct::AcctVis::requestRepaint()
{
    if (!m_item || !m_view)
        return;
    // The index is looked up afresh because rows can move. It is invalid for an item outside a
    // model, and the rectangle is empty for a row under a collapsed parent.
    const QModelIndex index = m_item->index();
    if (!index.isValid())
        return;
    const QRect r = m_view->visualRect(index);
    if (!r.isEmpty())
        m_view->viewport()->update(r);
}

MoxAcct::AcctsDetailWidget::AcctsDetailWidget(QWidget* parent) : QWidget(parent)
{
}

MoxAcct::AcctsDetailWidget::~AcctsDetailWidget() = default;

QSize MoxAcct::AcctsDetailWidget::widenedSizeHint(QSize hint) const
{
    const QMargins m = contentsMargins();
    // Only ever widens the hint; its height and a larger width pass through.
    hint.setWidth(qMax(hint.width(),
        fontMetrics().horizontalAdvance(QStringLiteral("xxxxxxxx xxxxxxxx xxxxxxxx")) + m.left() + m.right()));
    return hint;
}

void MoxAcct::AcctsDetailWidget::paintControlsBand(QPaintEvent* event, const QWidget* button, const QWidget* check)
{
    const QRect b = button->geometry();
    const QRect c = check->geometry();
    // Spans both widgets horizontally, but takes its height from the check box alone, plus 2
    // pixels above and below.
    const QRect band(QPoint(qMin(b.left(), c.left()), c.top() - 2), QPoint(qMax(b.right(), c.right()), c.bottom() + 2));
    if (!band.intersects(event->rect()))
        return;
    // Painting on the widget itself works only during its paint event, so call this from a pane's
    // paintEvent.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(palette().color(QPalette::Current, QPalette::Window));
    p.drawRoundedRect(QRectF(band), 2.0, 2.0);
}

MoxAcct::AcctsModelComponent::AcctsModelComponent(ServiceType type, QObject* parent)
    : QObject(parent), serviceType(type)
{
}

MoxAcct::AcctsModelComponent::~AcctsModelComponent() = default;

void MoxAcct::AcctsModelComponent::itemActivated(AcctItem*)
{
}

void MoxAcct::setComponentFactory(ServiceType type, ComponentFactory factory)
{
    // Types outside the table are ignored here and read as null in componentFactory(). A change
    // does not replace a component that a model has already made.
    const int i = int(type);
    if (i >= 0 && i < 2)
        g_factories[i] = factory;
}

MoxAcct::ComponentFactory MoxAcct::componentFactory(ServiceType type)
{
    const int i = int(type);
    return i >= 0 && i < 2 ? g_factories[i] : nullptr;
}

MoxAcctPlaceholderComponent::MoxAcctPlaceholderComponent(MoxAcct::ServiceType type, QObject* parent)
    : MoxAcct::AcctsModelComponent(type, parent)
{
    groupItem = new MoxAcct::ServiceGroupItem();
    const bool discord = type == MoxAcct::ServiceType::Discord;
    groupItem->setText(discord ? QStringLiteral("Discord") : QStringLiteral("Slack"));
    groupItem->setIcon(MoxGuiIcons::qiconOfShape(discord ? 271 : 275));
}

MoxAcctPlaceholderComponent::~MoxAcctPlaceholderComponent() = default;

MoxAcct::SelectionCapabilities MoxAcctPlaceholderComponent::selectionCapabilities(const QVector<MoxAcct::AcctItem*>&)
{
    // All fields 0: the placeholder offers no operation.
    return {};
}

MoxAcct::AcctsDetailWidget* MoxAcctPlaceholderComponent::createDetailWidget(QWidget* parent)
{
    return new EmptyDetailWidget(parent);
}

MoxAcct::AcctVis* MoxAcctPlaceholderComponent::createVis(MoxAcct::AcctItem*, const MoxAcct::AcctVisCreateParams& params)
{
    // The caller takes ownership; the delegate puts the painter in its cache and deletes it from
    // there.
    return new MoxAcctsAggItemDelegateImpl::FallbackVis(params);
}

QVector<QAction*> MoxAcctPlaceholderComponent::createAddAccountActions(QWidget*) const
{
    return {};
}

void MoxAcctPlaceholderComponent::connectAccts(const QVector<MoxAcct::AcctItem*>&)
{
}
void MoxAcctPlaceholderComponent::disconnectAccts(const QVector<MoxAcct::AcctItem*>&)
{
}
void MoxAcctPlaceholderComponent::removeAccts(const QVector<MoxAcct::AcctItem*>&)
{
}
void MoxAcctPlaceholderComponent::setAcctsAutoConnect(const QVector<MoxAcct::AcctItem*>&, bool)
{
}

MoxAcctsAggModel::MoxAcctsAggModel(QObject* parent) : QStandardItemModel(parent)
{
    for (MoxAcct::ServiceType type : {MoxAcct::ServiceType::Discord, MoxAcct::ServiceType::Slack}) {
        MoxAcct::AcctsModelComponent* c = nullptr;
        if (MoxAcct::ComponentFactory f = MoxAcct::componentFactory(type))
            c = f(this);
        // Covers both a missing factory and one that returns null, so each service still gets a
        // component.
        if (!c)
            c = new MoxAcctPlaceholderComponent(type, this);
        comps.append(c);
        // Appending hands the row to the model. A component without a group row is still listed
        // and can supply painters.
        if (c->groupItem)
            appendRow(c->groupItem);
    }
}

MoxAcctsAggModel::~MoxAcctsAggModel() = default;

void MoxAcctsAggModel::addComponent(MoxAcct::AcctsModelComponent* component)
{
    // Only lists the component: its group row is not appended and ownership does not change. Null
    // and duplicates are ignored.
    if (component && !comps.contains(component))
        comps.append(component);
}

void MoxAcctsAggModel::removeComponent(MoxAcct::AcctsModelComponent* component)
{
    // The component is not deleted and its group row stays in the tree.
    comps.removeOne(component);
}

MoxAcctsAggItemDelegate::MoxAcctsAggItemDelegate(QTreeView* v) : QStyledItemDelegate(v), view(v)
{
    style.font = v->font();
    style.palette = v->palette();
    style.lineHeight = QFontMetrics(style.font).height();
    style.layoutDirection = v->layoutDirection();
}

MoxAcctsAggItemDelegate::~MoxAcctsAggItemDelegate()
{
    // Runs before the members are destroyed, so painters go while the style they point at still
    // exists.
    pruneTimer.stop();
    qDeleteAll(cache);
}

void MoxAcctsAggItemDelegate::clearCache()
{
    pruneTimer.stop();
    QVector<MoxAcct::AcctVis*> old;
    // Emptying the cache first means that code reached from a painter's destructor finds no
    // half-deleted entries in it.
    old.swap(cache);
    qDeleteAll(old);
}

void MoxAcctsAggItemDelegate::setModel(MoxAcctsAggModel* m)
{
    // Setting the same model again keeps the cache and avoids connecting the signals twice. Null
    // after null is caught by the next test.
    if (m == model.data() && model)
        return;
    if (!model && !m)
        return;
    clearCache();
    // Drops every connection from the old model to this delegate; otherwise its later removals
    // would still prune the new model's painters.
    if (model)
        QObject::disconnect(model.data(), nullptr, this, nullptr);
    model = m;
    if (m) {
        connect(m, &QObject::destroyed, this, &MoxAcctsAggItemDelegate::model_destroyed);
        // The "about to" signals arrive while the items still exist, so painters can be matched to
        // rows and dropped in time.
        connect(m, &QAbstractItemModel::modelAboutToBeReset, this, &MoxAcctsAggItemDelegate::model_modelAboutToBeReset);
        connect(m, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            &MoxAcctsAggItemDelegate::model_rowsAboutToBeRemoved);
    }
}

void MoxAcctsAggItemDelegate::requestRepaintItem(QStandardItem* item)
{
    if (!model || !view)
        return;
    // Only account items have painters, so a group item, or an account not painted lately, causes
    // no repaint.
    for (MoxAcct::AcctVis* vis : qAsConst(cache)) {
        if (vis->item() == item) {
            vis->requestRepaint();
            return;
        }
    }
}

MoxAcct::AcctVis* MoxAcctsAggItemDelegate::visFor(MoxAcct::AcctItem* item) const
{
    for (MoxAcct::AcctVis* vis : qAsConst(cache)) {
        if (vis->item() == item)
            return vis;
    }
    const MoxAcct::AcctVisCreateParams params{item, view, &style};
    MoxAcct::AcctVis* vis = nullptr;
    if (model) {
        // The first component of the type wins, so one added later for the same service supplies
        // painters only after the earlier one is removed.
        for (MoxAcct::AcctsModelComponent* c : model->components()) {
            if (c->serviceType == item->serviceType) {
                vis = c->createVis(item, params);
                break;
            }
        }
    }
    // Reached without a model, without a matching component, or when createVis() returns null, so
    // the result is never null.
    if (!vis)
        vis = new MoxAcctsAggItemDelegateImpl::FallbackVis(params);
    cache.append(vis);
    return vis;
}

void MoxAcctsAggItemDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The index must come straight from a standard item model. Through a proxy the cast gives
    // null, and only the selection and focus frame are drawn.
    const auto* m = qobject_cast<const QStandardItemModel*>(index.model());
    QStandardItem* item = m ? m->itemFromIndex(index) : nullptr;
    const int lh = style.lineHeight;
    // With a line height of 15 the margin is 3. A row of 36, as sizeHint() asks, then leaves 30
    // inside, exactly two lines.
    const int margin = lh / 5;
    const QRect r = option.rect.adjusted(margin, margin, -margin, -margin);
    const bool selected = option.state & QStyle::State_Selected;
    if (selected) {
        const QPalette::ColorGroup group = !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
            : (option.state & QStyle::State_Active)                                ? QPalette::Active
                                                                                   : QPalette::Inactive;
        p->fillRect(option.rect, option.palette.color(group, QPalette::Highlight));
    }
    // Painters change font and pen freely; restoring keeps that out of the next row.
    p->save();
    if (item && item->type() == kAcctType) {
        visFor(static_cast<MoxAcct::AcctItem*>(item))->paint(p, r, MoxAcct::AcctVisPaintOption{selected});
        // A running timer is not restarted, so steady repainting cannot postpone the pruning. The
        // const_cast is needed because the timer wants a mutable receiver while paint() is const.
        if (!pruneTimer.isActive())
            pruneTimer.start(kPruneDelayMs, const_cast<MoxAcctsAggItemDelegate*>(this));
    } else if (item && item->type() == kGroupType) {
        paintServiceRow(p, option, item, index, r);
    }
    p->restore();

    // Drawn last so that the frame lies over the row's content, and only while something is
    // selected.
    if ((option.state & QStyle::State_HasFocus) && view && view->selectionModel()
        && view->selectionModel()->hasSelection()) {
        QStyleOptionFocusRect focus;
        // Copies just the base fields, such as the rectangle and palette; the background colour
        // belongs to the focus option and is set below.
        focus.QStyleOption::operator=(option);
        // Some styles leave the frame out unless the keyboard focus flag is set.
        focus.state |= QStyle::State_KeyboardFocusChange | QStyle::State_Item;
        const QPalette::ColorGroup group = (option.state & QStyle::State_Enabled) ? QPalette::Normal
                                                                                  : QPalette::Disabled;
        focus.backgroundColor = option.palette.color(group, selected ? QPalette::Highlight : QPalette::Window);
        const QWidget* w = option.widget;
        QStyle* s = w ? w->style() : QApplication::style();
        s->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, p, w);
    }
}

void MoxAcctsAggItemDelegate::paintServiceRow(QPainter* p, const QStyleOptionViewItem& option, QStandardItem* item,
    const QModelIndex& index, const QRect& r) const
{
    const int lh = style.lineHeight;
    const bool selected = option.state & QStyle::State_Selected;
    const bool rtl = option.direction == Qt::RightToLeft;
    QRect line1(r.left(), r.top(), r.width(), lh);
    QRect line2(r.left(), r.top() + lh, r.width(), qMax(0, r.bottom() - (r.top() + lh) + 1));
    const QPalette::ColorRole role = selected ? QPalette::HighlightedText : QPalette::Text;
    const QColor primary = option.palette.color(QPalette::Active, role);
    const QColor secondary = option.palette.color(QPalette::Disabled, role);
    const QIcon::Mode mode = selected ? QIcon::Selected : QIcon::Normal;
    const Qt::Alignment lead = rtl ? Qt::AlignRight : Qt::AlignLeft;

    // The service icon in a box at the leading end of line 1.
    const int boxW = qMin(lh, line1.width());
    // right() is inclusive too, so the mirrored box starts at right - width + 1.
    const QRect box = rtl ? QRect(line1.right() - boxW + 1, line1.top(), boxW, line1.height())
                          : QRect(line1.left(), line1.top(), boxW, line1.height());
    const QIcon icon = qvariant_cast<QIcon>(item->data(Qt::DecorationRole));
    icon.paint(p, box, Qt::AlignCenter, mode, QIcon::Off);
    // The gap is a third of a line: at a line height of 15 the text starts 20 pixels in.
    const int skip1 = boxW + lh / 3;
    if (rtl)
        line1.setRight(line1.right() - skip1);
    else
        line1.setLeft(line1.left() + skip1);
    p->setFont(option.font);
    p->setPen(primary);
    p->drawText(line1, int(Qt::AlignTop | lead | Qt::TextSingleLine), item->data(Qt::DisplayRole).toString());

    // The expander square at the leading end of line 2.
    const int side = qMin(line2.width(), line2.height());
    // Square by the smaller side, so a narrow column shrinks it instead of letting it overflow.
    QRect square = rtl ? QRect(line2.right() - side + 1, line2.top(), side, side)
                       : QRect(line2.left(), line2.top(), side, side);
    const int inset = side / 5;
    const bool expanded = view && view->isExpanded(index);
    // Text direction matters only for a collapsed row; an expanded one has the same shape both
    // ways.
    const Orvo::Type shape = expanded ? 128 : (rtl ? 130 : 131);
    MoxGuiIcons::qiconOfShape(shape).paint(p, square.adjusted(inset, inset, -inset, -inset), Qt::AlignCenter, mode,
        QIcon::Off);
    const int skip2 = side + line2.height() / 3;
    if (rtl)
        line2.setRight(line2.right() - skip2);
    else
        line2.setLeft(line2.left() + skip2);
    p->setPen(secondary);
    p->drawText(line2, int(Qt::AlignTop | lead | Qt::TextSingleLine), trAccts("%n account(s)", item->rowCount()));
}

QSize MoxAcctsAggItemDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    // Service and account rows share one height, two lines plus two margins: 2 * (15 + 3) = 36. It
    // uses the captured font, as the painters do.
    return QSize(0, 2 * (style.lineHeight + style.lineHeight / 5));
}

// Left empty on purpose of the custom painting: paint() reads the item's roles itself and does not
// call the base paint().
void MoxAcctsAggItemDelegate::initStyleOption(QStyleOptionViewItem*, const QModelIndex&) const
{
}

void MoxAcctsAggItemDelegate::timerEvent(QTimerEvent* event)
{
    // The base class may run timers of its own on this object, so other ids are passed on.
    if (event->timerId() != pruneTimer.timerId()) {
        QStyledItemDelegate::timerEvent(event);
        return;
    }
    // A basic timer repeats until stopped; the next painted account row starts it again.
    pruneTimer.stop();
    QVector<MoxAcct::AcctVis*> old;
    // Everything is taken out of the cache, painters of rows the iterator still finds are put
    // back, and the rest are deleted. Without a view none are kept.
    old.swap(cache);
    if (view) {
        ModelViewUtil::TreeViewItemIter iter(view);
        QRect rect;
        QModelIndex index;
        while (iter.step(&rect, &index)) {
            for (int i = 0; i < old.size(); ++i) {
                MoxAcct::AcctVis* vis = old[i];
                if (vis && vis->item() && vis->item()->index() == index) {
                    cache.append(vis);
                    // Clearing the slot saves the painter from the final delete, which skips
                    // nulls, and from being matched twice.
                    old[i] = nullptr;
                }
            }
        }
    }
    qDeleteAll(old);
}

void MoxAcctsAggItemDelegate::model_destroyed()
{
    // The model's items are already gone when this signal arrives, so a painter's destructor must
    // not touch its item.
    clearCache();
}

void MoxAcctsAggItemDelegate::model_modelAboutToBeReset()
{
    clearCache();
}

void MoxAcctsAggItemDelegate::model_rowsAboutToBeRemoved(const QModelIndex& parent, int first, int last)
{
    QVector<MoxAcct::AcctVis*> keep;
    for (MoxAcct::AcctVis* vis : qAsConst(cache)) {
        // The rows are still in place, so index() gives the old numbers: removing rows 1 to 2
        // drops the painters of those two and keeps 0 and 3. A painter without an item has row -1
        // and is kept.
        const QModelIndex idx = vis->item() ? vis->item()->index() : QModelIndex();
        if (idx.parent() == parent && idx.row() >= first && idx.row() <= last)
            delete vis;
        else
            keep.append(vis);
    }
    cache = keep;
}

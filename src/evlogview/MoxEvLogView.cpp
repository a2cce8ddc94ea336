/*
 * Shows the tail model in a flat tree view and supplies the two filter controls for it. The view
 * hands file and filter settings on to the model, and keeps m_follow in step with the scroll bar:
 * range changes move a following view to the end, value changes decide whether it still follows.
 * Both pickers work alike: the stored value is the truth, refresh() derives the look of the
 * buttons or actions from it, and a user's choice stores the value, refreshes and then emits
 * changedByInteraction(). The setters skip the signal, so code can set a picker without triggering
 * its listeners.
 */
#include "evlogview/MoxEvLogView.h"
#include "core/EvLogUtils.h"
#include "evlogview/EvLogIcons.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/nimbralstyle.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QPainter>
#include <QtWidgets/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QTreeView>
#include <QtWidgets/QVBoxLayout>

namespace {

constexpr quint32 AllCategories = 0xFFFFFFFFu;
// Every bit outside the four named categories. Together with those four it makes up AllCategories,
// so switching on each single button and Unknown amounts to All.
constexpr quint32 UnknownCategories = ~quint32(EvLog::Application | EvLog::Networking | EvLog::Images | EvLog::Audio);

// One text line per row, drawn without shaping or eliding.
class EvLogItemDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        return QSize(0, QFontMetrics(option.font).height());
    }

    // The style paints background, selection and icon from an option whose text has been emptied;
    // the text is then drawn by hand on top. Leaving the text in the option would draw it twice.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QString text = opt.text;
        opt.text.clear();
        const QWidget* widget = opt.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

        QRect textRect = opt.rect;
        if (opt.features & QStyleOptionViewItem::HasDecoration) {
            const QRect deco = style->subElementRect(QStyle::SE_ItemViewItemDecoration, &opt, widget);
            // QRect::right() is the last pixel inside the rectangle, hence the extra 1 before the
            // gap of 5. An icon at x 4 that is 16 wide has right() 19, so the text starts at 25.
            if (opt.direction == Qt::RightToLeft)
                textRect.setRight(deco.left() - 5);
            else
                textRect.setLeft(deco.right() + 1 + 5);
        }
        const int h = opt.fontMetrics.height();
        // Centres one line of text vertically: in a row 20 high with a font height of 14 the text
        // starts 3 below the top.
        textRect = QRect(textRect.left(), textRect.top() + (textRect.height() - h) / 2, textRect.width(), h);
        const bool selected = opt.state & QStyle::State_Selected;
        // The view uses the same painter for other cells, so font and pen must be put back.
        painter->save();
        painter->setFont(opt.font);
        painter->setPen(opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        painter->drawText(textRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextBypassShaping, text);
        painter->restore();
    }
};

}

MoxEvLogView::MoxEvLogView(QWidget* parent)
    : QWidget(parent), m_model(new MoxEvLogTailTableModel(this)), m_tree(new QTreeView(this))
{
    m_copy = new QAction(QCoreApplication::translate("Mox_Common_Menus", "&Copy"), this);
    m_copy->setShortcut(QKeySequence::Copy);
    m_copy->setEnabled(false);

    // Lets the tree take one row's height for all of them instead of measuring each, which matters
    // with many log lines.
    m_tree->setUniformRowHeights(true);
    m_tree->setItemsExpandable(false);
    m_tree->setRootIsDecorated(false);
    m_tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_tree->setWordWrap(false);
    m_tree->setTextElideMode(Qt::ElideNone);
    m_tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tree->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_tree->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_tree->setModel(m_model);
    // Sized for a full timestamp with milliseconds, plus 10 pixels of room.
    m_tree->setColumnWidth(0, m_tree->fontMetrics().horizontalAdvance(QStringLiteral("0000-00-00 00:00:00.000")) + 10);
    // The delegate aligns its text left, so it is installed just for left-to-right layouts under
    // NimbralStyle; otherwise the tree keeps its default delegate.
    if (layoutDirection() == Qt::LeftToRight && qobject_cast<NimbralStyle*>(QApplication::style()))
        m_tree->setItemDelegate(new EvLogItemDelegate(m_tree));

    QHeaderView* header = m_tree->header();
    header->setDefaultAlignment(Qt::AlignCenter);
    // Leaves out the last column, which takes the remaining width through setStretchLastSection().
    for (int i = 0; i < m_model->columnCount() - 1; ++i)
        header->setSectionResizeMode(i, QHeaderView::Interactive);
    header->setStretchLastSection(true);

    connect(m_model, &MoxEvLogTailTableModel::fileStateChanged, this, &MoxEvLogView::readStateChanged);
    QScrollBar* bar = m_tree->verticalScrollBar();
    connect(bar, &QScrollBar::rangeChanged, this, &MoxEvLogView::scrollRangeChanged);
    connect(bar, &QScrollBar::valueChanged, this, &MoxEvLogView::scrollValueChanged);
    // Must come after setModel(), which creates the selection model that is connected here.
    connect(m_tree->selectionModel(), &QItemSelectionModel::selectionChanged, this,
        [this] { m_copy->setEnabled(m_tree->selectionModel()->hasSelection()); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tree);
}

MoxEvLogView::~MoxEvLogView()
{
    // The tree outlives this part of the object; keep its last signals out.
    m_tree->verticalScrollBar()->disconnect(this);
    m_tree->selectionModel()->disconnect(this);
}

QString MoxEvLogView::logFileName() const
{
    return m_model->logFileName();
}

void MoxEvLogView::setLogFileName(const QString& name)
{
    m_model->setLogFileName(name);
}

MoxEvLogFileState MoxEvLogView::readState() const
{
    return m_model->fileState();
}

EvLog::Severity MoxEvLogView::minSeverity() const
{
    return m_model->minSeverity();
}

void MoxEvLogView::setMinSeverity(EvLog::Severity severity)
{
    m_model->setMinSeverity(severity);
}

EvLog::Category MoxEvLogView::categories() const
{
    return m_model->categories();
}

void MoxEvLogView::setCategories(EvLog::Category categories)
{
    m_model->setCategories(categories);
}

bool MoxEvLogView::frameEnabled() const
{
    return m_tree->frameShape() != QFrame::NoFrame;
}

void MoxEvLogView::setFrameEnabled(bool enabled)
{
    m_tree->setFrameShape(enabled ? QFrame::StyledPanel : QFrame::NoFrame);
}

QString MoxEvLogView::selectedText() const
{
    QString text;
    bool first = true;
    for (const QModelIndex& index : m_tree->selectionModel()->selectedRows(0)) {
        // The separator goes before each row but the first, so the text does not end in a line
        // feed.
        if (!first)
            text += QLatin1Char('\n');
        first = false;
        m_model->appendRowLinePlainText(text, index.row());
    }
    return text;
}

// Following survives a range change, and is switched on when everything fits. If the range grows
// from 0..500 to 0..540 while following, the bar moves to 540; a user who had scrolled up to 300
// stays there.
void MoxEvLogView::scrollRangeChanged(int min, int max)
{
    m_follow = m_follow || min == max;
    if (m_follow)
        m_tree->verticalScrollBar()->setValue(max);
}

void MoxEvLogView::scrollValueChanged(int value)
{
    QScrollBar* bar = m_tree->verticalScrollBar();
    // Following needs the exact maximum: with a maximum of 540, a value of 539 already turns it
    // off.
    if (value == bar->maximum()) {
        m_follow = true;
    } else if (bar->minimum() == bar->maximum()) {
        // With nothing to scroll there is no position above the end to preserve, so following
        // stays on.
        m_follow = true;
        bar->setValue(bar->maximum());
    } else {
        m_follow = false;
    }
}

MoxEvLogSeverityPicker::MoxEvLogSeverityPicker(QWidget* parent) : QToolButton(parent)
{
    qRegisterMetaType<EvLog::Severity>("EvLog::Severity");
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setPopupMode(QToolButton::InstantPopup);
    setAutoRaise(false);
    auto* menu = new QMenu(this);
    for (EvLog::Severity s : EvLog::severities) {
        QAction* a = menu->addAction(EvLog::toIcon(s), EvLog::toString(s));
        a->setCheckable(true);
        // The severity is captured by value because the loop variable is gone by the time the
        // action fires. It is stored before the signal, so a slot that calls severity() gets the
        // new value.
        connect(a, &QAction::triggered, this, [this, s] {
            if (s == m_severity)
                return;
            m_severity = s;
            refresh();
            Q_EMIT changedByInteraction(s);
        });
        m_actions.append(a);
    }
    setMenu(menu);
    refresh();
}

void MoxEvLogSeverityPicker::setSeverity(EvLog::Severity severity)
{
    m_severity = severity;
    refresh();
}

void MoxEvLogSeverityPicker::refresh()
{
    setText(EvLog::toString(m_severity));
    setIcon(EvLog::toIcon(m_severity));
    for (int i = 0; i < m_actions.size(); ++i) {
        // Actions were added in the order of EvLog::severities, so the index serves both lists.
        // The last action also stands for any value at or above UnknownSeverity, even one that the
        // list does not contain.
        const bool current = EvLog::severities[size_t(i)] == m_severity
            || (i == m_actions.size() - 1 && m_severity >= EvLog::UnknownSeverity);
        m_actions[i]->setChecked(current);
        // Disabling the current entry keeps a click from unticking it.
        m_actions[i]->setEnabled(!current);
    }
}

MoxEvLogCategoryPicker::MoxEvLogCategoryPicker(QWidget* parent) : QWidget(parent)
{
    qRegisterMetaType<EvLog::Category>("EvLog::Category");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    auto make = [&](const QString& text, const QIcon& icon) {
        auto* b = new QToolButton(this);
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setCheckable(true);
        b->setText(text);
        b->setIcon(icon);
        // Bound to clicked, which setChecked() does not emit; refresh() can therefore change the
        // buttons without running the click handler again.
        connect(b, &QToolButton::clicked, this, [this, b] { clicked(b); });
        layout->addWidget(b);
        return b;
    };
    m_none = make(QStringLiteral("None"), MoxGuiIcons::qiconOfShape(123));
    m_all = make(QStringLiteral("All"), MoxGuiIcons::qiconOfShape(124));
    // Buttons are appended in the order of singleCategories; refresh() and clicked() use the
    // position to find a button's bit.
    for (EvLog::Category c : EvLog::singleCategories)
        m_single.append(make(EvLog::toString(c), EvLog::toIcon(c)));
    m_unknown = make(QStringLiteral("Unknown"), MoxGuiIcons::qiconOfShape(103));
    refresh();
}

void MoxEvLogCategoryPicker::setCategories(EvLog::Category categories)
{
    m_categories = categories;
    refresh();
}

void MoxEvLogCategoryPicker::refresh()
{
    const quint32 v = m_categories;
    m_none->setChecked(v == 0);
    m_none->setEnabled(v != 0);
    m_all->setChecked(v == AllCategories);
    m_all->setEnabled(v != AllCategories);
    for (int i = 0; i < m_single.size(); ++i)
        m_single[i]->setChecked(v & EvLog::singleCategories[size_t(i)]);
    // Checked just when all unknown bits are set. A value holding some of them shows as unchecked,
    // and the next click sets the rest.
    m_unknown->setChecked((v & UnknownCategories) == UnknownCategories);
}

// Qt has already toggled the button when this runs, so isChecked() gives the new state. The result
// is computed from m_categories, and refresh() then brings all buttons in line with it.
void MoxEvLogCategoryPicker::clicked(QToolButton* button)
{
    quint32 v = m_categories;
    if (button == m_none || button == m_all) {
        const quint32 target = button == m_none ? 0 : AllCategories;
        if (v == target) {
            // The value is already the target, so the click must not leave the button unchecked.
            button->setChecked(true);
            return;
        }
        v = target;
    } else if (button == m_unknown) {
        v = button->isChecked() ? (v | UnknownCategories) : (v & ~UnknownCategories);
    } else {
        // Flips a single bit and leaves the others alone. Clicking Audio while All is active
        // clears the Audio bit, after which refresh() unchecks and enables All.
        v ^= EvLog::singleCategories[size_t(m_single.indexOf(button))];
    }
    m_categories = EvLog::Category(v);
    refresh();
    Q_EMIT changedByInteraction(m_categories);
}

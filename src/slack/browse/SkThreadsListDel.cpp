#include "slack/browse/SkThreadsListImpl.h"

#include "slack/model/SkCache.h"

#include <QtCore/QDateTime>
#include <QtCore/QLocale>
#include <QtCore/QTimerEvent>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtWidgets/QHeaderView>

namespace SkThreadsListImpl {

namespace {

void onUnread(Sk::Obs::UnreadCount* o)
{
    const Vis* vis = static_cast<Held<Sk::Obs::UnreadCount, Vis>*>(o)->owner;
    markRepaintVisColumnSubRect(vis, 1, QRect());
}

void onReplyUser(Sk::Obs::User* o, Sk::Obs::User::Props, bool)
{
    const ReplyUserObs* r = static_cast<Held<Sk::Obs::User, ReplyUserObs>*>(o)->owner;
    markRepaintVisColumnSubRect(r->vis, 0, r->avatarRect);
}

void onTextLayoutInvalid(Sk::RichText* t)
{
    markRepaintVisColumnSubRect(static_cast<VisText*>(t)->vis, 0, QRect());
}

void onTextPaintInvalid(Sk::RichText* t, const QRect& r)
{
    const Vis* vis = static_cast<VisText*>(t)->vis;
    markRepaintVisColumnSubRect(vis, 0, vis->textRect.isValid() ? r.translated(vis->textRect.topLeft()) : QRect());
}

const Sk::RichText::Callbacks textCallbacks{&onTextLayoutInvalid, &onTextPaintInvalid};

int spaceWidth(const QFontMetrics& fm)
{
    return fm.horizontalAdvance(QLatin1Char(' '));
}

QString formatTs(SkTs ts)
{
    return QLocale().toString(QDateTime::fromSecsSinceEpoch(ts.secsSinceEpoch()), QLocale::ShortFormat);
}

} // namespace

// ---- Row visual -----------------------------------------------------------------------

Vis::Vis(ItemDel* owner) : owner(owner)
{
    text.vis = this;
    text.setCallbacks(&textCallbacks);
    text.setMaxWidth(16777215);
    unread.owner = this;
    unread.setCallback(&onUnread);
}

void Vis::setParams(SkWorld newWorld, const Sk::HistKey& newKey)
{
    if (newWorld == world && newKey == key)
        return;
    world = newWorld;
    key = newKey;
    QVector<Util::RefCounted<ReplyUserObs>> old;
    old.swap(users);
    if (owner->model && !key.chan.isNull()) {
        for (const SkId user : threadReplyUsers(owner->model, key)) {
            Util::RefCounted<ReplyUserObs> obs;
            for (auto& o : old) {
                if (o && o->user.world() == world && o->user.user() == user) {
                    obs = std::move(o);
                    break;
                }
            }
            if (obs) {
                if (obs->user.avatarSize() != owner->avatarSize)
                    obs->user.setParams(world, user, 0, owner->avatarSize);
            } else {
                obs = Util::RefCounted<ReplyUserObs>::make();
                obs->vis = this;
                obs->user.owner = obs.get();
                obs->user.setCallback(&onReplyUser);
                obs->user.setParams(world, user, 0, owner->avatarSize);
            }
            obs->avatarRect = QRect();
            users.append(std::move(obs));
        }
    }
    unread.setParams(world, key.chan, key.thread);

    QString first;
    if (const SkCacheRef cache = Sk::getWorldCache(world)) {
        Sk::CacheLoad::Msg req;
        req.text = &first;
        cache->msgLoad(key.chan, key.thread, req);
        const int lineBreak = first.indexOf(QLatin1Char('\n'));
        if (lineBreak > 0)
            first.truncate(lineBreak);
    }
    Sk::RichTextParams p;
    p.world = world;
    p.text = first;
    text.setParams(p);
    textRect = QRect();
}

// ---- Delegate ---------------------------------------------------------------------------

ItemDel::ItemDel(Model* model, QTreeView* view, QObject* parent) : QStyledItemDelegate(parent), model(model), view(view)
{
    updateStyle();
}

ItemDel::~ItemDel()
{
    pruneTimer.stop();
    m_visuals.clear();
}

void ItemDel::updateStyle()
{
    const QFont font = view->font();
    boldFont = font;
    boldFont.setWeight(75);
    const QFontMetrics fm(font);
    avatarSize = fm.height();
    rowHeight = avatarSize + 2;
    tsWidth = exampleTimestampWidth(fm);
    textStyle = Sk::RichTextStyle::create(font, font);
    textPalette = Sk::RichTextPalette::createFromQPalette(view->palette());
    textPaletteSel = Sk::RichTextPalette::createFromQPaletteAsSelected(view->palette());
}

QSize ItemDel::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    switch (index.column()) {
    case 0:
        return QSize(1, rowHeight);
    case 1:
        return QSize(0, rowHeight);
    default:
        return QSize(tsWidth, rowHeight);
    }
}

Vis* ItemDel::visFor(const RowData& row) const
{
    auto it = m_visuals.find(row.key());
    if (it != m_visuals.end())
        return it->get();
    auto vis = Util::RefCounted<Vis>::make(const_cast<ItemDel*>(this));
    vis->text.setStyle(textStyle);
    vis->setParams(model->world(), row.key());
    return m_visuals.insert(row.key(), vis)->get();
}

void ItemDel::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (!pruneTimer.isActive())
        pruneTimer.start(PruneMs, const_cast<ItemDel*>(this));
    if (!model || !view || index.row() < 0 || index.row() >= model->rows().size())
        return;
    const RowData& row = model->rows()[index.row()];
    if (row.chan.isNull())
        return;
    Vis* vis = visFor(row);

    const QPalette& pal = option.palette;
    const bool selected = option.state & QStyle::State_Selected;
    const bool enabled = option.state & QStyle::State_Enabled;
    const QPalette::ColorGroup group = !enabled ? QPalette::Disabled
        : (option.state & QStyle::State_Active) ? QPalette::Active
                                                : QPalette::Inactive;
    if (selected)
        p->fillRect(option.rect, pal.brush(group, QPalette::Highlight));
    const QPalette::ColorRole role = selected ? QPalette::HighlightedText : QPalette::Text;
    const QPen textPen(pal.color(selected ? group : QPalette::Active, role));
    const QPen dimPen(pal.color(QPalette::Disabled, role));

    switch (index.column()) {
    case 0:
        paintThread(p, option, vis, selected);
        break;
    case 1:
        paintNew(p, option, vis, textPen);
        break;
    default:
        paintTime(p, option, row, dimPen);
        break;
    }

    if ((option.state & QStyle::State_HasFocus) && view->selectionModel() && view->selectionModel()->hasSelection()) {
        QStyleOptionFocusRect o;
        o.QStyleOption::operator=(option);
        o.state |= QStyle::State_KeyboardFocusChange | QStyle::State_Item;
        const QPalette::ColorGroup cg = enabled ? QPalette::Normal : QPalette::Disabled;
        o.backgroundColor = pal.color(cg, selected ? QPalette::Highlight : QPalette::Window);
        view->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &o, p, view);
    }
}

void ItemDel::paintThread(QPainter* p, const QStyleOptionViewItem& opt, Vis* vis, bool selected) const
{
    const QRect area = opt.rect.marginsRemoved(margins);
    const bool rtl = opt.direction == Qt::RightToLeft;
    const QPoint cellOrigin = opt.rect.topLeft();
    int used = 0;
    bool fits = true;
    for (const auto& u : qAsConst(vis->users)) {
        fits = fits && used + avatarSize <= area.width();
        if (!fits) {
            u->avatarRect = QRect();
            continue;
        }
        const int x = rtl ? area.right() + 1 - used - avatarSize : area.left() + used;
        const QRect r(x, area.top(), avatarSize, avatarSize);
        u->avatarRect = r.translated(-cellOrigin);
        used += avatarSize;
        const SharedImage& img = u->user.avatar();
        if (!img.isNull())
            p->drawPixmap(r, img.pixmap());
    }

    const int space = spaceWidth(QFontMetrics(view->font()));
    QRect textArea = area;
    if (rtl)
        textArea.setRight(area.right() - used - space);
    else
        textArea.setLeft(area.left() + used + space);
    if (vis->text.isLayoutDirty())
        vis->text.runLayout();
    const QSize size = vis->text.size();
    vis->textRect = QRect(textArea.topLeft(), size).translated(-cellOrigin);
    const Sk::RichTextPalette& pal = selected ? textPaletteSel : textPalette;
    if (textArea.width() <= 0)
        return;
    if (size.width() <= textArea.width()) {
        vis->text.draw(p, textArea.topLeft(), pal, textArea);
        return;
    }
    p->save();
    p->setClipRect(textArea, Qt::IntersectClip);
    vis->text.draw(p, textArea.topLeft(), pal, textArea);
    const QRect fade(textArea.right() + 1 - avatarSize, textArea.top(), avatarSize, textArea.height());
    QColor bg = opt.palette.color(selected ? QPalette::Highlight : QPalette::Base);
    QColor clear = bg;
    clear.setAlpha(0);
    QLinearGradient g(fade.left(), 0, fade.right() + 1, 0);
    g.setColorAt(0, clear);
    g.setColorAt(1, bg);
    p->fillRect(fade, g);
    p->restore();
}

void ItemDel::paintNew(QPainter* p, const QStyleOptionViewItem& opt, const Vis* vis, const QPen& pen) const
{
    const int count = vis->unread.unreadCount();
    if (count <= 0)
        return;
    QString text = QString::number(count);
    if (vis->unread.unreadHasPlus())
        text += QLatin1Char('+');
    p->setFont(boldFont);
    p->setPen(pen);
    p->drawText(opt.rect, Qt::AlignCenter | Qt::TextSingleLine, text);
}

void ItemDel::paintTime(QPainter* p, const QStyleOptionViewItem& opt, const RowData& row, const QPen& pen) const
{
    QRect r = opt.rect;
    const int space = spaceWidth(opt.fontMetrics);
    if (opt.direction == Qt::RightToLeft)
        r.setRight(r.right() - space);
    else
        r.setLeft(r.left() + space);
    p->setFont(opt.font);
    p->setPen(pen);
    p->drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, formatTs(row.latestReply));
}

void ItemDel::timerEvent(QTimerEvent* e)
{
    if (e->timerId() != pruneTimer.timerId())
        return QStyledItemDelegate::timerEvent(e);
    pruneTimer.stop();
    prune();
}

void ItemDel::prune()
{
    if (!model || !view) {
        m_visuals.clear();
        return;
    }
    const QRect port(0, 0, view->viewport()->width(), view->viewport()->height());
    for (auto it = m_visuals.begin(); it != m_visuals.end();) {
        bool keep = keyToRow(model, it.key()) >= 0;
        if (keep) {
            keep = false;
            for (int col = 0; col < 3 && !keep; ++col) {
                const QRect r = rectOfThreadKeyColumnInViewport(this, it.key(), col);
                keep = r.isValid() && r.intersects(port);
            }
        }
        it = keep ? std::next(it) : m_visuals.erase(it);
    }
}

QRect rectOfThreadKeyColumnInViewport(const ItemDel* del, Sk::HistKey key, int column)
{
    if (!del->model || !del->view)
        return QRect();
    const int row = keyToRow(del->model, key);
    if (row < 0)
        return QRect();
    return del->view->visualRect(del->model->index(row, column));
}

void markRepaintVisColumnSubRect(const Vis* vis, int column, QRect rect)
{
    const ItemDel* del = vis->owner;
    const QRect cell = rectOfThreadKeyColumnInViewport(del, vis->key, column);
    if (!cell.isValid())
        return;
    const QRect dirty = rect.isValid() ? rect.translated(cell.topLeft()) & cell : cell;
    if (!dirty.isEmpty())
        del->view->viewport()->update(dirty);
}

int exampleTimestampWidth(const QFontMetrics& fm)
{
    const QDateTime example(QDate(2019, 10, 23), QTime(12, 30, 34));
    return fm.horizontalAdvance(QLocale().toString(example, QLocale::ShortFormat)) + 2 * spaceWidth(fm);
}

} // namespace SkThreadsListImpl

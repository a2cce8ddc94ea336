/*
 * Feeds and paints the emoji completion list. The model keeps the standard entries in front and
 * replaces only the custom rows behind them when the world, its database or its emoji set changes.
 * The delegate keeps a visual per emoji name, which watches a custom or a standard image and has
 * the view repainted when that image reports a change. Model and delegate each hold the world's
 * cache, taken from getWorldCache at first and replaced whenever the database feed delivers one.
 */
#include "slack/ui/SkEmojiCompl.h"

#include "slack/model/SkCache.h"
#include "slack/model/SkObs.h"
#include "slack/model/SkRelay.h"
#include "slack/ui/SkEmojiRepair.h"
#include "slack/ui/SkMultiCompl.h"
#include "toolkit/MoxPaintUtils.h"
#include "toolkit/MoxTwemojiImages.h"

#include <QtCore/QBasicTimer>
#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QTimerEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QListView>
#include <QtWidgets/QStyle>

#include <cmath>

namespace {

// The owner is untyped because the model and the delegate both use this feed; each callback must
// cast to the class that registered it.
struct DbFeed : Sk::Relay::WorldDb {
    void* owner = nullptr;
};
struct EmojisFeed : Sk::Relay::CustEmojisChg {
    SkEmojiComplModelPriv* owner = nullptr;
};

} // namespace

class SkEmojiComplModelPriv {
public:
    void reloadCustom();

    SkEmojiComplModel* q = nullptr;
    SkWorld world = 0;
    QVector<MoxTwemojiComplItem> standard;
    QVector<Sk::CustEmoji> custom;
    SkCacheRef cache;
    DbFeed dbFeed;
    EmojisFeed emojisFeed;
};

// Replaces the custom rows in two steps, removal and insertion, so that attached views stay in
// step. With no cache, only the standard rows remain.
void SkEmojiComplModelPriv::reloadCustom()
{
    const int s = standard.size();
    if (!custom.isEmpty()) {
        // The last row is inclusive: with 1800 standard and 3 custom entries this removes rows
        // 1800 to 1802. An empty range would end before it starts, which Qt does not allow, hence
        // the isEmpty tests.
        q->beginRemoveRows(QModelIndex(), s, s + custom.size() - 1);
        custom.clear();
        q->endRemoveRows();
    }
    if (!cache)
        return;
    QVector<Sk::CustEmoji> next = cache->customEmojis();
    if (next.isEmpty())
        return;
    q->beginInsertRows(QModelIndex(), s, s + next.size() - 1);
    custom = std::move(next);
    q->endInsertRows();
}

SkEmojiComplModel::SkEmojiComplModel(QObject* parent) : QAbstractListModel(parent), d(new SkEmojiComplModelPriv)
{
    d->q = this;
    d->dbFeed.owner = d.get();
    d->emojisFeed.owner = d.get();
    // Taken once; if the images object does not exist yet, the model has no standard rows for its
    // whole life.
    if (g_twemojiImages)
        d->standard = g_twemojiImages->completions();
}

SkEmojiComplModel::~SkEmojiComplModel() = default;

void SkEmojiComplModel::setWorld(SkWorld world)
{
    if (world == d->world)
        return;
    d->world = world;
    d->cache = Sk::getWorldCache(world);
    d->dbFeed.set(world, [](Sk::Relay::WorldDb* r, const Sk::DbConnRef&, const SkCacheRef& cache) {
        auto* p = static_cast<SkEmojiComplModelPriv*>(static_cast<DbFeed*>(r)->owner);
        p->cache = cache;
        p->reloadCustom();
    });
    d->emojisFeed.set(world, [](Sk::Relay::CustEmojisChg* r) { static_cast<EmojisFeed*>(r)->owner->reloadCustom(); });
    // Drops the previous world's rows now instead of waiting for a feed to call.
    d->reloadCustom();
}

SkWorld SkEmojiComplModel::world() const
{
    return d->world;
}
int SkEmojiComplModel::standardCount() const
{
    return d->standard.size();
}

int SkEmojiComplModel::rowCount(const QModelIndex& parent) const
{
    // A list has no children, so a valid parent must report 0 rows.
    return parent.isValid() ? 0 : d->standard.size() + d->custom.size();
}

QVariant SkEmojiComplModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return QVariant();
    const int r = index.row();
    const int s = d->standard.size();
    if (r >= 0 && r < s)
        return d->standard[r].text;
    // Custom entries are numbered after the standard ones: with 1800 of those, row 1802 is
    // custom[2].
    if (r >= s && r < s + d->custom.size())
        return d->custom[r - s].name();
    return QVariant();
}

// ---------------------------------------------------------------------------

namespace SkEmojiComplImpl {

// The base watches a custom image and `twemoji` a standard one; visualFor sets up one of them at
// most.
struct Vis : Sk::Obs::CustEmojiImg {
    SkEmojiComplItemDelegatePriv* owner = nullptr;
    TwemojiFnRelay twemoji;
};

} // namespace SkEmojiComplImpl

using SkEmojiComplImpl::Vis;

class SkEmojiComplItemDelegatePriv {
public:
    void repaint()
    {
        if (view && view->isVisible())
            view->viewport()->update();
    }
    std::shared_ptr<Vis> visualFor(const QString& name);

    SkEmojiComplItemDelegate* q = nullptr;
    SkWorld world = 0;
    DbFeed dbFeed;
    SkCacheRef cache;
    QPointer<SkEmojiComplModel> model;
    QPointer<QListView> view;
    SkMultiComplImpl::PopupVisuals<QString, std::shared_ptr<Vis>> visuals;
    // Visuals are requested at this size, so setView empties their cache when it may change. It is
    // -1 until a view is set.
    int iconSize = -1;
};

// Finds or makes the visual for a name. A custom image comes first, then the emoji's own Unicode
// text, then the text looked up from the name.
std::shared_ptr<Vis> SkEmojiComplItemDelegatePriv::visualFor(const QString& name)
{
    auto it = visuals.cache.constFind(name);
    if (it != visuals.cache.constEnd())
        return *it;
    Sk::CustEmoji c;
    if (cache)
        c = cache->customEmoji(name.constData(), name.size());
    else if (!g_twemojiImages)
        return nullptr;
    auto vis = std::make_shared<Vis>();
    vis->owner = this;
    // Stored before an image is found: a name without one keeps a blank visual and is not looked
    // up again on each paint.
    visuals.cache.insert(name, vis);
    const QByteArray url = c.imageUrl();
    QString u = c.unicodeText();
    if (!url.isEmpty()) {
        vis->set(url, iconSize, [](Sk::Obs::CustEmojiImg* o) { static_cast<Vis*>(o)->owner->repaint(); });
        return vis;
    }
    if (u.isEmpty())
        u = Sk::repairColonUnicodeEmoji(name.constData(), name.size(), Sk::ColonHyphensMode(1), 0);
    if (!u.isEmpty() && g_twemojiImages) {
        const int row = g_twemojiImages->findRowIdForUnicodeEmojiString(u);
        if (row >= 0) {
            // The raw pointer is good for as long as the relay exists, because the relay is a
            // member of the visual it points to.
            vis->twemoji._setCallback(vis.get(),
                [](void* owner, TwemojiFnRelay*) { static_cast<Vis*>(owner)->owner->repaint(); });
            vis->twemoji.setParams(row, iconSize);
        }
    }
    return vis;
}

SkEmojiComplItemDelegate::SkEmojiComplItemDelegate(QObject* parent)
    : QStyledItemDelegate(parent), d(new SkEmojiComplItemDelegatePriv)
{
    d->q = this;
    d->dbFeed.owner = d.get();
}

SkEmojiComplItemDelegate::~SkEmojiComplItemDelegate() = default;

void SkEmojiComplItemDelegate::setWorld(SkWorld world)
{
    if (world == d->world)
        return;
    // The same name can stand for a different custom emoji in another world.
    d->visuals.cache.clear();
    d->world = world;
    d->cache = Sk::getWorldCache(world);
    d->dbFeed.set(world, [](Sk::Relay::WorldDb* r, const Sk::DbConnRef&, const SkCacheRef& cache) {
        auto* p = static_cast<SkEmojiComplItemDelegatePriv*>(static_cast<DbFeed*>(r)->owner);
        p->cache = cache;
        // Visuals made before this cache arrived may have missed custom emoji, so they are made
        // afresh.
        p->visuals.cache.clear();
        p->repaint();
    });
}

void SkEmojiComplItemDelegate::setModel(SkEmojiComplModel* model)
{
    d->visuals.cache.clear();
    d->model = model;
}

void SkEmojiComplItemDelegate::setView(QListView* view)
{
    d->visuals.cache.clear();
    d->view = view;
    if (view) {
        // One and a half text heights, rounded up to an even number: 15 gives 22.5, then 23, then
        // 24. Without a view the last size stays.
        int size = int(std::lround(view->fontMetrics().height() * 1.5));
        if (size % 2)
            ++size;
        d->iconSize = size;
    }
}

int SkEmojiComplItemDelegate::iconSize() const
{
    return d->iconSize;
}
int SkEmojiComplItemDelegate::visualCount() const
{
    return d->visuals.cache.size();
}
int SkEmojiComplItemDelegate::pruneTimerId() const
{
    return d->visuals.pruneTimer.timerId();
}
int SkEmojiComplItemDelegate::hideTimerId() const
{
    return d->visuals.dropTimer.timerId();
}

QSize SkEmojiComplItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    return QSize(option.rect.width(), d->iconSize);
}

void SkEmojiComplItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
    const QModelIndex& index) const
{
    // Must be the same role as in timerEvent, since the name is the key of the cached visual.
    const QString name = index.data(Qt::EditRole).toString();
    if (name.isEmpty())
        return;
    const std::shared_ptr<Vis> vis = d->visualFor(name);
    if (!vis)
        return;
    using namespace SkMultiComplImpl;
    const QRect R = option.rect;
    const bool selected = option.state & QStyle::State_Selected;
    if (selected)
        fillSelectionTint(painter, R, option.palette);
    const QRect square = leadingSquare(R, option.direction);
    // The custom image wins if there is one. While both are null the row still shows its name.
    const SharedImage& image = vis->image().isNull() ? vis->twemoji.image() : vis->image();
    if (!image.isNull())
        painter->drawPixmap(square, image.pixmap());
    // The gap is a quarter of the row height: 6 pixels in a row of 24.
    const QRect textArea = afterLeading(R, square.width() + R.height() / 4, option.direction);
    // The view paints its rows with one painter, so font and pen must be put back for the next.
    painter->save();
    painter->setFont(option.font);
    painter->setPen(option.palette.color(QPalette::Active, QPalette::Text));
    painter->drawText(textArea, int(option.displayAlignment) | Qt::TextSingleLine, name);
    painter->restore();
    if (selected)
        MoxPaintUtils::fillBorderRect(painter, R, QMargins(1, 1, 1, 1), option.palette.color(QPalette::Highlight));
    // paint is const but painted() needs a mutable delegate, hence the cast.
    d->visuals.painted(15, const_cast<SkEmojiComplItemDelegate*>(this));
}

void SkEmojiComplItemDelegate::timerEvent(QTimerEvent* event)
{
    const auto keyOf = [](const QModelIndex& index, QString* name) {
        *name = index.data(Qt::EditRole).toString();
        // An empty name counts as no key, just as paint makes no visual for one.
        return !name->isEmpty();
    };
    if (!d->visuals.timerEvent(event, bool(d->model), d->view, this, keyOf))
        QStyledItemDelegate::timerEvent(event);
}

/*
 * Feeds an emoji completion list and paints its rows. The model numbers custom emoji first and
 * standard ones after them, and hands out name, kind and id through item roles. The delegate reads
 * those roles in paint, asks the image source for that kind, and keeps the returned handle in one
 * of two small caches. When a source later presents a picture for a cached row, the handle is
 * replaced and a zero-length timer is started, whose timeout emits wantsRefresh. The owner of the
 * view has to connect that signal to a repaint, as the delegate does not repaint by itself.
 */
#include "discord/ui/DisEmojiCompletion.h"

#include "core/MoxKVCache.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisUtilsChat.h"
#include "discord/ui/DisEmojiImages.h"
#include "toolkit/MoxPaintUtils.h"
#include "toolkit/MoxTwemojiImages.h"

#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtWidgets/QStyle>

namespace {

// Entries are inserted with cost 1, so this is a number of pictures per cache, not bytes.
constexpr int PictureCacheCount = 20;
constexpr int TextGap = 5;
constexpr int HighlightFillAlpha = 25;

// Returns a reference, so the case without a Twemoji source needs a static empty list to refer to.
// The global is looked up on each call; nothing is copied into the model.
const QVector<MoxTwemojiComplItem>& standardCompletions()
{
    static const QVector<MoxTwemojiComplItem> none;
    return g_twemojiImages ? g_twemojiImages->completions() : none;
}

} // namespace

class DisEmojiCompletionModelPriv {
public:
    // Filled once in the model's constructor and fixed after that; its length is the row number of
    // the first standard emoji.
    QVector<DisUsableEmoji> usable;
};

// With a null channel, no client or no default user the custom part stays empty, and the model
// still offers the standard emoji.
DisEmojiCompletionModel::DisEmojiCompletionModel(FlakeId channelId, QObject* parent)
    : QAbstractListModel(parent), d(new DisEmojiCompletionModelPriv)
{
    if (channelId.isNull() || !g_disClient)
        return;
    const FlakeId user = g_disClient->hack_getDefaultUserId();
    if (!user.isNull())
        d->usable = DisUtils::getUsableEmojiWithNamesForUserInChannel(user, channelId);
}

DisEmojiCompletionModel::~DisEmojiCompletionModel() = default;

// The list is flat, so a valid parent has no children. With 3 custom and 1000 standard emoji the
// root has 1003 rows.
int DisEmojiCompletionModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    return d->usable.size() + standardCompletions().size();
}

int DisEmojiCompletionModel::columnCount(const QModelIndex& parent) const
{
    Q_UNUSED(parent);
    return 1;
}

// Turns a row into an entry of one of the two lists. With 3 custom emoji, row 2 is usable[2] and
// row 5 is standard[5 - 3], that is standard[2].
QVariant DisEmojiCompletionModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.column() != 0 || index.row() < 0)
        return QVariant();
    const int row = index.row();
    const int custom = d->usable.size();
    if (row < custom) {
        const DisUsableEmoji& e = d->usable[row];
        switch (role) {
        case Qt::EditRole:
            return e.name;
        case Qt::UserRole:
            return int(CustomEmoji);
        // The type under this role depends on the kind: a FlakeId here, an int for standard emoji.
        // Readers must check Qt::UserRole before converting.
        case Qt::UserRole + 1:
            return QVariant::fromValue(e.id);
        default:
            return QVariant();
        }
    }
    const QVector<MoxTwemojiComplItem>& standard = standardCompletions();
    // Only the upper bound needs a test: rows below the custom count have already returned, so the
    // difference cannot be negative.
    if (row - custom >= standard.size())
        return QVariant();
    const MoxTwemojiComplItem& item = standard[row - custom];
    switch (role) {
    case Qt::EditRole:
        return item.text;
    case Qt::UserRole:
        return int(StandardEmoji);
    case Qt::UserRole + 1:
        return int(item.rowId);
    default:
        return QVariant();
    }
}

class DisEmojiCompletionItemDelegatePriv {
public:
    QTimer redrawTimer;
    // The handle last obtained per id, placeholder or real, for the rows
    // painted lately; repaints do not ask the image sources again.
    MoxKVCache<int, SharedImage> standardImages;
    MoxKVCache<FlakeId, SharedImage> customImages;
};

// The image sources must exist before the delegate is built, since this is the only place that
// connects to their signals. A single-shot timer of 0 ms gathers a burst of arriving pictures into
// one refresh.
DisEmojiCompletionItemDelegate::DisEmojiCompletionItemDelegate(QWidget* parent)
    : QStyledItemDelegate(parent), d(new DisEmojiCompletionItemDelegatePriv)
{
    d->redrawTimer.setSingleShot(true);
    d->redrawTimer.setInterval(0);
    d->standardImages.setMaxAndReserveCount(PictureCacheCount);
    d->customImages.setMaxAndReserveCount(PictureCacheCount);
    if (g_disEmojiImages)
        connect(g_disEmojiImages, &DisEmojiImages::emojiPixmapPresented, this,
            &DisEmojiCompletionItemDelegate::discordEmojiPresented);
    if (g_twemojiImages)
        connect(g_twemojiImages, &MoxTwemojiImages::imagePresented, this,
            &DisEmojiCompletionItemDelegate::twemojiImagePresented);
    connect(&d->redrawTimer, &QTimer::timeout, this, &DisEmojiCompletionItemDelegate::receiveRedrawTimeout);
}

DisEmojiCompletionItemDelegate::~DisEmojiCompletionItemDelegate() = default;

// Draws in layers: the faint selection fill, the picture, the name, then the selection border on
// top. Although const, it fills the caches behind d, and that decides which later arrivals the two
// slots accept.
void DisEmojiCompletionItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
    const QModelIndex& index) const
{
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = (option.state & QStyle::State_Enabled)
        ? ((option.state & QStyle::State_Active) ? QPalette::Active : QPalette::Inactive)
        : QPalette::Disabled;
    const QColor highlight = option.palette.color(group, QPalette::Highlight);
    if (selected) {
        QColor faint = highlight;
        faint.setAlpha(HighlightFillAlpha);
        painter->fillRect(option.rect, faint);
    }

    const QString text = index.data(Qt::EditRole).toString();
    const int kind = index.data(Qt::UserRole).toInt();
    SharedImage picture;
    if (kind == DisEmojiCompletionModel::StandardEmoji) {
        const int rowId = index.data(Qt::UserRole + 1).toInt();
        if (SharedImage* hit = d->standardImages.object(rowId)) {
            picture = *hit;
        } else if (g_twemojiImages) {
            picture = g_twemojiImages->requestImage(TwemojiRequestKey{rowId, PictureSize});
            // The handle is stored even if it is still a placeholder; without the entry,
            // twemojiImagePresented would ignore the real picture when it comes.
            d->standardImages.insert(rowId, picture, 1);
        }
    } else if (kind == DisEmojiCompletionModel::CustomEmoji) {
        const FlakeId id = index.data(Qt::UserRole + 1).value<FlakeId>();
        // A null id asks for nothing, and the row is drawn with its name alone.
        if (!id.isNull()) {
            if (SharedImage* hit = d->customImages.object(id)) {
                picture = *hit;
            } else if (g_disEmojiImages) {
                picture = g_disEmojiImages->getEmojiImage(id, PictureSize);
                d->customImages.insert(id, picture, 1);
            }
        }
    }

    QRect textRect = option.rect;
    // The name starts after the picture. For a row at x 0 and a picture 28 wide it starts at 28 +
    // 5 = 33; with no picture it starts at 5.
    if (!picture.isNull()) {
        const QRect pictureRect = QStyle::alignedRect(Qt::LeftToRight, Qt::AlignLeft | Qt::AlignVCenter,
            picture.layoutSize(), option.rect);
        painter->drawPixmap(pictureRect, picture.pixmap());
        textRect.setLeft(textRect.left() + pictureRect.width());
    }
    textRect.setLeft(textRect.left() + TextGap);
    painter->save();
    painter->setPen(option.palette.color(group, QPalette::Text));
    painter->setFont(option.font);
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    painter->restore();

    if (selected) {
        QColor border = highlight;
        // The border is opaque even if the palette's highlight colour is translucent.
        border.setAlpha(255);
        MoxPaintUtils::fillBorderRect(painter, option.rect, QMargins(1, 1, 1, 1), border);
    }
}

QSize DisEmojiCompletionItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    Q_UNUSED(option);
    Q_UNUSED(index);
    return QSize(90, PictureSize);
}

// The source's signal also reports other sizes and emoji shown elsewhere. Taking only ids already
// cached keeps those from pushing out pictures of rows painted here.
void DisEmojiCompletionItemDelegate::discordEmojiPresented(const FlakeId& id, int size, const SharedImage& image)
{
    if (size != PictureSize || !d->customImages.contains(id))
        return;
    d->customImages.insert(id, image, 1);
    // A pending timeout already covers this picture, so the timer is not started again.
    if (!d->redrawTimer.isActive())
        d->redrawTimer.start();
}

// This signal carries no requested size, so the picture's layout height is compared instead.
void DisEmojiCompletionItemDelegate::twemojiImagePresented(int rowId, const SharedImage& image)
{
    if (image.layoutSize().height() != PictureSize || !d->standardImages.contains(rowId))
        return;
    d->standardImages.insert(rowId, image, 1);
    if (!d->redrawTimer.isActive())
        d->redrawTimer.start();
}

void DisEmojiCompletionItemDelegate::receiveRedrawTimeout()
{
    emit wantsRefresh();
}

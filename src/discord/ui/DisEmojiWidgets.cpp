/*
 * Implements two small emoji widgets: a reaction chip with picture, count and tooltip, and a plain
 * label. Both ask an image source for a picture, draw whatever handle they get at once, and
 * replace it when the source's signal names the emoji they currently show. The chip switches
 * between custom and standard emoji, so it connects to one source at a time and drops the old
 * connection on a change. The label knows custom emoji only and keeps a single connection for
 * life. The chip's hover state decides whether its tooltip exists.
 */
#include "discord/ui/DisEmojiWidgets.h"

#include "discord/client/DisCache.h"
#include "discord/ui/DisEmojiImages.h"
#include "toolkit/MoxGlobalTooltipWindow.h"
#include "toolkit/MoxTwemojiImages.h"

#include <QtCore/QPointer>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

namespace {
// Reaction emoji are asked for, and accepted, at this height only.
constexpr int ReactionEmojiPx = 20;
constexpr int ChipWidth = 44;
constexpr int ChipHeight = 20;
}

// State of one chip. At most one of customId and rowId names an emoji: setting either kind resets
// the other, and clear resets both.
class DisEmojiReactionPriv {
public:
    explicit DisEmojiReactionPriv(DisEmojiReaction* q) : q(q) {}

    // The slots are lambdas, so the stored handles are the means to disconnect just them. Without
    // this, each change of emoji would add another live connection.
    void dropConnections()
    {
        QObject::disconnect(twemojiConn);
        QObject::disconnect(customConn);
        twemojiConn = {};
        customConn = {};
    }

    // hasOwn is derived from ownUser and users and must be recomputed when either changes. A null
    // own user never matches, even if the list holds a null id.
    void recomputeOwn() { hasOwn = !ownUser.isNull() && users.contains(ownUser); }

    // Brings the tooltip in line with the current state: removes it when the pointer is away,
    // otherwise builds its text anew. Callers must update hovered and text first.
    void refreshTooltip()
    {
        if (!hovered) {
            if (tooltip)
                delete tooltip.data();
            return;
        }
        QString tip = text;
        if (!users.isEmpty()) {
            // This newline and the one before the first name leave an empty line between the
            // emoji's text and the users.
            tip += QStringLiteral("\n");
            for (FlakeId user : users)
                tip += QLatin1Char('\n') + DisCache::userName(user);
        }
        Mox::takeAndSetTextTooltipWindow(&tooltip, q, tip, q->mapToGlobal(QPoint(q->width() / 2, 0)));
    }

    DisEmojiReaction* q;
    FlakeId ownUser;
    QVector<FlakeId> users;
    QString text;
    SharedImage image;
    QPointer<MoxOverlayWindow> tooltip;
    FlakeId customId;
    // -1 means that no standard emoji is shown.
    int rowId = -1;
    int count = 0;
    bool hovered = false;
    bool hasOwn = false;
    QMetaObject::Connection twemojiConn;
    QMetaObject::Connection customConn;
};

DisEmojiReaction::DisEmojiReaction(QWidget* parent) : QWidget(parent), d(new DisEmojiReactionPriv(this))
{
    setFixedSize(ChipWidth, ChipHeight);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
}

// The tooltip may already have been destroyed elsewhere; the QPointer is then null and nothing is
// deleted twice.
DisEmojiReaction::~DisEmojiReaction()
{
    d->dropConnections();
    if (d->tooltip)
        delete d->tooltip.data();
}

// The number is shown as given and is not tied to the length of the user list.
void DisEmojiReaction::setCount(int count)
{
    d->count = count;
    update();
}

int DisEmojiReaction::count() const
{
    return d->count;
}

void DisEmojiReaction::setUsers(const QVector<FlakeId>& users)
{
    d->users = users;
    d->recomputeOwn();
    update();
}

QVector<FlakeId> DisEmojiReaction::users() const
{
    return d->users;
}

void DisEmojiReaction::setOwnUserId(FlakeId user)
{
    if (user == d->ownUser)
        return;
    d->ownUser = user;
    d->recomputeOwn();
    update();
}

FlakeId DisEmojiReaction::ownUserId() const
{
    return d->ownUser;
}
bool DisEmojiReaction::hasOwnReaction() const
{
    return d->hasOwn;
}
QString DisEmojiReaction::text() const
{
    return d->text;
}
SharedImage DisEmojiReaction::image() const
{
    return d->image;
}

// Shows a custom emoji. Setting the id already shown returns early, which keeps its connection and
// picture. A null id that replaces a custom emoji leaves the chip without picture or text.
void DisEmojiReaction::setDisEmoji(FlakeId id, const QString& name)
{
    if (id == d->customId)
        return;
    d->customId = id;
    d->dropConnections();
    d->rowId = -1;
    d->text.clear();
    d->image.clear();
    if (!id.isNull() && g_disEmojiImages) {
        // Connected before the picture is requested, so an arrival from then on is heard. The
        // signal reports all emoji and sizes, hence the filter.
        d->customConn = connect(g_disEmojiImages, &DisEmojiImages::emojiPixmapPresented, this,
            [this](const FlakeId& emoji, int size, const SharedImage& image) {
                if (emoji != d->customId || size != ReactionEmojiPx)
                    return;
                d->image = image;
                update();
            });
        d->text = name;
        d->image = g_disEmojiImages->getEmojiImage(id, ReactionEmojiPx);
    }
    update();
    d->refreshTooltip();
}

// Shows a standard emoji by its Unicode text. Text the Twemoji source does not know gets row -1,
// makes no connection and is drawn as it stands.
void DisEmojiReaction::setEmojiText(const QString& text)
{
    const int row = g_twemojiImages ? g_twemojiImages->findRowIdForUnicodeEmojiString(text) : -1;
    // Only a known row may return early: two different unknown texts both give -1, and the second
    // must still replace the first.
    if (row >= 0 && row == d->rowId)
        return;
    d->rowId = row;
    d->dropConnections();
    d->customId = FlakeId();
    d->text.clear();
    d->image.clear();
    if (row >= 0) {
        d->twemojiConn = connect(g_twemojiImages, &MoxTwemojiImages::imagePresented, this,
            [this](int rowId, const SharedImage& image) {
                if (rowId != d->rowId)
                    return;
                d->image = image;
                update();
            });
        d->image = g_twemojiImages->requestImage(TwemojiRequestKey{row, ReactionEmojiPx});
        // From here on text holds the shortcode, which the tooltip shows, not the Unicode string
        // passed in.
        d->text = g_twemojiImages->findShortcodeForRowId(row);
    } else {
        d->text = text;
    }
    update();
    d->refreshTooltip();
}

// Empties the chip for reuse but keeps the own user id, so a later setUsers can work out hasOwn
// again. Dropping the connections keeps a late picture from appearing on the empty chip.
void DisEmojiReaction::clear()
{
    d->text.clear();
    d->customId = FlakeId();
    d->rowId = -1;
    d->image.clear();
    d->count = 0;
    d->users.clear();
    d->hasOwn = false;
    d->dropConnections();
    update();
    d->refreshTooltip();
}

// Paints back to front: background, emoji in the left part, count in the right part, and the ring
// for the user's own reaction last, so the picture cannot cover it.
void DisEmojiReaction::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect r = rect();
    const int w = width();
    QColor back = palette().color(QPalette::Window);
    if (d->hovered)
        back = back.lighter(120);
    p.setPen(Qt::NoPen);
    p.setBrush(back);
    p.drawRoundedRect(r, 2, 2);

    // A transparent placeholder counts as a pixmap too, so no text flashes up while a custom emoji
    // loads.
    const bool hasPixmap = !d->image.isNull() && !d->image.pixmap().isNull();
    if (hasPixmap) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QPixmap& pm = d->image.pixmap();
        const qreal ratio = pm.devicePixelRatio();
        // Device pixels are turned into logical ones, then fitted into the chip. A 40 by 40 pixmap
        // at ratio 2 becomes 20 by 20; one of 120 by 40 becomes 60 by 20 and is shrunk to 44 by
        // 14.
        QSize logical(qRound(pm.width() / ratio), qRound(pm.height() / ratio));
        logical.scale(r.size(), Qt::KeepAspectRatio);
        p.drawPixmap(QRect(r.topLeft(), logical), pm);
    }

    p.setPen(palette().color(QPalette::WindowText));
    p.setBrush(Qt::NoBrush);
    if (!hasPixmap && !d->text.isEmpty()) {
        QFont f = font();
        f.setPixelSize(16);
        p.setFont(f);
        // On the 44-pixel chip this spans x 2 to 24, while the count below is centred between 19
        // and 41.
        p.drawText(QRect(QPoint(r.left() + 2, r.top() - 1), QPoint(r.right() - w / 2 + 3, r.bottom())), Qt::AlignCenter,
            d->text);
    }
    QFont f = font();
    f.setPixelSize(11);
    p.setFont(f);
    p.drawText(QRect(QPoint(r.left() + w / 2 - 3, r.top() + 2), QPoint(r.right() - 2, r.bottom() - 3)), Qt::AlignCenter,
        QString::number(d->count));

    if (d->hasOwn) {
        // Subtracting a rectangle one pixel smaller on each side leaves a ring one pixel wide,
        // which is filled instead of stroked.
        QPainterPath outer;
        outer.addRoundedRect(QRectF(r), 2, 2);
        QPainterPath inner;
        inner.addRoundedRect(QRectF(r.left() + 1, r.top() + 1, w - 2, height() - 2), 2, 2);
        p.fillPath(outer.subtracted(inner), palette().color(QPalette::Highlight));
    }
}

// Reacts to the press, not the release. Other buttons go to the base class, whose default ignores
// the event so that the parent can handle it.
void DisEmojiReaction::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        event->accept();
        emit leftClicked();
        return;
    }
    QWidget::mousePressEvent(event);
}

void DisEmojiReaction::enterEvent(QEvent* event)
{
    // Set before refreshTooltip, which reads the flag to choose between building and removing the
    // tooltip.
    d->hovered = true;
    update();
    d->refreshTooltip();
    QWidget::enterEvent(event);
}

void DisEmojiReaction::leaveEvent(QEvent* event)
{
    d->hovered = false;
    update();
    d->refreshTooltip();
    QWidget::leaveEvent(event);
}

class DisEmojiLabelPriv {
public:
    SharedImage image;
    FlakeId emojiId;
    // Starts at -1 so that the first non-negative size differs and the fixed height gets applied.
    int size = -1;
};

// The connection is made once, so the image source must exist before the label. Arrivals are
// matched against the current id and size, which lets setEmojiId change the emoji without
// reconnecting.
DisEmojiLabel::DisEmojiLabel(QWidget* parent) : QWidget(parent), d(new DisEmojiLabelPriv)
{
    if (g_disEmojiImages) {
        connect(g_disEmojiImages, &DisEmojiImages::emojiPixmapPresented, this,
            [this](const FlakeId& id, int size, const SharedImage& image) {
                if (id != d->emojiId || size != d->size)
                    return;
                d->image = image;
                // The real picture can be wider than the square placeholder, so the width is set
                // again on arrival.
                if (!image.isNull())
                    setFixedWidth(image.layoutSize().width());
                update();
            });
    }
}

DisEmojiLabel::~DisEmojiLabel() = default;

void DisEmojiLabel::setEmojiId(FlakeId id, int size)
{
    if (id == d->emojiId)
        return;
    d->emojiId = id;
    if (!id.isNull() && g_disEmojiImages) {
        d->image = g_disEmojiImages->getEmojiImage(id, size);
        // The width follows the picture: one laid out 40 by 20 makes the label 40 wide. The height
        // comes from the requested size below.
        if (!d->image.isNull() && d->image.layoutSize().width() != width())
            setFixedWidth(d->image.layoutSize().width());
    } else {
        d->image.clear();
    }
    if (size != d->size) {
        d->size = size;
        setFixedHeight(size);
    }
    update();
}

FlakeId DisEmojiLabel::emojiId() const
{
    return d->emojiId;
}

// Resetting the id makes late pictures for the old emoji fail the match in the slot. The size and
// the fixed dimensions stay, so the empty label keeps its space.
void DisEmojiLabel::clear()
{
    d->emojiId = FlakeId();
    d->image.clear();
    update();
}

void DisEmojiLabel::paintEvent(QPaintEvent*)
{
    if (d->image.isNull())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Stretches the pixmap over the whole widget, so its proportions depend on the width and
    // height fixed earlier.
    p.drawPixmap(rect(), d->image.pixmap());
}

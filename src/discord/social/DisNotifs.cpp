/*
 * Presents a direct message or a mention both as an item in the notification list and as a tray
 * pop-up. The notification owns one item, which stores the parameters and keeps a list of the
 * visuals created for it. New parameters are stored in the item first and then applied by each
 * visual, which paints a header line with the message text below. A visual can outlive the item,
 * so both sides take care to unlink themselves. The action button and a click on the tray message
 * lead to the same channel.
 */
#include "discord/social/DisNotifs.h"

#include "discord/client/DisCache.h"
#include "discord/client/DisUtilsChat.h"
#include "discord/ui/DisListen.h"
#include "discord/ui/DisPaintUtils.h"
#include "discord/ui/DisTextDocument.h"
#include "shell/MoxGo.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QSharedPointer>
#include <QtCore/QTimer>
#include <QtGui/QAbstractTextDocumentLayout>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <algorithm>

namespace {
constexpr Orvo::Type GoIconShape = 75;

// Looks the text up in the fixed context "QObject", so translations of these strings must be filed
// there.
QString trQ(const char* text)
{
    return QCoreApplication::translate("QObject", text);
}

constexpr Orvo::Type MentionShape = 228;
constexpr Orvo::Type DirectMessageShape = 135;
constexpr Orvo::Type ArrowShape = 120;
constexpr int TrayImageSize = 128;

// The tray pop-up waiting for its delay: title and icon come from the channel.
struct PopupRecord {
    // Lives as long as the record, so the channel image has the whole delay to arrive.
    DisChannelListener channel;
    QString title;
    QString body;
};

// Clearing for a null user matters: paint() skips a user whose listener is null, so no earlier
// user remains in the header.
void setUser(DisUserListener* listener, FlakeId user, FlakeId guild, int size)
{
    if (user.isNull()) {
        listener->clear();
        return;
    }
    DisListen::UserParams p;
    p.userId = user;
    p.guildId = guild;
    p.avatarSize = size;
    p.props = DisListen::UserProps::Name | DisListen::UserProps::Avatar | DisListen::UserProps::Status;
    listener->setParams(p);
}

} // namespace

// ---------------------------------------------------------------- visual

DisMsgNotifVis::DisMsgNotifVis(DisMsgNotif* notif, const MoxNotif::VisCtorParams& params)
    : MoxNotifVis(params),
      m_notif(notif),
      m_author(new DisUserListener(this)),
      m_ownUser(new DisUserListener(this)),
      m_channel(new DisChannelListener(this))
{
    // A repaint is enough for these changes: the header is one line high whatever it shows.
    const auto repaint = [this] { invalidate(rect()); };
    connect(m_author, &DisUserListener::propertiesChanged, this, repaint);
    connect(m_ownUser, &DisUserListener::propertiesChanged, this, repaint);
    connect(m_channel, &DisChannelListener::propertiesChanged, this, repaint);
}

DisMsgNotifVis::~DisMsgNotifVis()
{
    if (m_notif && m_notif->item()) {
        auto& list = m_notif->item()->visuals;
        const int i = int(std::find(list.begin(), list.end(), this) - list.begin());
        // Otherwise the item would go on calling applyParams() on a deleted visual. After
        // notifGone() there is no list to leave.
        if (i < list.size())
            list.remove(i);
    }
    if (m_doc) {
        // The document came from the manager and is handed back with release(), not deleted. Its
        // signals are cut first so that none reaches this visual while it is being destroyed.
        disconnect(m_repaintConnection);
        disconnect(m_reparseConnection);
        std::exchange(m_doc, nullptr)->release();
    }
}

// Copies the item's parameters into the document and the listeners. Before the first
// widthChanged() there is no document and the call does nothing; widthChanged() makes up for it
// when it takes one.
void DisMsgNotifVis::applyParams()
{
    if (!m_doc || !m_notif)
        return;
    const DisNotifs::MsgNotifParams& p = m_notif->item()->params;
    const FlakeId guild = p.channelId.isNull() ? FlakeId() : DisCache::guildIdOfChannel(p.channelId);
    DisText::ContentParams content;
    // p refers to the parameters stored in the item, so this reference into the text does not
    // point at a temporary.
    content.text = QStringRef(&p.text);
    content.guildId = guild;
    m_doc->setFromParams(content);
    const int lh = style()->lineHeight;
    setUser(m_author, p.authorId, guild, lh);
    setUser(m_ownUser, p.ownUserId, guild, lh);
    // The channel is named for mentions only. In the other case the listener is cleared, which
    // makes paint() leave the channel out.
    if (!p.channelId.isNull() && p.type == DisNotifs::MsgNotifType::Mention) {
        DisListen::ChannelParams c;
        c.ownUserId = p.ownUserId;
        c.channelId = p.channelId;
        c.imageSize = lh;
        c.props = DisListen::ChannelProps::Name | DisListen::ChannelProps::Image;
        m_channel->setParams(c);
    } else {
        m_channel->clear();
    }
    invalidate(rect());
}

// The document is taken on the first call, not in the constructor. Without a manager nothing
// happens, and the next call tries again.
void DisMsgNotifVis::widthChanged(int width)
{
    if (!m_notif)
        return;
    if (!m_doc) {
        if (!g_disTextDocumentManager)
            return;
        m_doc = g_disTextDocumentManager->takeTextDocument(this);
        m_repaintConnection = connect(m_doc, &DisTextDocument::needsRepaintOnly, this, [this] { invalidate(rect()); });
        m_reparseConnection = connect(m_doc, &DisTextDocument::needsReparse, this, [this] {
            if (!m_notif)
                return;
            applyParams();
            // Parsing again can change the height of the text, so a repaint alone would not do.
            relayout();
        });
        applyParams();
    }
    const QMargins m = style()->margins;
    // A width of 300 with side margins of 6 leaves 288 for the text. The lower bound of 0 matters
    // because a negative text width means no wrapping to a QTextDocument.
    m_doc->setTextWidth(qMax(0, width - m.left() - m.right()));
    relayout();
}

void DisMsgNotifVis::relayout()
{
    const MoxNotifVisStyle* s = style();
    m_docHeight = int(m_doc->size().height());
    // One header line, the vertical margins and the text: a line of 16, margins of 4 and 4 and a
    // text of 40 make 64.
    setHeight(s->lineHeight + s->margins.top() + s->margins.bottom() + m_docHeight);
}

// Paints avatar, status and name from x on and returns where the next part may start.
// QRect::right() is the last pixel inside, hence the many + 1. With a line height of 16 and x at
// 100, the avatar covers 100 to 115, the status strip 120 to 123, and the name starts at 130.
int DisMsgNotifVis::paintUserGroup(QPainter* painter, const QRect& band, int x, DisUserListener* user)
{
    const int lh = style()->lineHeight;
    const QRect avatar(x, band.top() + (band.height() - lh) / 2, lh, lh);
    // A missing image leaves its space empty, so the name does not jump when the avatar arrives.
    const SharedImage image = user->userAvatar();
    if (!image.isNull())
        painter->drawPixmap(avatar, image.pixmap());
    const QRect status(avatar.right() + 1 + 4, band.top(), 4, band.height());
    DisPaintUtils::drawUserStatusCircle(painter, status, DisUserStatusCode(user->userStatusCode()));
    const QRect nameRect(avatar.right() + 1 + 14, band.top(), qMax(0, band.right() - avatar.right() - 14),
        band.height() - 1);
    QRect drawn;
    painter->drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, user->userName(), &drawn);
    return drawn.right() + 1 + 1;
}

void DisMsgNotifVis::paint(QPainter* painter, const QRect& rect, const QRegion& exposed)
{
    if (!m_notif)
        return;
    const MoxNotifVisStyle* s = style();
    const int lh = s->lineHeight;
    const QMargins m = s->margins;
    const DisNotifs::MsgNotifParams& p = m_notif->item()->params;
    const QRect band(QPoint(rect.left() + m.left(), rect.top() + m.top()),
        QPoint(rect.right(), rect.top() + m.top() + lh - 1));
    // Header and text are tested separately against the exposed region, so a repaint of one need
    // not draw the other.
    if (exposed.intersects(band)) {
        painter->save();
        painter->setFont(s->font);
        painter->setPen(s->palette.color(QPalette::Text));
        const bool mention = p.type == DisNotifs::MsgNotifType::Mention;
        const QRect icon(band.left(), band.top() + (band.height() - lh) / 2, lh, lh);
        MoxGuiIcons::qiconOfShape(mention ? MentionShape : DirectMessageShape)
            .paint(painter, icon, Qt::AlignCenter, QIcon::Normal);
        const QString header = mention ? trQ("Mentioned") : trQ("Direct Message");
        QRect drawn;
        painter->drawText(QRect(QPoint(icon.right() + 1 + m.left() + 1, band.top()), band.bottomRight()),
            Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, header, &drawn);
        // From here x is a running position: each part starts where the one before ended, as
        // measured from the text really drawn.
        int x = drawn.right() + 1 + 11;
        bool userDrawn = false;
        if (!m_author->isNull()) {
            x = paintUserGroup(painter, band, x, m_author);
            userDrawn = true;
        }
        // The arrow runs from author to own user and makes sense only between the two. With x at
        // 200 and a band 16 high it covers 205 to 220, and x becomes 227.
        if (!m_author->isNull() && !m_ownUser->isNull()) {
            const QRect arrow(x + 5, band.top(), band.height(), band.height());
            MoxGuiIcons::qiconOfShape(ArrowShape).paint(painter, arrow, Qt::AlignCenter, QIcon::Normal);
            x = arrow.right() + 1 + 6;
        }
        if (!m_ownUser->isNull()) {
            x = paintUserGroup(painter, band, x, m_ownUser);
            userDrawn = true;
        }
        if (!m_channel->isNull()) {
            // Without a user group, x still includes the gap left after the header text.
            if (userDrawn)
                x += 10;
            const SharedImage image = m_channel->channelImage();
            if (!image.isNull()) {
                painter->drawPixmap(QRect(x, band.top() + (band.height() - lh) / 2, lh, lh), image.pixmap());
                x += lh + 4;
            }
            painter->drawText(QRect(QPoint(x, band.top()), band.bottomRight()),
                Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_channel->channelName());
        }
        painter->restore();
    }
    const QPoint origin(rect.left() + m.left(), rect.top() + lh + m.top());
    if (m_doc && exposed.intersects(QRect(origin, rect.bottomRight()))) {
        painter->save();
        painter->translate(origin);
        QAbstractTextDocumentLayout::PaintContext ctx;
        ctx.palette = QApplication::palette();
        ctx.cursorPosition = -1;
        // The painter now has its origin at the document's corner, so the exposed area is moved
        // into the same coordinates.
        ctx.clip = QRectF(exposed.boundingRect().translated(-origin));
        m_doc->documentLayout()->draw(painter, ctx);
        painter->restore();
    }
}

// ---------------------------------------------------------------- item

DisMsgNotifItem::DisMsgNotifItem(DisMsgNotif* notif) : MoxNotifItem(notif), m_notif(notif)
{
}

DisMsgNotifItem::~DisMsgNotifItem()
{
    // Visuals may outlive the item (the list lets them go as it leaves):
    // from here on they paint nothing and never reach back.
    for (DisMsgNotifVis* vis : qAsConst(visuals))
        vis->notifGone();
    visuals.clear();
}

// Registers the visual so that setParams() can reach it. The item never deletes it; the visual
// removes itself from the list when destroyed.
MoxNotifVis* DisMsgNotifItem::createVis(const MoxNotif::VisCtorParams& params)
{
    auto* vis = new DisMsgNotifVis(m_notif, params);
    visuals.append(vis);
    return vis;
}

DisMsgNotif::DisMsgNotif(QObject* parent) : DisMsgNotifBase(parent), m_item(new DisMsgNotifItem(this))
{
    connect(m_item, &MoxNotifItem::dismissed, this, &DisMsgNotifBase::dismissed);
    connect(m_item, &MoxNotifItem::trayMessageClicked, this, [this] { openChannel(nullptr, true); });
    // The action index can be ignored, since setParams() offers at most one action.
    connect(m_item, &MoxNotifItem::actionTriggered, this, [this](int, QObject* source) { openChannel(source, false); });
}

DisMsgNotif::~DisMsgNotif()
{
    // Runs the item's destructor, which cuts the visuals loose, before the rest of this object
    // goes.
    delete m_item;
    m_item = nullptr;
}

void DisMsgNotif::setParams(const DisNotifs::MsgNotifParams& params)
{
    // Stored first, because applyParams() reads the parameters back from the item.
    m_item->params = params;
    for (DisMsgNotifVis* vis : qAsConst(m_item->visuals))
        vis->applyParams();
    // Without a channel openChannel() would do nothing, so "Go" is not offered.
    if (!params.channelId.isNull())
        m_item->setActions({MoxNotifAction(MoxGuiIcons::qiconOfShape(GoIconShape), trQ("Go"))});
    else
        m_item->setActions({});
}

DisNotifs::MsgNotifParams DisMsgNotif::params() const
{
    return m_item->params;
}

bool DisMsgNotif::isEnabled() const
{
    return m_item->isEnabled();
}

void DisMsgNotif::setEnabled(bool enabled)
{
    m_item->setEnabled(enabled);
}

// Puts the author in front, as in "<Ann> ", or the id if the cache has no name. An empty text is
// returned as it is, so that the pop-up falls back to its default body and does not show a bare
// name.
QString DisMsgNotif::trayBody() const
{
    const DisNotifs::MsgNotifParams& p = m_item->params;
    if (p.authorId.isNull() || p.text.isEmpty())
        return p.text;
    QString name = DisCache::userName(p.authorId);
    if (name.isEmpty())
        name = p.authorId.toString();
    return QLatin1Char('<') + name + QLatin1String("> ") + DisUtils::reverseChatParseAsUser(p.authorId, p.text);
}

// Shows the tray message after a delay. Title and body are fixed now, so later setParams() calls
// do not alter a waiting pop-up; the image is read only when the timer fires.
void DisMsgNotif::showPopupIfAllowed()
{
    if (!m_item->shouldCreateTrayMessages())
        return;
    const DisNotifs::MsgNotifParams& p = m_item->params;
    auto record = QSharedPointer<PopupRecord>::create();
    DisListen::ChannelParams c;
    c.ownUserId = p.ownUserId;
    c.channelId = p.channelId;
    c.imageSize = TrayImageSize;
    c.props = DisListen::ChannelProps::Name | DisListen::ChannelProps::Image;
    record->channel.setParams(c);
    record->title = p.type == DisNotifs::MsgNotifType::Mention ? record->channel.channelName() : trQ("Direct Message");
    record->body = trayBody();

    // Child and connection both belong to this object, so a notification destroyed during the
    // delay shows no pop-up.
    auto* timer = new QTimer(this);
    timer->setObjectName(QStringLiteral("popupTimer"));
    timer->setSingleShot(true);
    timer->setInterval(PopupDelayMs);
    connect(timer, &QTimer::timeout, this, [this, timer, record] {
        // Deferred because the timer is still emitting. Its deletion also drops the lambda and
        // with it the record.
        timer->deleteLater();
        // Asked again, since the answer may have changed during the delay.
        if (!m_item->shouldCreateTrayMessages())
            return;
        const SharedImage image = record->channel.channelImage();
        m_item->showTrayMessage(record->title.isEmpty() ? trQ("Discord") : record->title,
            record->body.isEmpty() ? trQ("New notification") : record->body,
            image.isNull() ? QIcon() : QIcon(image.pixmap()));
    });
    timer->start();
}

void DisMsgNotif::openChannel(QObject* source, bool fromTray)
{
    const FlakeId channel = m_item->params.channelId;
    if (channel.isNull())
        return;
    const MoxNavLoc loc = MoxNavLoc::discordChannel(channel);
    if (fromTray) {
        MoxGo::openNavLocAsIfFromNotification(loc);
        return;
    }
    // The source of an action may be null or not a widget; the location is then opened without a
    // window.
    QWidget* w = qobject_cast<QWidget*>(source);
    MoxGo::openNavLoc(loc, MoxGo::OpenMode::CurrentTab, w ? w->window() : nullptr);
}

DisMsgNotifBase* DisNotifs::createMsgNotif(QObject* parent)
{
    return new DisMsgNotif(parent);
}

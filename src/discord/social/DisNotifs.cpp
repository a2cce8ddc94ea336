#include "discord/social/DisNotifs.h"

#include "discord/client/DisCache.h"
#include "discord/client/DisUtilsChat.h"
#include "shell/MoxGo.h"
#include "shell/MoxTextNotif.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QWidget>

namespace {
constexpr Orvo::Type GoIconShape = 75;

QString trQ(const char* text)
{
    return QCoreApplication::translate("QObject", text);
}

// A message notification as one line of text; paints nothing once the
// notification is gone.
class PlainMsgNotifVis : public MoxNotifVis {
public:
    PlainMsgNotifVis(const MoxNotif::VisCtorParams& params, DisMsgNotif* notif) : MoxNotifVis(params), m_notif(notif)
    {
    }

    void widthChanged(int width) override
    {
        if (m_notif)
            setHeight(MoxTextNotifVis::textHeight(*style(), width, QString(), false));
    }

    void paint(QPainter* painter, const QRect& rect, const QRegion&) override
    {
        if (m_notif)
            MoxTextNotifVis::paintText(painter, rect, *style(), line(), false);
    }

    QString line() const { return m_notif->trayTitle() + QLatin1String(": ") + m_notif->trayBody(); }

private:
    QPointer<DisMsgNotif> m_notif;
};
}

DisMsgNotifItem::DisMsgNotifItem(DisMsgNotif* notif) : MoxNotifItem(notif), m_notif(notif) {}

MoxNotifVis* DisMsgNotifItem::createVis(const MoxNotif::VisCtorParams& params)
{
    return new PlainMsgNotifVis(params, m_notif);
}

DisMsgNotif::DisMsgNotif(QObject* parent) : DisMsgNotifBase(parent), m_item(new DisMsgNotifItem(this))
{
    connect(m_item, &MoxNotifItem::dismissed, this, &DisMsgNotifBase::dismissed);
    connect(m_item, &MoxNotifItem::trayMessageClicked, this, [this] { openChannel(nullptr, true); });
    connect(m_item, &MoxNotifItem::actionTriggered, this,
            [this](int, QObject* source) { openChannel(source, false); });
}

DisMsgNotif::~DisMsgNotif()
{
    delete m_item;
    m_item = nullptr;
}

void DisMsgNotif::setParams(const DisNotifs::MsgNotifParams& params)
{
    m_item->params = params;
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

QString DisMsgNotif::trayTitle() const
{
    const DisNotifs::MsgNotifParams& p = m_item->params;
    if (p.type == DisNotifs::MsgNotifType::Mention)
        return DisCache::guildChannelDisplayName(p.channelId);
    return trQ("Direct Message");
}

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

void DisMsgNotif::showPopupIfAllowed()
{
    if (!m_item->shouldCreateTrayMessages())
        return;
    const QString title = trayTitle();
    const QString body = trayBody();
    QPointer<DisMsgNotif> self(this);
    QTimer::singleShot(PopupDelayMs, this, [self, title, body] {
        if (!self || !self->m_item->shouldCreateTrayMessages())
            return;
        self->m_item->showTrayMessage(title.isEmpty() ? trQ("Discord") : title,
                                      body.isEmpty() ? trQ("New notification") : body, QIcon());
    });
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
    QWidget* w = qobject_cast<QWidget*>(source);
    MoxGo::openNavLoc(loc, MoxGo::OpenMode::CurrentTab, w ? w->window() : nullptr);
}

DisMsgNotifBase* DisNotifs::createMsgNotif(QObject* parent)
{
    return new DisMsgNotif(parent);
}

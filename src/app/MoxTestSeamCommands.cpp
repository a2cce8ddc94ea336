#include "app/MoxTestSeamPriv.h"

#include "discord/client/DisClient.h"
#include "discord/ui/DisBuffGroupWidget.h"
#include "discord/ui/DisChannelViewImpl.h"
#include "discord/ui/DisChannelViewPriv.h"
#include "shell/MoxChatWindow.h"
#include "shell/MoxGo.h"
#include "shell/MoxMainTabs.h"
#include "slack/ui/SkChanWidget.h"
#include "slack/ui/SkMsgLog.h"
#include "slack/ui/SkMsgLogJig.h"
#include "slack/ui/SkSelPick.h"
#include "slack/ui/SkSelPick_p.h"
#include "toolkit/DuzView.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QJsonDocument>
#include <QtCore/QTimer>
#include <QtNetwork/QLocalSocket>
#include <QtWidgets/QLineEdit>

// The control socket's clients: their lines, one command at a time, and the
// commands that answer later (open, the scrolls, wait-idle, wait-listed, quit).

namespace MoxTestSeam {

// ---- Control commands ----

ControlClient::ControlClient(Seam* seam, QLocalSocket* socket) : QObject(seam), seam(seam), socket(socket)
{
    socket->setParent(this);
    connect(socket, &QLocalSocket::readyRead, this, &ControlClient::readLines);
    connect(socket, &QLocalSocket::disconnected, this, &QObject::deleteLater);
    readLines();
}

void ControlClient::readLines()
{
    buffer += socket->readAll();
    int nl;
    while ((nl = buffer.indexOf('\n')) >= 0) {
        QByteArray line = buffer.left(nl);
        buffer.remove(0, nl + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        queue.append(QString::fromUtf8(line));
    }
    runNext();
}

void ControlClient::runNext()
{
    while (!busy && !queue.isEmpty()) {
        busy = true;
        bool later = false;
        const QString answer = run(queue.takeFirst(), &later);
        if (!later)
            finish(answer);
    }
}

// The end of a command that answers later (perhaps before run() returned):
// the next command starts on a later turn of the event loop.
void ControlClient::complete(const QString& answer)
{
    finish(answer);
    QTimer::singleShot(0, this, [this] { runNext(); });
}

void ControlClient::finish(const QString& answer)
{
    if (socket->state() == QLocalSocket::ConnectedState) {
        socket->write(answer.toUtf8() + '\n');
        socket->flush();
    }
    busy = false;
}

QString ControlClient::run(const QString& line, bool* later)
{
    const int space = line.indexOf(QLatin1Char(' '));
    const QString cmd = space < 0 ? line : line.left(space);
    const QString args = space < 0 ? QString() : line.mid(space + 1);
    if (cmd == QLatin1String("dump")) {
        QString error;
        return seam->dump(QStringLiteral("command"), &error) ? QStringLiteral("ok") : errorLine(error);
    }
    if (cmd == QLatin1String("open")) {
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(args.toUtf8(), &parseError);
        const MoxNavLoc loc = doc.isObject() ? MoxNav::loadFromJson(doc.object()) : MoxNavLoc();
        if (loc.isNone())
            return errorLine(QStringLiteral("bad location"));
        MoxChatWindow* window = MoxGo::mostViableWindow();
        if (!window)
            return errorLine(QStringLiteral("no chat window"));
        MoxGo::openNavLoc(loc, MoxGo::OpenMode::CurrentTab, window);
        *later = true;
        waitForLocation(loc, 750);
        return QString();
    }
    if (cmd == QLatin1String("type"))
        return typeText(args);
    if (cmd == QLatin1String("key"))
        return pressKey(args.trimmed());
    if (cmd == QLatin1String("shortcut"))
        return triggerShortcut(args.trimmed());
    if (cmd == QLatin1String("react"))
        return react(args);
    if (cmd == QLatin1String("sidebar-click"))
        return clickSidebarRow(args);
    if (cmd == QLatin1String("show"))
        return showMessage(args);
    if (cmd == QLatin1String("click-block"))
        return clickBlock(args);
    if (cmd == QLatin1String("field"))
        return typeInField(args);
    if (cmd == QLatin1String("press"))
        return pressButton(args.trimmed());
    if (cmd == QLatin1String("account"))
        return setDiscordAccount(args.trimmed());
    if (cmd == QLatin1String("pinned-messages")) {
        // The shown channel's toolbar action: its pinned messages in a window.
        DisChannelView* page = shownChannelView();
        if (!page || page->channelId().isNull())
            return errorLine(QStringLiteral("no channel shown"));
        DisChannelViewImpl::pinnedMessagesTriggered(page);
        return QStringLiteral("ok");
    }
    if (cmd == QLatin1String("pick"))
        return pickRow(args);
    if (cmd == QLatin1String("pick-filter")) {
        Sk::SelPickerWidget* picker = openPicker();
        return picker ? typeInto(picker->priv()->filter, args) : errorLine(QStringLiteral("no select picker open"));
    }
    if ((cmd == QLatin1String("scroll-top") || cmd == QLatin1String("scroll-bottom")) && shownSlackTab()) {
        *later = true;
        scrollStartedMs = QDateTime::currentMSecsSinceEpoch();
        slackScrollStep(cmd == QLatin1String("scroll-top"), QString(), 0, scrollStartedMs);
        return QString();
    }
    if (cmd == QLatin1String("scroll-top") || cmd == QLatin1String("scroll-bottom")) {
        if (!shownChannelView() || shownChannelView()->channelId().isNull())
            return errorLine(QStringLiteral("no channel shown"));
        *later = true;
        scrollStartedMs = QDateTime::currentMSecsSinceEpoch();
        scrollStep(cmd == QLatin1String("scroll-top"), QString(), scrollStartedMs);
        return QString();
    }
    if (cmd == QLatin1String("wait-listed")) {
        const FlakeId message = FlakeId::fromString(args.trimmed());
        if (message.isNull())
            return errorLine(QStringLiteral("bad message id"));
        *later = true;
        waitListed(message, QDateTime::currentMSecsSinceEpoch());
        return QString();
    }
    if (cmd == QLatin1String("wait-idle")) {
        *later = true;
        QTimer::singleShot(0, this, [this] { complete(QStringLiteral("ok")); });
        return QString();
    }
    if (cmd == QLatin1String("quit")) {
        finish(QStringLiteral("ok"));
        busy = true; // nothing after quit runs
        *later = true;
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, "beginQuit", Qt::QueuedConnection);
        return QString();
    }
    return errorLine(QStringLiteral("unknown command"));
}

// The tab opens on a later turn of the event loop; look every 20 ms, for at
// most triesLeft looks.
void ControlClient::waitForLocation(const MoxNavLoc& loc, int triesLeft)
{
    MoxChatWindow* window = MoxGo::mostViableWindow();
    if (window && window->mainTabs()->currentNavLoc() == loc) {
        complete(QStringLiteral("ok"));
        return;
    }
    if (triesLeft <= 0) {
        complete(errorLine(QStringLiteral("the tab did not show the location")));
        return;
    }
    QTimer::singleShot(20, this, [this, loc, triesLeft] { waitForLocation(loc, triesLeft - 1); });
}

namespace {

// Whether the shown channel's view has a group that lists the message: the
// few widgets on screen are read, never the store.
bool viewLists(DisChanBuff* buff, FlakeId message)
{
    DuzView* view = buff->view();
    for (int i = 0; i < view->count(); ++i) {
        auto* group = qobject_cast<DisBuffGroupWidget*>(view->itemAt(i).widget);
        if (!group)
            continue;
        for (const auto& entry : group->contents) {
            if (entry.first.id == message)
                return true;
        }
    }
    return false;
}

} // namespace

// Answers once the shown channel lists the message, looking every 20 ms, so
// that a test can follow a burst without reading the whole state; ten minutes
// without it end with an error.
void ControlClient::waitListed(FlakeId message, qint64 startedMs)
{
    DisChannelView* page = shownChannelView();
    DisChanBuff* buff = page ? page->priv()->buff : nullptr;
    if (!buff || buff->channelId().isNull()) {
        complete(errorLine(QStringLiteral("no channel shown")));
        return;
    }
    if (viewLists(buff, message)) {
        complete(QStringLiteral("ok"));
        return;
    }
    if (QDateTime::currentMSecsSinceEpoch() - startedMs > 600000) {
        complete(errorLine(QStringLiteral("the message was not listed")));
        return;
    }
    QTimer::singleShot(20, this, [this, message, startedMs] { waitListed(message, startedMs); });
}

namespace {

// Where the view stands: its first widget, that widget's offset and the
// oldest item (which moves when older history arrives).
QString viewPlace(DisChanBuff* buff)
{
    DuzView* view = buff->view();
    const DuzViewItem first = view->count() > 0 ? view->itemAt(0) : DuzViewItem();
    return QStringLiteral("%1 %2 %3 %4")
        .arg(quintptr(first.widget))
        .arg(first.offset)
        .arg(view->count())
        .arg(buff->oldestBuffItem().id.value());
}

} // namespace

// Pages the way the wheel does, one page per turn of the event loop, so the
// buffer asks for older history on the way up. Up ends at the top once the
// channel's first message is stored; down ends at the end. Fifteen seconds
// without any movement (or ten minutes in all) end it with an error.
void ControlClient::scrollStep(bool up, QString lastPlace, qint64 lastMoveMs)
{
    DisChannelView* page = shownChannelView();
    DisChanBuff* buff = page ? page->priv()->buff : nullptr;
    if (!buff || buff->channelId().isNull()) {
        complete(errorLine(QStringLiteral("no channel shown")));
        return;
    }
    const QString place = viewPlace(buff);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (!up && (buff->isStuckToEnd() || place == lastPlace)) {
        // Nothing more below: settle on the end as the end key does.
        buff->scrollEnd();
        complete(QStringLiteral("ok"));
        return;
    }
    if (place != lastPlace) {
        lastMoveMs = now;
    } else {
        const DuzViewItem first = buff->view()->count() > 0 ? buff->view()->itemAt(0) : DuzViewItem();
        if (first.offset >= 0 && g_disClient
            && g_disClient->channelsWithOldestMessageFetched().contains(buff->channelId())) {
            complete(QStringLiteral("ok"));
            return;
        }
    }
    if (now - lastMoveMs > 15000 || now - scrollStartedMs > 600000) {
        complete(errorLine(QStringLiteral("scrolling stopped before the first message")));
        return;
    }
    if (up)
        buff->scrollPageUp();
    else
        buff->scrollPageDown();
    QTimer::singleShot(place == lastPlace ? 10 : 0, this,
        [this, up, place, lastMoveMs] { scrollStep(up, place, lastMoveMs); });
}

namespace {

// Where the Slack log stands: its first message, that message's top and the
// count of entries (a pass makes its entries anew).
QString slackLogPlace(SkMsgLog* log)
{
    using namespace SkMsgLogImpl;
    const auto& entries = log->priv()->entries;
    for (const QSharedPointer<Jig>& j : entries) {
        if (j->kind == Jig::KindMsg)
            return QStringLiteral("%1 %2 %3")
                .arg(static_cast<const Msg*>(j.data())->key)
                .arg(j->rect.top())
                .arg(entries.size());
    }
    return QStringLiteral("none %1").arg(entries.size());
}

} // namespace

// Pages the Slack log the way the dial does, one page per turn of the event
// loop. Up ends once the log stood still for 30 looks with no history on
// its way; down ends at the newest message. Fifteen seconds without any
// movement (or ten minutes in all) end it with an error.
void ControlClient::slackScrollStep(bool up, QString lastPlace, int stillSteps, qint64 lastMoveMs)
{
    SkChanWidget* tab = shownSlackTab();
    if (!tab) {
        complete(errorLine(QStringLiteral("no Slack tab shown")));
        return;
    }
    SkMsgLog* log = tab->messageLog();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (!up) {
        if (lastPlace.isNull())
            log->scrollEnd();
        if (!lastPlace.isNull() && log->isAtNewest() && !log->priv()->layoutTimer.isActive()) {
            complete(QStringLiteral("ok"));
            return;
        }
    }
    const QString place = slackLogPlace(log);
    if (place != lastPlace || log->isFetching()) {
        stillSteps = 0;
        lastMoveMs = now;
    } else if (up && ++stillSteps >= 30) {
        complete(QStringLiteral("ok"));
        return;
    }
    if (now - lastMoveMs > 15000 || now - scrollStartedMs > 600000) {
        complete(errorLine(QStringLiteral("scrolling stopped")));
        return;
    }
    if (up)
        log->scrollPageUp();
    QTimer::singleShot(place == lastPlace ? 10 : 0, this,
        [this, up, place, stillSteps, lastMoveMs] { slackScrollStep(up, place, stillSteps, lastMoveMs); });
}

} // namespace MoxTestSeam

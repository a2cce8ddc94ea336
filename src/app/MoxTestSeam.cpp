#include "app/MoxTestSeam.h"

#include "core/MoxEvLog.h"
#include "core/MoxSql.h"
#include "app/MoxApplication.h"
#include "discord/client/DisClient.h"
#include "discord/ui/DisChannelViewPriv.h"
#include "discord/ui/DisManager.h"
#include "shell/MoxChatWindow.h"
#include "shell/MoxGo.h"
#include "shell/MoxMainTabs.h"
#include "sidebar/MoxSbarFuncs.h"
#include "sidebar/MoxSbarView.h"
#include "slack/ui/SkChanWidget.h"
#include "slack/ui/SkChatTextInput.h"
#include "slack/ui/SkMsgLog.h"
#include "slack/ui/SkMsgLogJig.h"
#include "slack/ui/SkSelPick.h"
#include "slack/ui/SkSelPick_p.h"
#include "toolkit/DuzView.h"

#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QPointer>
#include <QtCore/QSaveFile>
#include <QtCore/QSet>
#include <QtCore/QSocketNotifier>
#include <QtCore/QTimer>
#include <QtGui/QInputMethodEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QTextDocument>
#include <QtGui/QPixmap>
#include <QtNetwork/QLocalServer>
#include <link.h>
#include <QtNetwork/QLocalSocket>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QTreeView>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTabBar>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace MoxTestSeam {

namespace {

// The shared objects mapped now, the program itself included.
int loadedObjectCount()
{
    int n = 0;
    dl_iterate_phdr([](dl_phdr_info*, size_t, void* count) {
        ++*static_cast<int*>(count);
        return 0;
    }, &n);
    return n;
}

QString idText(FlakeId id)
{
    return id.isNull() ? QString() : id.toString();
}

void logWarn(const QString& text)
{
    EvLogGlobal::addLogEvent(EvLog::Application, EvLog::Warn, text);
}

// ---- Sidebar ----

const char* kindName(uint32_t kind)
{
    using namespace MoxSbar;
    switch (kind) {
    case BookmarksSection:
    case DiscordSection:
    case SlackSection:
        return "section";
    case Playlist:
        return "bookmark-folder";
    case PlaylistEntry:
        return "bookmark";
    case Notifications:
        return "notifications";
    case DiscordGuild:
        return "guild";
    case DiscordGuildTextChannel:
        return "channel";
    case DiscordGuildVoiceChannel:
        return "voice-channel";
    case DiscordGuildChannelCategory:
        return "category";
    case DiscordVoiceUser:
        return "voice-user";
    case DiscordPrivsGroup:
        return "account";
    case DiscordPrivChannel:
        return "dm";
    case Sk_WorldGroup:
        return "slack-workspace";
    case Sk_AllThreads:
        return "slack-threads";
    case Sk_ChansGroupButton:
    case Sk_DmsGroupButton:
        return "slack-group";
    case Sk_NormChan:
        return "slack-channel";
    case Sk_DmChan:
        return "slack-dm";
    default:
        // Structural items (roots, contents, directories) are no rows.
        return nullptr;
    }
}

struct RowText {
    QString name;
    int badge = 0;
    QString id;
};

QString skIdText(quint64 packed)
{
    const SkId id(packed);
    return id.isNull() ? QString() : id.toString();
}

// The Slack rows as the sidebar paints them: names, and the counts on their
// badges.
RowText slackRowText(const MoxSbar::Info& info, const MoxSbar::Vis_Base* vis)
{
    using namespace MoxSbar;
    RowText r;
    switch (info.kind) {
    case Sk_WorldGroup: {
        const auto* v = static_cast<const Vis_Sk_WorldGroup*>(vis);
        r.name = v->title;
        if (v->unreads)
            r.badge = int(v->unreads->normalCount + v->unreads->dmCount + v->unreads->threadsCount);
        r.id = QString::number(info.u64(0));
        break;
    }
    case Sk_AllThreads: {
        const auto* v = static_cast<const Vis_Sk_AllThreads*>(vis);
        r.name = v->title;
        r.badge = v->unreads ? int(v->unreads->threadsCount) : 0;
        break;
    }
    case Sk_ChansGroupButton:
    case Sk_DmsGroupButton: {
        const auto* v = static_cast<const Vis_Sk_ChansGroupButton*>(vis);
        r.name = v->title;
        if (v->unreads)
            r.badge = int(info.kind == Sk_ChansGroupButton ? v->unreads->normalCount : v->unreads->dmCount);
        break;
    }
    case Sk_NormChan: {
        const auto* v = static_cast<const Vis_Sk_NormChan*>(vis);
        r.name = v->chanObs.displayName();
        r.badge = int(v->unreadObs.unreadCount());
        r.id = skIdText(info.u64(2));
        break;
    }
    case Sk_DmChan: {
        const auto* v = static_cast<const Vis_Sk_DmChan*>(vis);
        r.name = v->chanObs.displayName();
        r.badge = int(v->unreadObs.unreadCount());
        r.id = skIdText(info.u64(2));
        break;
    }
    default:
        break;
    }
    return r;
}

RowText rowText(const MoxSbar::Info& info, const MoxSbar::Vis_Base* vis)
{
    using namespace MoxSbar;
    RowText r;
    if (!vis)
        return r;
    switch (info.kind) {
    case BookmarksSection:
    case DiscordSection:
    case SlackSection:
        r.name = static_cast<const Vis_Section*>(vis)->title;
        break;
    case Playlist: {
        const auto* v = static_cast<const Vis_Playlist*>(vis);
        r.name = v->name;
        r.badge = int(v->count);
        break;
    }
    case Notifications: {
        const auto* v = static_cast<const Vis_Notifications*>(vis);
        r.name = v->title;
        r.badge = v->count;
        break;
    }
    case DiscordGuild: {
        const auto* v = static_cast<const Vis_DiscordGuild*>(vis);
        r.name = v->name;
        r.badge = int(v->unread);
        r.id = idText(v->guild);
        break;
    }
    case DiscordGuildTextChannel: {
        const auto* v = static_cast<const Vis_DiscordGuildTextChannel*>(vis);
        r.name = v->name;
        r.badge = int(v->unread);
        r.id = idText(v->channel);
        break;
    }
    case DiscordGuildVoiceChannel: {
        const auto* v = static_cast<const Vis_DiscordGuildVoiceChannel*>(vis);
        r.name = v->name;
        r.id = idText(v->channel);
        break;
    }
    case DiscordGuildChannelCategory: {
        const auto* v = static_cast<const Vis_DiscordGuildChannelCategory*>(vis);
        r.name = v->name;
        r.id = idText(v->category);
        break;
    }
    case DiscordVoiceUser: {
        const auto* v = static_cast<const Vis_DiscordVoiceUser*>(vis);
        r.name = v->name;
        r.id = idText(v->user);
        break;
    }
    case DiscordPrivsGroup: {
        const auto* v = static_cast<const Vis_DiscordPrivsGroup*>(vis);
        r.name = v->title;
        r.badge = int(v->unread);
        r.id = idText(v->account);
        break;
    }
    case DiscordPrivChannel: {
        const auto* v = static_cast<const Vis_DiscordPrivChannel*>(vis);
        r.name = v->name;
        r.badge = int(v->unread);
        r.id = idText(v->channel);
        break;
    }
    default:
        return slackRowText(info, vis);
    }
    return r;
}

// What a collapsed row hides: its detached content, in display order.
QVector<uint32_t> foldedContent(MoxSbarView* view, uint32_t item, const MoxSbar::Info& info)
{
    using namespace MoxSbar;
    QVector<uint32_t> out;
    switch (info.kind) {
    case BookmarksSection:
    case DiscordSection:
        out << info.w[0];
        break;
    case Playlist:
        out << info.w[1];
        break;
    case DiscordGuild:
    case DiscordPrivsGroup:
        out << info.w[2];
        break;
    case DiscordGuildChannelCategory: {
        const GuildDirectory dir = info.dir(2);
        out << dir.textFolder << dir.voiceFolder << dir.categoryFolder;
        break;
    }
    case Sk_WorldGroup:
    case Sk_ChansGroupButton:
    case Sk_DmsGroupButton:
        if (const SkWorldData* w = view->priv()->skWorlds.value(SkWorld(info.u64(0))).data()) {
            out << (info.kind == Sk_WorldGroup        ? w->contentsItem
                    : info.kind == Sk_ChansGroupButton ? w->chansSubItem
                                                       : w->dmsSubItem);
        }
        break;
    default:
        break;
    }
    QVector<uint32_t> detached;
    for (uint32_t c : out) {
        if (c != item && view->itemExists(c) && view->parent(c) < 0)
            detached << c;
    }
    return detached;
}

void walkRows(MoxSbarView* view, uint32_t parent, int depth, bool shown, QJsonArray* out);

void walkRow(MoxSbarView* view, uint32_t item, int depth, bool shown, QJsonArray* out)
{
    MoxSbar::ViewPriv* d = view->priv();
    const MoxSbar::Info* info = d->info(item);
    const char* name = info ? kindName(info->kind) : nullptr;
    if (!name) {
        walkRows(view, item, depth, shown, out);
        return;
    }
    // Rows off screen have no visual data: make it the way painting would,
    // and drop it again.
    std::unique_ptr<MoxSbar::Vis_Base> made;
    const MoxSbar::Vis_Base* vis = d->visData.value(item);
    if (!vis) {
        made.reset(MoxSbar::createVisibleData(view, item));
        vis = made.get();
    }
    const RowText r = rowText(*info, vis);
    QJsonObject row;
    row.insert(QStringLiteral("kind"), QLatin1String(name));
    row.insert(QStringLiteral("name"), r.name);
    row.insert(QStringLiteral("badge"), r.badge);
    row.insert(QStringLiteral("unread"), r.badge > 0);
    row.insert(QStringLiteral("depth"), depth);
    row.insert(QStringLiteral("id"), r.id);
    row.insert(QStringLiteral("shown"), shown);
    out->append(row);
    const MoxSbar::Info copy = *info;
    walkRows(view, item, depth + 1, shown, out);
    for (uint32_t c : foldedContent(view, item, copy))
        walkRow(view, c, depth + 1, false, out);
}

void walkRows(MoxSbarView* view, uint32_t parent, int depth, bool shown, QJsonArray* out)
{
    for (int c = view->firstChild(parent); c >= 0; c = view->nextSibling(uint32_t(c)))
        walkRow(view, uint32_t(c), depth, shown, out);
}

// ---- Channel tab ----

DisChannelView* shownChannelView()
{
    MoxChatWindow* window = MoxGo::mostViableWindow();
    if (!window)
        return nullptr;
    return qobject_cast<DisChannelView*>(window->mainTabs()->currentWidget());
}

QJsonArray bufferItems(DisChanBuff* buff)
{
    QJsonArray out;
    if (!buff || buff->channelId().isNull() || !g_disClient)
        return out;
    MoxStmt content(g_disClient->db, "select content from message where id = :id");
    const auto& pending = g_disClient->pendingMessages_hack();
    QSet<FlakeId> seen;
    for (DisBuffItem item = buff->oldestBuffItem(); !item.isNull() && !seen.contains(item.id);
         item = buff->findAdjacentItems(item).after) {
        seen.insert(item.id);
        QJsonObject m;
        const bool isPending = item.kind == DisBuffItem::Pending;
        m.insert(QStringLiteral("id"), isPending ? QString() : item.id.toString());
        m.insert(QStringLiteral("nonce"), isPending ? item.id.toString() : QString());
        m.insert(QStringLiteral("author"), idText(item.authorId));
        QString text;
        if (isPending) {
            text = pending.value(item.id).content;
        } else {
            content.bind(1, item.id);
            if (content.step())
                text = content.colString(0);
            content.reset();
        }
        m.insert(QStringLiteral("text"), text);
        m.insert(QStringLiteral("pending"), isPending);
        out.append(m);
    }
    return out;
}

// ---- Slack tab ----

SkChanWidget* shownSlackTab()
{
    MoxChatWindow* window = MoxGo::mostViableWindow();
    if (!window)
        return nullptr;
    return qobject_cast<SkChanWidget*>(window->mainTabs()->currentWidget());
}

QString tsText(SkTs ts)
{
    return ts.isNull() ? QString() : ts.toString();
}

// The log's message entries, oldest first: the stored ones by ts, the unsent
// ones pending.
QJsonArray slackLogMessages(SkMsgLog* log)
{
    using namespace SkMsgLogImpl;
    QJsonArray out;
    for (const QSharedPointer<Jig>& j : log->priv()->entries) {
        if (j->kind != Jig::KindMsg)
            continue;
        const auto* m = static_cast<const Msg*>(j.data());
        const bool pending = isPendingKey(m->key);
        QJsonObject o;
        o.insert(QStringLiteral("ts"), pending ? QString() : tsText(SkTs(quint64(m->key))));
        o.insert(QStringLiteral("author"), m->author.isNull() ? QString() : m->author.toString());
        o.insert(QStringLiteral("text"), m->text);
        o.insert(QStringLiteral("pending"), pending);
        o.insert(QStringLiteral("thread"), tsText(m->threadTs));
        out.append(o);
    }
    return out;
}

QJsonObject slackTabState(QWidget* page)
{
    auto* tab = qobject_cast<SkChanWidget*>(page);
    if (!tab)
        return QJsonObject();
    return QJsonObject{{QStringLiteral("world"), QString::number(tab->world())},
                       {QStringLiteral("channel"), tab->channel().isNull() ? QString() : tab->channel().toString()},
                       {QStringLiteral("thread"), tsText(tab->thread())},
                       {QStringLiteral("fetching"), tab->messageLog()->isFetching()},
                       {QStringLiteral("messages"), slackLogMessages(tab->messageLog())}};
}

// ---- Windows ----

QVector<QWidget*> shownTopLevels()
{
    QVector<QWidget*> out;
    for (MoxChatWindow* w : MoxChatWindow::chatWindows()) {
        if (w->isVisible())
            out.append(w);
    }
    QVector<QWidget*> others;
    const QWidgetList tops = QApplication::topLevelWidgets();
    for (QWidget* w : tops) {
        if (w->isVisible() && w->windowType() != Qt::Desktop && !out.contains(w))
            others.append(w);
    }
    // topLevelWidgets() has no stable order of its own.
    std::stable_sort(others.begin(), others.end(), [](QWidget* a, QWidget* b) {
        const int byClass = qstrcmp(a->metaObject()->className(), b->metaObject()->className());
        if (byClass != 0)
            return byClass < 0;
        if (a->windowTitle() != b->windowTitle())
            return a->windowTitle() < b->windowTitle();
        if (a->y() != b->y())
            return a->y() < b->y();
        return a->x() < b->x();
    });
    out += others;
    return out;
}

bool saveAtomically(const QString& path, const QByteArray& data, QString* error)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size() || !f.commit()) {
        *error = QStringLiteral("cannot write ") + QFileInfo(path).fileName() + QStringLiteral(": ") + f.errorString();
        return false;
    }
    return true;
}

// ---- The running seam ----

int g_signalPipe[2] = {-1, -1};

extern "C" void onDumpSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    if (g_signalPipe[1] >= 0) {
        ssize_t n = ::write(g_signalPipe[1], &byte, 1);
        (void)n;
    }
    errno = saved;
}

class Seam;

// One client of the control socket: its commands run one at a time, in order.
class ControlClient : public QObject {
public:
    ControlClient(Seam* seam, QLocalSocket* socket);

private:
    void readLines();
    void runNext();
    void finish(const QString& answer);
    void complete(const QString& answer);
    QString run(const QString& line, bool* later);
    void waitForLocation(const MoxNavLoc& loc, int triesLeft);
    void scrollStep(bool up, QString lastPlace, qint64 lastMoveMs);
    void slackScrollStep(bool up, QString lastPlace, int stillSteps, qint64 lastMoveMs);

    Seam* seam;
    QLocalSocket* socket;
    QByteArray buffer;
    QStringList queue;
    bool busy = false;
    qint64 scrollStartedMs = 0;
};

class Seam : public QObject {
public:
    explicit Seam(QObject* parent) : QObject(parent) {}
    ~Seam() override { stopSignal(); }

    bool start(const QString& dumpDir, const QString& controlPath);
    bool dump(const QString& reason, QString* error)
    {
        if (dumpDir.isEmpty()) {
            *error = QStringLiteral("no dump directory");
            return false;
        }
        return writeDump(dumpDir, ++seq, reason, error);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!firstFrameLogged && event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->window()->isVisible()) {
            firstFrameLogged = true;
            std::fprintf(stderr, "moxtrel-test: first frame %lld\n",
                         static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
            std::fprintf(stderr, "moxtrel-test: libraries at first frame %d\n", loadedObjectCount());
            std::fflush(stderr);
            // Leave the filter after this event has been handled.
            QTimer::singleShot(0, this, [this] { qApp->removeEventFilter(this); });
        }
        return false;
    }

private:
    void startSignal();
    void stopSignal();

    QString dumpDir;
    int seq = 0;
    bool firstFrameLogged = false;
    QLocalServer* server = nullptr;
    QSocketNotifier* signalNotifier = nullptr;
};

QPointer<Seam> g_seam;

// Binding replaces what the path names: only a socket nobody answers on any
// more may go.
bool mayBindControl(const QString& path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return true;
    if (!S_ISSOCK(st.st_mode)) {
        logWarn(QStringLiteral("Not starting the control socket: MOXTREL_TEST_CONTROL names an existing file that "
                               "is not a socket"));
        return false;
    }
    QLocalSocket probe;
    probe.connectToServer(path);
    if (probe.waitForConnected(100)) {
        logWarn(QStringLiteral("Not starting the control socket: another process listens on MOXTREL_TEST_CONTROL"));
        return false;
    }
    return true;
}

bool Seam::start(const QString& dir, const QString& controlPath)
{
    if (!dir.isEmpty()) {
        if (QFileInfo(dir).isDir())
            dumpDir = dir;
        else
            logWarn(QStringLiteral("Ignoring MOXTREL_TEST_STATE_DUMP: not an existing directory"));
    }
    if (!dumpDir.isEmpty())
        startSignal();
    if (!controlPath.isEmpty() && mayBindControl(controlPath)) {
        QLocalServer::removeServer(controlPath);
        server = new QLocalServer(this);
        server->setSocketOptions(QLocalServer::UserAccessOption);
        if (!server->listen(controlPath)) {
            logWarn(QStringLiteral("Cannot listen on MOXTREL_TEST_CONTROL: ") + server->errorString());
        } else {
            connect(server, &QLocalServer::newConnection, this, [this] {
                while (QLocalSocket* s = server->nextPendingConnection())
                    new ControlClient(this, s);
            });
        }
    }
    qApp->installEventFilter(this);
    return true;
}

void Seam::startSignal()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalPipe) != 0) {
        g_signalPipe[0] = g_signalPipe[1] = -1;
        logWarn(QStringLiteral("Cannot make the dump signal's pipe"));
        return;
    }
    signalNotifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, this);
    connect(signalNotifier, &QSocketNotifier::activated, this, [this] {
        char bytes[64];
        while (::read(g_signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        QString error;
        if (!dump(QStringLiteral("signal"), &error))
            logWarn(QStringLiteral("State dump failed: ") + error);
    });
    struct sigaction sa = {};
    sa.sa_handler = onDumpSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGUSR1, &sa, nullptr);
}

void Seam::stopSignal()
{
    if (g_signalPipe[0] < 0)
        return;
    struct sigaction sa = {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGUSR1, &sa, nullptr);
    delete signalNotifier;
    signalNotifier = nullptr;
    ::close(g_signalPipe[0]);
    ::close(g_signalPipe[1]);
    g_signalPipe[0] = g_signalPipe[1] = -1;
}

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

QString errorLine(const QString& reason)
{
    return QStringLiteral("error ") + reason;
}

void sendKey(QWidget* target, int key, const QString& text)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(target, &release);
}

QString typeInto(QWidget* input, const QString& text);

QString typeText(const QString& text)
{
    DisChannelView* view = shownChannelView();
    SkChanWidget* slack = shownSlackTab();
    QWidget* input = view ? static_cast<QWidget*>(view->priv()->input)
                          : slack ? static_cast<QWidget*>(slack->chatInput()) : nullptr;
    if (!input)
        return errorLine(QStringLiteral("no channel input shown"));
    return typeInto(input, text);
}

QString typeInto(QWidget* input, const QString& text)
{
    input->activateWindow();
    input->setFocus(Qt::OtherFocusReason);
    auto* edit = qobject_cast<QPlainTextEdit*>(input);
    const QVector<uint> points = text.toUcs4();
    for (uint cp : points) {
        const QString one = QString::fromUcs4(&cp, 1);
        int key = 0;
        if (cp < 0x80)
            key = int(QChar(cp).toUpper().unicode());
        const int before = edit ? edit->document()->characterCount() : 0;
        sendKey(input, key, one);
        // Text controls take no key event whose text starts with a
        // surrogate (emoji beyond the first plane): commit those as an
        // input method does.
        if (edit && edit->document()->characterCount() == before) {
            QInputMethodEvent commit;
            commit.setCommitString(one);
            QCoreApplication::sendEvent(input, &commit);
        }
    }
    return QStringLiteral("ok");
}

QString pressKey(const QString& name)
{
    int key;
    QString text;
    if (name == QLatin1String("Return")) {
        key = Qt::Key_Return;
        text = QStringLiteral("\r");
    } else if (name == QLatin1String("Escape")) {
        key = Qt::Key_Escape;
        text = QString(QChar(0x1b));
    } else if (name == QLatin1String("Up")) {
        key = Qt::Key_Up;
    } else {
        return errorLine(QStringLiteral("unknown key"));
    }
    QWidget* target = QApplication::focusWidget();
    if (!target) {
        if (MoxChatWindow* w = MoxGo::mostViableWindow())
            target = w->focusWidget();
    }
    if (!target)
        return errorLine(QStringLiteral("no focused widget"));
    sendKey(target, key, text);
    return QStringLiteral("ok");
}

QString react(const QString& args)
{
    const int space = args.indexOf(QLatin1Char(' '));
    if (space <= 0)
        return errorLine(QStringLiteral("usage: react <message id> <emoji>"));
    const FlakeId message = FlakeId::fromString(args.left(space));
    const QString emoji = args.mid(space + 1).trimmed();
    DisChannelView* view = shownChannelView();
    const FlakeId own = g_disManager ? g_disManager->activeUserId() : FlakeId();
    if (message.isNull() || emoji.isEmpty())
        return errorLine(QStringLiteral("bad message id or emoji"));
    if (!view || view->channelId().isNull() || own.isNull() || !g_disClient)
        return errorLine(QStringLiteral("no channel shown"));
    // A custom emoji is "name:id"; anything else is the emoji's own text.
    FlakeId emojiId;
    QString name = emoji;
    const int colon = emoji.lastIndexOf(QLatin1Char(':'));
    if (colon > 0) {
        const FlakeId id = FlakeId::fromString(emoji.mid(colon + 1));
        if (!id.isNull()) {
            emojiId = id;
            name = emoji.left(colon);
        }
    }
    g_disClient->addDiscordEmojiReactionAsUser(view->channelId(), message, own, emojiId, name);
    return QStringLiteral("ok");
}

// The enabled menu-bar action of the front chat window with this shortcut, as
// the window would trigger it on the key press.
QAction* menuActionWithShortcut(const QList<QAction*>& actions, const QKeySequence& keys)
{
    for (QAction* a : actions) {
        if (a->isEnabled() && a->shortcut() == keys)
            return a;
        if (a->menu() && a->isEnabled()) {
            if (QAction* inner = menuActionWithShortcut(a->menu()->actions(), keys))
                return inner;
        }
    }
    return nullptr;
}

QString triggerShortcut(const QString& text)
{
    const QKeySequence keys(text, QKeySequence::PortableText);
    MoxChatWindow* window = MoxGo::mostViableWindow();
    if (keys.isEmpty() || !window)
        return errorLine(QStringLiteral("no key sequence or no chat window"));
    QAction* action = menuActionWithShortcut(window->menuBar()->actions(), keys);
    if (!action)
        return errorLine(QStringLiteral("no menu entry with that shortcut"));
    action->trigger();
    return QStringLiteral("ok");
}

// ---- Slack widgets ----

// Presses and releases the left button at `pos` of `target`.
void clickAt(QWidget* target, const QPoint& pos)
{
    const QPoint global = target->mapToGlobal(pos);
    QMouseEvent move(QEvent::MouseMove, pos, global, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &move);
    QMouseEvent press(QEvent::MouseButtonPress, pos, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, pos, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &release);
}

// "<ts> <block id> <action id>": a Block Kit element of a message shown in
// the Slack tab, clicked where it is painted.
QString clickBlock(const QString& args, int retries = 4)
{
    using namespace SkMsgLogImpl;
    const QStringList parts = args.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    SkChanWidget* tab = shownSlackTab();
    if (parts.size() != 3 || !tab)
        return errorLine(QStringLiteral("usage: click-block <ts> <block id> <action id>, with a Slack tab shown"));
    SkMsgLog* log = tab->messageLog();
    const SkTs ts = SkTs::parse(parts.at(0));
    for (const QSharedPointer<Jig>& j : log->priv()->entries) {
        if (j->kind != Jig::KindMsg || static_cast<const Msg*>(j.data())->key != MsgKey(ts.value()))
            continue;
        const auto* m = static_cast<const Msg*>(j.data());
        const QRect r = m->view.rectOfBupWag(Sk::BupWagPath{parts.at(1).toUtf8(), parts.at(2).toUtf8()});
        if (r.isEmpty())
            return errorLine(QStringLiteral("no such element in the message"));
        const QPoint at = m->rect.topLeft() + makeMsgSubRects(m)[1].topLeft() + r.center();
        const QRect shown = log->viewportRect().adjusted(0, 8, 0, -8);
        if (!shown.contains(at)) {
            // Scrolled into view first, as a user would.
            if (retries <= 0)
                return errorLine(QStringLiteral("the element does not come into view"));
            log->scrollByPixels(shown.center().y() - at.y());
            layoutEntries(log);
            return clickBlock(args, retries - 1);
        }
        clickAt(log->viewport(), at);
        return QStringLiteral("ok");
    }
    return errorLine(QStringLiteral("the message is not in the log"));
}

// The first shown sidebar row of `kind` (as the dump names kinds) named `name`.
int findShownRow(MoxSbarView* view, uint32_t parent, const QString& kind, const QString& name)
{
    MoxSbar::ViewPriv* d = view->priv();
    for (int c = view->firstChild(parent); c >= 0; c = view->nextSibling(uint32_t(c))) {
        const MoxSbar::Info* info = d->info(uint32_t(c));
        const char* k = info ? kindName(info->kind) : nullptr;
        if (k && kind == QLatin1String(k)) {
            const MoxSbar::Vis_Base* vis = d->visData.value(uint32_t(c));
            if (vis && rowText(*info, vis).name == name)
                return c;
        }
        const int inner = findShownRow(view, uint32_t(c), kind, name);
        if (inner >= 0)
            return inner;
    }
    return -1;
}

// "<kind> <name>": a shown sidebar row clicked where it is painted.
QString clickSidebarRow(const QString& args)
{
    const int space = args.indexOf(QLatin1Char(' '));
    MoxChatWindow* window = MoxGo::mostViableWindow();
    auto* view = window ? qobject_cast<MoxSbarView*>(window->sidebar()) : nullptr;
    if (space <= 0 || !view)
        return errorLine(QStringLiteral("usage: sidebar-click <kind> <name>, with a sidebar shown"));
    const int item = findShownRow(view, view->rootItem(), args.left(space), args.mid(space + 1));
    if (item < 0)
        return errorLine(QStringLiteral("no shown row of that kind and name"));
    view->ensureItemVisibleWithMinimumScrolling(uint32_t(item));
    const QRect r = view->rectForItem(uint32_t(item));
    clickAt(view->viewport(), QPoint(r.left() + qMin(r.width() / 2, 40), r.center().y()));
    return QStringLiteral("ok");
}

// "<ts>": the Slack tab's log scrolled so that message's top is at the top
// of the view (as far as the log goes).
QString showMessage(const QString& args)
{
    using namespace SkMsgLogImpl;
    SkChanWidget* tab = shownSlackTab();
    if (!tab)
        return errorLine(QStringLiteral("no Slack tab shown"));
    SkMsgLog* log = tab->messageLog();
    const MsgKey key = MsgKey(SkTs::parse(args.trimmed()).value());
    for (int tries = 0; tries < 40; ++tries) {
        const Jig* found = nullptr;
        MsgKey first = 0;
        for (const QSharedPointer<Jig>& j : log->priv()->entries) {
            if (j->kind != Jig::KindMsg)
                continue;
            const MsgKey k = static_cast<const Msg*>(j.data())->key;
            first = first ? first : k;
            if (k == key)
                found = j.data();
        }
        if (found && found->rect.top() == 0)
            return QStringLiteral("ok");
        // A page at a time toward it while it is not laid out.
        const int page = log->viewportRect().height();
        log->scrollByPixels(found ? -found->rect.top() : key < first ? page : -page);
        layoutEntries(log);
    }
    return QStringLiteral("ok");
}

// The shown windows other than the chat windows.
QVector<QWidget*> shownOtherWindows()
{
    QVector<QWidget*> out;
    for (QWidget* w : shownTopLevels()) {
        if (!qobject_cast<MoxChatWindow*>(w))
            out.append(w);
    }
    return out;
}

QString plainLabel(QString text)
{
    text.remove(QLatin1Char('&'));
    text = text.trimmed();
    while (text.endsWith(QLatin1Char(':')) || text.endsWith(QLatin1Char('*')))
        text.chop(1);
    return text.trimmed();
}

// The first widget of type T in a layout item, its own or a child.
template <typename T>
T* firstIn(QLayoutItem* item)
{
    if (!item)
        return nullptr;
    if (QWidget* w = item->widget()) {
        if (auto* t = qobject_cast<T*>(w))
            return t;
        return w->findChild<T*>();
    }
    if (QLayout* l = item->layout()) {
        for (int i = 0; i < l->count(); ++i) {
            if (T* t = firstIn<T>(l->itemAt(i)))
                return t;
        }
    }
    return nullptr;
}

// The field of the form row labelled `label` in a shown window other than
// the chat windows.
QLayoutItem* formField(const QString& label)
{
    for (QWidget* w : shownOtherWindows()) {
        for (QFormLayout* form : w->findChildren<QFormLayout*>()) {
            for (int row = 0; row < form->rowCount(); ++row) {
                QLayoutItem* l = form->itemAt(row, QFormLayout::LabelRole);
                auto* text = l ? qobject_cast<QLabel*>(l->widget()) : nullptr;
                if (text && plainLabel(text->text()) == label)
                    return form->itemAt(row, QFormLayout::FieldRole);
            }
        }
    }
    return nullptr;
}

// "<label>=<text>": typed into the line or text field of that form row.
QString typeInField(const QString& args)
{
    const int eq = args.indexOf(QLatin1Char('='));
    if (eq <= 0)
        return errorLine(QStringLiteral("usage: field <row label>=<text>"));
    QLayoutItem* field = formField(args.left(eq).trimmed());
    QWidget* editor = firstIn<QLineEdit>(field);
    if (!editor)
        editor = firstIn<QPlainTextEdit>(field);
    if (!editor)
        return errorLine(QStringLiteral("no text field in that form row"));
    return typeInto(editor, args.mid(eq + 1));
}

// A button of a shown window other than the chat windows, by its text or
// by the label of the form row it sits in.
QString pressButton(const QString& name)
{
    for (QWidget* w : shownOtherWindows()) {
        for (QAbstractButton* b : w->findChildren<QAbstractButton*>()) {
            if (b->isVisible() && b->isEnabled() && plainLabel(b->text()) == name) {
                b->click();
                return QStringLiteral("ok");
            }
        }
    }
    if (QAbstractButton* b = firstIn<QAbstractButton>(formField(name))) {
        b->click();
        return QStringLiteral("ok");
    }
    return errorLine(QStringLiteral("no enabled button of that name"));
}

// The select picker open in any shown window, a popup included.
Sk::SelPickerWidget* openPicker()
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        if (auto* p = qobject_cast<Sk::SelPickerWidget*>(top))
            return p;
        for (Sk::SelPickerWidget* p : top->findChildren<Sk::SelPickerWidget*>()) {
            if (p->isVisible())
                return p;
        }
    }
    return nullptr;
}

// A row of the open picker with this text, made current and activated as
// the Return key does.
QString pickRow(const QString& text)
{
    Sk::SelPickerWidget* picker = openPicker();
    if (!picker)
        return errorLine(QStringLiteral("no select picker open"));
    QTreeView* tree = picker->priv()->tree;
    QAbstractItemModel* model = tree->model();
    QModelIndexList rows;
    for (int r = 0; r < model->rowCount(); ++r) {
        const QModelIndex top = model->index(r, 0);
        rows << top;
        for (int c = 0; c < model->rowCount(top); ++c)
            rows << model->index(c, 0, top);
    }
    for (const QModelIndex& index : qAsConst(rows)) {
        if (index.data(Qt::DisplayRole).toString() == text) {
            tree->setCurrentIndex(index);
            tree->setFocus(Qt::OtherFocusReason);
            sendKey(tree, Qt::Key_Return, QStringLiteral("\r"));
            return QStringLiteral("ok");
        }
    }
    return errorLine(QStringLiteral("no row with that text"));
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
    if (cmd == QLatin1String("wait-idle")) {
        *later = true;
        QTimer::singleShot(0, this, [this] {
            complete(QStringLiteral("ok"));
        });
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
        if (first.offset >= 0 && g_disClient &&
            g_disClient->channelsWithOldestMessageFetched().contains(buff->channelId())) {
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

// Where the Slack log stands: its first message, that message's top and the
// count of entries (a pass makes its entries anew).
QString slackLogPlace(SkMsgLog* log)
{
    using namespace SkMsgLogImpl;
    const auto& entries = log->priv()->entries;
    for (const QSharedPointer<Jig>& j : entries) {
        if (j->kind == Jig::KindMsg)
            return QStringLiteral("%1 %2 %3").arg(static_cast<const Msg*>(j.data())->key).arg(j->rect.top()).arg(entries.size());
    }
    return QStringLiteral("none %1").arg(entries.size());
}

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
    QTimer::singleShot(place == lastPlace ? 10 : 0, this, [this, up, place, stillSteps, lastMoveMs] {
        slackScrollStep(up, place, stillSteps, lastMoveMs);
    });
}

} // namespace

// ---- Public ----

QJsonArray sidebarRows(QWidget* sidebar)
{
    QJsonArray out;
    if (auto* view = qobject_cast<MoxSbarView*>(sidebar))
        walkRows(view, view->rootItem(), 0, true, &out);
    return out;
}

QJsonObject channelState(QWidget* page)
{
    QJsonObject out;
    auto* view = qobject_cast<DisChannelView*>(page);
    out.insert(QStringLiteral("id"), view ? idText(view->channelId()) : QString());
    out.insert(QStringLiteral("messages"), view ? bufferItems(view->priv()->buff) : QJsonArray());
    int members = -1;
    if (view) {
        DisMembersListView* list = view->priv()->membersList;
        if (list && list->isVisible())
            members = list->common()->userIds.size();
    }
    out.insert(QStringLiteral("memberCount"), members);
    return out;
}

QJsonObject stateObject()
{
    QJsonObject out;
    const FlakeId user = g_disManager ? g_disManager->activeUserId() : FlakeId();
    out.insert(QStringLiteral("activeUserId"), idText(user));

    MoxChatWindow* window = MoxGo::mostViableWindow();
    out.insert(QStringLiteral("sidebar"), window ? sidebarRows(window->sidebar()) : QJsonArray());
    QJsonArray tabs;
    int current = -1;
    QWidget* page = nullptr;
    if (window) {
        MoxMainTabs* mt = window->mainTabs();
        for (int i = 0; i < mt->count(); ++i) {
            QJsonObject tab;
            QString title = i < mt->tabBar()->count() ? mt->tabBar()->tabText(i) : QString();
            if (title.isEmpty()) {
                if (IMoxTabbedWidget* t = MoxTabs::tabbedOf(mt->widget(i)))
                    title = t->tabText();
            }
            tab.insert(QStringLiteral("title"), title);
            tab.insert(QStringLiteral("location"), MoxNav::saveToJson(mt->navLocAtIndex(i)));
            IMoxTabbedWidget* tabbed = MoxTabs::tabbedOf(mt->widget(i));
            tab.insert(QStringLiteral("badge"), tabbed ? tabbed->tabBadge() : 0);
            tabs.append(tab);
        }
        current = mt->currentIndex();
        page = mt->currentWidget();
    }
    out.insert(QStringLiteral("tabs"), tabs);
    out.insert(QStringLiteral("currentTab"), current);
    out.insert(QStringLiteral("channel"), channelState(page));
    out.insert(QStringLiteral("slack"), slackTabState(page));

    QJsonObject counts;
    if (g_disManager) {
        const QHash<FlakeId, int> unreads = g_disManager->unreadCounts();
        for (auto it = unreads.begin(); it != unreads.end(); ++it) {
            if (it.value() != 0)
                counts.insert(it.key().toString(), it.value());
        }
    }
    out.insert(QStringLiteral("unreadCounts"), counts);
    return out;
}

bool writeDump(const QString& dir, int seq, const QString& reason, QString* error)
{
    QJsonObject state = stateObject();
    state.insert(QStringLiteral("seq"), seq);
    state.insert(QStringLiteral("reason"), reason);
    const QDir d(dir);
    QJsonArray names;
    const QVector<QWidget*> windows = shownTopLevels();
    QJsonArray shown;
    for (int i = 0; i < windows.size(); ++i) {
        const QString name = QStringLiteral("window-%1.png").arg(i);
        shown.append(QJsonObject{{QStringLiteral("png"), name},
                                 {QStringLiteral("title"), windows[i]->windowTitle()},
                                 {QStringLiteral("class"), QLatin1String(windows[i]->metaObject()->className())}});
        QByteArray png;
        {
            QBuffer buf(&png);
            buf.open(QIODevice::WriteOnly);
            windows[i]->grab().save(&buf, "PNG");
        }
        if (!saveAtomically(d.filePath(name), png, error))
            return false;
        names.append(name);
    }
    // Grabs of windows closed since the last dump would mislead.
    for (int i = windows.size(); QFile::exists(d.filePath(QStringLiteral("window-%1.png").arg(i))); ++i)
        QFile::remove(d.filePath(QStringLiteral("window-%1.png").arg(i)));
    state.insert(QStringLiteral("windows"), names);
    state.insert(QStringLiteral("shownWindows"), shown);
    return saveAtomically(d.filePath(QStringLiteral("state.json")), QJsonDocument(state).toJson(QJsonDocument::Indented),
                          error);
}

void install(QObject* parent)
{
    if (g_seam)
        return;
    const QString dumpDir = MoxApplicationImpl::testSeamValue("MOXTREL_TEST_STATE_DUMP");
    const QString control = MoxApplicationImpl::testSeamValue("MOXTREL_TEST_CONTROL");
    if (dumpDir.isEmpty() && control.isEmpty())
        return;
    g_seam = new Seam(parent);
    g_seam->start(dumpDir, control);
}

void uninstall()
{
    delete g_seam.data();
}

void quitting()
{
    if (!g_seam)
        return;
    QString error;
    if (!g_seam->dump(QStringLiteral("quit"), &error) && error != QLatin1String("no dump directory"))
        logWarn(QStringLiteral("State dump failed: ") + error);
}

} // namespace MoxTestSeam

/*
 * Holds the list of Slack accounts, links an account to a session of the SkManager once it is
 * opened, and keeps the list in a file. Public calls name an account by index, while the manager's
 * signals carry a session id that findSessionIndex turns into an index. The constructor loads the
 * file; later changes alter the list in memory and start a short timer, whose event writes the
 * whole list, so quick changes share one save. A second timer gathers connection changes into one
 * report of whether Slack is online.
 */
#include "slack/model/SkAccountsManager.h"

#include "core/EvLogCore.h"
#include "core/MoxCredFile.h"
#include "core/MoxCredSeal.h"
#include "core/MoxDataPaths.h"
#include "core/MoxGlobalEvents.h"
#include "slack/model/SkManager.h"
#include "slack/session/SkEndpoints.h"

#include <QtCore/QBasicTimer>
#include <QtCore/QCoreApplication>
#include <QtCore/QDataStream>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSaveFile>
#include <QtCore/QtEndian>
#include <QtCore/QTimerEvent>

#include <limits>

SkAccountsManager* Sk::g_accountsManager = nullptr;

using namespace SkAccountsManagerImpl;

namespace {

// Pinned so that the bytes written do not depend on the Qt version the program runs with.
constexpr QDataStream::Version StreamVersion = QDataStream::Qt_5_6;
constexpr qint8 FileFormat = 1;
// The "not found" index is the largest int, not -1, so test for it by name or with validIndex,
// which rejects both.
constexpr int NoIndex = std::numeric_limits<int>::max();

QString tr(const char* text)
{
    return QCoreApplication::translate("Slack_Accounts_Management", text);
}

// These strings are the field names inside the saved file. Changing one makes the values saved
// under the old name read as missing.
struct MapKeys {
    const QString userName = QStringLiteral("user_name");
    const QString teamName = QStringLiteral("team_name");
    const QString email = QStringLiteral("email");
    const QString userId = QStringLiteral("user_id");
    const QString teamId = QStringLiteral("team_id");
    const QString token = QStringLiteral("token");
    const QString domain = QStringLiteral("domain");
    const QString cookies = QStringLiteral("cookies");
    const QString autoConnect = QStringLiteral("auto_connect");
};

const MapKeys& keys()
{
    static const MapKeys k;
    return k;
}

void logWarning(const QString& text)
{
    EvLogGlobal::addLogEvent(EvLog::Application, EvLog::Warn, text);
}

// The part of an account that a session works with. Names, email and the auto-connect flag are
// left out, so changing those does not disturb a session.
Sk::AuthInfo authOf(const Sk::LocalAccount& a)
{
    return Sk::AuthInfo{a.userId, a.teamId, a.token, a.domain, a.cookies};
}

// Connecting, Disconnecting and Reconnecting count as live too; the account must be fully
// disconnected before it can be edited or removed.
bool connStateIsLive(Sk::ConnState s)
{
    return s != Sk::ConnState::Disconnected;
}

} // namespace

class SkAccountsManagerPrivate {
public:
    SkAccountsManagerPrivate(SkAccountsManager* owner, SkManager* manager) : q(owner), manager(manager) {}

    // Expects a real session id. 0 stands for "no session" in an entry, so looking up 0 would
    // match an account that was never opened.
    int findSessionIndex(Sk::MngSessId id) const
    {
        for (int i = 0; i < entries.size(); ++i) {
            if (entries[i].sessId == id)
                return i;
        }
        return NoIndex;
    }
    bool validIndex(int i) const { return i >= 0 && i < entries.size(); }
    Sk::ConnState sessState(const Entry& e) const
    {
        // An account with no session yet counts as disconnected, without asking the manager.
        return e.sessId ? manager->sessConnState(e.sessId) : Sk::ConnState::Disconnected;
    }
    // Two accounts clash if they share a token, or both the user and the team. The index in except
    // is skipped so an edited account does not clash with itself; -1 skips none.
    bool conflicts(const Sk::LocalAccount& a, int except) const
    {
        for (int i = 0; i < entries.size(); ++i) {
            const Sk::LocalAccount& o = entries[i].acct;
            if (i != except && (o.token == a.token || (o.userId == a.userId && o.teamId == a.teamId)))
                return true;
        }
        return false;
    }
    void tryStartSaveToDiskTimer()
    {
        // A running timer is left alone, so changes within its 10 ms share one save and cannot
        // keep pushing it back.
        if (!saveTimer.isActive())
            saveTimer.start(10, q);
    }
    void saveNow();
    void load();

    void onConnStateChanged(Sk::MngSessId id);
    void onUserTeamChanged(Sk::MngSessId id, SkId user, SkId team);
    void onUserNameMaybeChanged(Sk::MngSessId id, const QString& name);
    void onAuthFailed(Sk::MngSessId id);
    void allAcctsCloseConn();
    void autoConnect();
    void hack_checkAnyAcctsOnline();

    SkAccountsManager* q;
    SkManager* manager;
    QVector<Entry> entries;
    QBasicTimer saveTimer;
    QBasicTimer anyOnlineTimer;
    // The state last reported. It also feeds the next check, where sessions in between states keep
    // the old answer.
    bool anyOnline = false;
    // Counts attempts to save, including those that fail.
    int saveCount = 0;
    // The file exists but could not be read: it is moved aside before the
    // first save rather than overwritten.
    bool unreadableOnDisk = false;
};

// ---- The file ----------------------------------------------------------------------

QString SkAccountsManagerImpl::accountsSaveFilePath()
{
    return MoxDataPaths::appDataPathCreated() + QDir::separator() + QStringLiteral("slack_accounts.bin");
}

// The minimum for adding, editing or opening an account: a token, and a domain that passes the
// workspace check.
bool SkAccountsManagerImpl::hasUsableCredentials(const Sk::LocalAccount& a)
{
    return !a.token.isEmpty() && SkEndpoints::isValidWorkspaceDomain(a.domain);
}

// Writes only the fields that are set. varMapToAcct reads a missing key as empty or false, so the
// two functions must change together.
QVariantMap SkAccountsManagerImpl::acctToVarMap(const Sk::LocalAccount& a)
{
    const MapKeys& k = keys();
    QVariantMap map;
    if (!a.userName.isEmpty())
        map.insert(k.userName, a.userName);
    if (!a.teamName.isEmpty())
        map.insert(k.teamName, a.teamName);
    if (!a.email.isEmpty())
        map.insert(k.email, a.email);
    if (!a.userId.isNull())
        map.insert(k.userId, a.userId.toString());
    if (!a.teamId.isNull())
        map.insert(k.teamId, a.teamId.toString());
    if (!a.token.isEmpty())
        map.insert(k.token, a.token);
    if (!a.domain.isEmpty())
        map.insert(k.domain, a.domain);
    if (!a.cookies.isEmpty()) {
        QVariantList cookies;
        // The full form keeps a cookie's attributes, such as its domain, path and expiry, and not
        // just its name and value.
        for (const QNetworkCookie& c : a.cookies)
            cookies.append(c.toRawForm(QNetworkCookie::Full));
        map.insert(k.cookies, cookies);
    }
    if (a.autoConnect)
        map.insert(k.autoConnect, true);
    return map;
}

Sk::LocalAccount SkAccountsManagerImpl::varMapToAcct(const QVariantMap& map)
{
    const MapKeys& k = keys();
    Sk::LocalAccount a;
    const auto text = [&](const QString& key) { return map.value(key).toString(); };
    a.userName = text(k.userName);
    a.teamName = text(k.teamName);
    a.email = text(k.email);
    a.userId = SkId::pack(text(k.userId));
    a.teamId = SkId::pack(text(k.teamId));
    a.token = text(k.token);
    a.domain = text(k.domain);
    const QVariant cookies = map.value(k.cookies);
    // A cookie list of the wrong type, or an element that is not bytes, is passed over; the rest
    // of the account still loads.
    if (cookies.canConvert<QVariantList>()) {
        for (const QVariant& c : cookies.toList()) {
            if (c.canConvert<QByteArray>())
                a.cookies.append(QNetworkCookie::parseCookies(c.toByteArray()));
        }
    }
    a.autoConnect = map.value(k.autoConnect).toBool();
    return a;
}

// Checks the header before touching the blob and appends accounts only after the list has been
// decoded, so on failure out is left as it was.
LoadResult SkAccountsManagerImpl::loadAccounts(QVector<Sk::LocalAccount>* out)
{
    QByteArray all;
    switch (MoxCredFile::readWhole(accountsSaveFilePath(), &all)) {
    case MoxCredFile::WholeRead::Read:
        break;
    case MoxCredFile::WholeRead::TooLarge:
    case MoxCredFile::WholeRead::Failed:
        // No account file is that large: damaged, or no file at all.
        return Malformed;
    default:
        return NoFile;
    }

    // format (int8), encrypted (int8), then the blob as a byte array that
    // must fill the rest of the file.
    if (all.isEmpty() || qint8(all[0]) != FileFormat)
        return BadFormat;
    if (all.size() < 2)
        return Malformed;
    const qint8 encrypted = qint8(all[1]);
    // Tested before the sizes, so a sealed file on a computer without unsealing is reported as
    // that and not as damage.
    if (encrypted == 1 && !MoxCredSeal::available())
        return NoDecryption;
    if (encrypted != 0 && encrypted != 1)
        return Malformed;
    // Six bytes come before the blob: one for the format, one for the encrypted flag and four for
    // the length.
    if (all.size() < 6)
        return Malformed;
    // QDataStream writes a byte array as a big-endian 32-bit length and then its bytes, with
    // 0xFFFFFFFF for a null array.
    const quint32 blobSize = qFromBigEndian<quint32>(all.constData() + 2);
    // The length must account for exactly the rest of the file: a file of 106 bytes must say 100.
    // The size is at least 6 here, so the subtraction cannot wrap.
    if (blobSize == 0xFFFFFFFFu || quint64(blobSize) != quint64(all.size()) - 6)
        return Malformed;
    QByteArray blob = all.mid(6);
    if (encrypted == 1 && !MoxCredSeal::open(&blob))
        return DecryptFailed;

    QVariantList list;
    if (!MoxCredFile::readVariantList(blob, &list))
        return Malformed;
    // An element that is not a map turns into an empty one, and accounts that come out empty are
    // dropped without failing the load.
    for (const QVariant& v : qAsConst(list)) {
        const Sk::LocalAccount a = varMapToAcct(v.toMap());
        if (!a.isEmpty())
            out->append(a);
    }
    return Loaded;
}

// Writes the whole list, or removes the file when the list is empty. On failure it returns false
// and puts the reason in why.
bool SkAccountsManagerImpl::saveAccounts(const QVector<Entry>& entries, QString* why)
{
    const QString path = accountsSaveFilePath();
    if (entries.isEmpty()) {
        // A file that is not there is already the wanted result, so it counts as success.
        if (QFile::exists(path) && !QFile::remove(path)) {
            *why = QStringLiteral("the file could not be removed");
            return false;
        }
        return true;
    }
    // QSaveFile writes to a temporary file and replaces the real one at commit, so a failed save
    // leaves the previous accounts on disk.
    QSaveFile file(path);
    if (!MoxCredFile::openOwnerOnly(&file)) {
        *why = file.errorString();
        return false;
    }
    // Asked once and kept, so the flag written in the header agrees with what was done to the
    // blob.
    const bool seal = MoxCredSeal::available();
    QByteArray blob;
    {
        QVariantList list;
        list.reserve(entries.size());
        for (const Entry& e : entries)
            list.append(acctToVarMap(e.acct));
        // The stream lives in its own block and is gone before the blob is sealed in place.
        QDataStream inner(&blob, QIODevice::WriteOnly);
        inner.setVersion(StreamVersion);
        inner << list;
    }
    if (seal && !MoxCredSeal::seal(&blob))
        MoxCredSeal::exitWithCryptoFailure();
    QDataStream out(&file);
    out.setVersion(StreamVersion);
    out.setByteOrder(QDataStream::BigEndian);
    // The types fix the layout that loadAccounts expects: two single bytes, then the blob with its
    // length. Without the qint8 the flag would go out as a four-byte int.
    out << FileFormat << qint8(seal ? 1 : 0) << blob;
    if (out.status() != QDataStream::Ok) {
        *why = file.errorString();
        file.cancelWriting();
        return false;
    }
    // Until this succeeds the old file is still in place; write errors held back by QSaveFile also
    // show up here.
    if (!file.commit()) {
        *why = file.errorString();
        return false;
    }
    return true;
}

void SkAccountsManagerPrivate::saveNow()
{
    // A QBasicTimer repeats until stopped. Stopping it first also means a change made later can
    // start it again.
    saveTimer.stop();
    ++saveCount;
    const QString path = accountsSaveFilePath();
    QString why;
    bool saved = false;
    // If the unreadable file cannot be moved, nothing is written and the flag stays set, so the
    // next save tries the move again.
    if (unreadableOnDisk && !MoxCredFile::moveUnreadableAside(path, QStringLiteral("Slack accounts"))) {
        why = QStringLiteral("the unreadable file could not be moved aside");
    } else {
        // Cleared once the old file is out of the way; otherwise a later save would move aside the
        // file written here.
        unreadableOnDisk = false;
        saved = saveAccounts(entries, &why);
    }
    if (saved)
        return;
    // The list stays in memory after a failure, and the next change that starts the timer tries
    // the save again.
    logWarning(QStringLiteral("Unable to save Slack accounts to %1: %2").arg(path, why));
    SkManagerHooks::showNotice(tr("Accounts Save Error"),
        tr("Unknown error when trying to save Slack account data to disk."), true);
}

// Fills the list at startup. A missing file is normal and passes in silence; the other failures
// set a message and go on to the shared code at the end.
void SkAccountsManagerPrivate::load()
{
    QVector<Sk::LocalAccount> loaded;
    const LoadResult r = loadAccounts(&loaded);
    QString message;
    switch (r) {
    case Loaded:
        // Loaded accounts start with session 0; acctOpenConn creates the session when it is first
        // needed.
        for (const Sk::LocalAccount& a : qAsConst(loaded))
            entries.append(Entry{a, 0});
        return;
    case NoFile:
        return;
    case Malformed:
        message = tr("Malformed Slack account data. Unable to load.");
        break;
    case DecryptFailed:
        message = tr("There was an error while decrypting Slack authentication data stored on disk. The saved Slack "
                     "accounts will not be available. This may be caused by copying account data from one computer "
                     "to another, software bugs, disk corruption, or tampering.");
        break;
    case NoDecryption:
        message = tr("The Slack account data is encrypted, but decryption is not available to Moxtrel on this "
                     "computer or operating system. The saved Slack account data will not be available.");
        break;
    case BadFormat:
        message = tr("The saved Slack account data is in a format that this version of Moxtrel does not support. "
                     "The saved Slack account data will not be available.");
        break;
    }
    // From here the list starts empty while the old file is still on disk. The flag makes saveNow
    // set that file aside before it writes.
    unreadableOnDisk = true;
    logWarning(QStringLiteral("The Slack accounts file %1 could not be read (code %2); starting without its accounts")
                   .arg(accountsSaveFilePath())
                   .arg(int(r)));
    SkManagerHooks::showNotice(tr("Accounts Load Error"), message, true);
}

// ---- Reactions -----------------------------------------------------------------------

void SkAccountsManagerPrivate::onConnStateChanged(Sk::MngSessId id)
{
    // The index is not checked first, so a session that belongs to no account is announced with
    // NoIndex, and receivers have to allow for it.
    emit q->acctConnStateChanged(findSessionIndex(id));
    // A zero timer runs the check once control is back in the event loop, so a burst of state
    // changes leads to one check.
    if (!anyOnlineTimer.isActive())
        anyOnlineTimer.start(0, q);
}

void SkAccountsManagerPrivate::onUserTeamChanged(Sk::MngSessId id, SkId user, SkId team)
{
    const int i = findSessionIndex(id);
    if (i == NoIndex)
        return;
    Sk::LocalAccount& a = entries[i].acct;
    // The session can report ids that are already stored; returning here avoids a needless save.
    if (a.userId == user && a.teamId == team)
        return;
    a.userId = user;
    a.teamId = team;
    tryStartSaveToDiskTimer();
}

void SkAccountsManagerPrivate::onUserNameMaybeChanged(Sk::MngSessId id, const QString& name)
{
    const int i = findSessionIndex(id);
    // The same name again causes neither a save nor a signal.
    if (i == NoIndex || entries[i].acct.userName == name)
        return;
    entries[i].acct.userName = name;
    tryStartSaveToDiskTimer();
    emit q->acctInfoChanged(i);
}

void SkAccountsManagerPrivate::onAuthFailed(Sk::MngSessId id)
{
    const int i = findSessionIndex(id);
    if (i == NoIndex)
        return;
    const Sk::LocalAccount& a = entries[i].acct;
    const QString user = a.userName.isEmpty() ? tr("(Unnamed user)") : a.userName;
    const QString team = a.teamName.isEmpty() ? tr("(Unnamed team)") : a.teamName;
    // Both names go into one arg call, which fills them in a single pass, so a user name that
    // itself contains "%2" is not altered.
    SkManagerHooks::showNotice(tr("Slack Authorization Failed"),
        tr("Unable to sign it with user %1 on team %2. You might need to re-authorize this account again in "
           "Moxtrel.")
            .arg(user, team),
        false);
}

// Closes the manager's sessions, not just those tied to an account in the list.
void SkAccountsManagerPrivate::allAcctsCloseConn()
{
    // The ids are collected first, so the loop that closes sessions does not walk the manager's
    // list by position while it acts on it.
    QVector<Sk::MngSessId> ids;
    for (int i = 0; i < manager->sessCount(); ++i)
        ids.append(manager->sessIdAt(i));
    for (Sk::MngSessId id : qAsConst(ids)) {
        const Sk::ConnState s = manager->sessConnState(id);
        // Reconnecting sessions are closed as well, or they could come back online; those already
        // closing or closed are left alone.
        if (s == Sk::ConnState::Connecting || s == Sk::ConnState::Connected || s == Sk::ConnState::Reconnecting)
            manager->sessCloseConn(id);
    }
}

void SkAccountsManagerPrivate::autoConnect()
{
    // The loop runs over a copy because acctOpenConn writes new session ids into the real list.
    const QVector<Entry> copy = entries;
    for (int i = 0; i < copy.size(); ++i) {
        if (copy[i].acct.autoConnect && !connStateIsLive(sessState(copy[i])))
            q->acctOpenConn(i);
    }
}

// Works out the online state from the session states alone, without touching the manager. One
// connecting or connected session is enough for true.
bool SkAccountsManagerImpl::anyOnlineOf(const QVector<Sk::ConnState>& states, bool wasOnline)
{
    bool online = false;
    for (Sk::ConnState s : states) {
        switch (s) {
        case Sk::ConnState::Connecting:
        case Sk::ConnState::Connected:
            online = true;
            break;
        case Sk::ConnState::Disconnecting:
        case Sk::ConnState::Reconnecting:
            // A session in between keeps the previous answer, so a brief reconnect does not
            // flicker. Its state going from Connected to Reconnecting stays online if wasOnline
            // was true, and a lone Reconnecting session stays offline if it was false.
            online = online || wasOnline;
            break;
        case Sk::ConnState::Disconnected:
            break;
        }
    }
    return online;
}

void SkAccountsManagerPrivate::hack_checkAnyAcctsOnline()
{
    QVector<Sk::ConnState> states;
    for (int i = 0; i < manager->sessCount(); ++i)
        states.append(manager->sessConnState(manager->sessIdAt(i)));
    const bool online = anyOnlineOf(states, anyOnline);
    // Only a change is passed on, so listeners are not told the same state twice.
    if (online == anyOnline)
        return;
    anyOnline = online;
    if (g_globalEvents)
        g_globalEvents->hack_setServiceConnected(MoxHackAnyConnectedService::Slack, online);
}

// ---- The manager ---------------------------------------------------------------------

SkAccountsManager::SkAccountsManager(SkManager* manager, QObject* parent)
    : QObject(parent), d(new SkAccountsManagerPrivate(this, manager))
{
    connect(manager, &SkManager::sessConnStateChanged, this,
        [this](const Sk::MngSessId& id, const Sk::ConnState&) { d->onConnStateChanged(id); });
    connect(manager, &SkManager::sessUserTeamChanged, this,
        [this](const Sk::MngSessId& id, const SkId& user, const SkId& team) { d->onUserTeamChanged(id, user, team); });
    connect(manager, &SkManager::sessUserNameMaybeChanged, this,
        [this](const Sk::MngSessId& id, const QString& name) { d->onUserNameMaybeChanged(id, name); });
    connect(manager, &SkManager::sessAuthFailed, this, [this](const Sk::MngSessId& id) { d->onAuthFailed(id); });
    connect(manager, &SkManager::sessConnFailed, this, [](const Sk::MngSessId&) {
        if (g_globalEvents)
            g_globalEvents->addAccountConnectionProblem(tr("Slack connection failed and was unable to reconnect."));
    });
    // The global object may be null, in which case the manager works without these events.
    if (g_globalEvents)
        connect(g_globalEvents, &MoxGlobalEvents::disconnectAllAccounts, this, [this] { d->allAcctsCloseConn(); });
    // Loading comes before the auto-connect signal is hooked up, so the list is filled by the time
    // that signal can start connections.
    d->load();
    if (g_globalEvents)
        connect(g_globalEvents, &MoxGlobalEvents::accountAutoOnlineBecameOk, this, [this] { d->autoConnect(); });
}

SkAccountsManager::~SkAccountsManager()
{
    // Cuts the manager's signals first, so none of them can reach the private object during the
    // final save or after it is deleted.
    disconnect(d->manager, nullptr, this, nullptr);
    // A change still waiting for its timer is not lost with the manager.
    if (d->saveTimer.isActive())
        d->saveNow();
    d->anyOnlineTimer.stop();
    delete d;
}

SkManager* SkAccountsManager::sessManager() const
{
    return d->manager;
}

int SkAccountsManager::acctsCount() const
{
    return d->entries.size();
}

// Returns a copy. Unlike the functions that change an account, this one and acctConnState do not
// check the index, so it must be below acctsCount().
Sk::LocalAccount SkAccountsManager::acctInfo(int index) const
{
    return d->entries.at(index).acct;
}

// Gives 0 for disconnected, 1 for connecting, 2 for connected and 3 for disconnecting.
// Reconnecting also gives 2, so a caller cannot tell it from connected.
int SkAccountsManager::acctConnState(int index) const
{
    const Sk::ConnState s = d->sessState(d->entries.at(index));
    switch (s) {
    case Sk::ConnState::Connecting:
        return 1;
    case Sk::ConnState::Connected:
    case Sk::ConnState::Reconnecting:
        return 2;
    case Sk::ConnState::Disconnecting:
        return 3;
    case Sk::ConnState::Disconnected:
        break;
    }
    return 0;
}

// Returns 0 when added, 1 for a clash with an existing account and 2 for unusable credentials. The
// account goes at the end, so the other indexes stay the same.
int SkAccountsManager::acctAdd(const Sk::LocalAccount& acct)
{
    if (!hasUsableCredentials(acct))
        return 2;
    if (d->conflicts(acct, -1))
        return 1;
    d->entries.append(Entry{acct, 0});
    emit acctInserted(d->entries.size() - 1);
    d->tryStartSaveToDiskTimer();
    return 0;
}

// Returns 0 when removed, 1 while the connection is live and 2 for a bad index. Accounts after the
// removed one move down by one.
int SkAccountsManager::acctRem(int index)
{
    if (!d->validIndex(index))
        return 2;
    const Sk::MngSessId sess = d->entries[index].sessId;
    if (sess && connStateIsLive(d->manager->sessConnState(sess)))
        return 1;
    // Sent while the index still names the account, so listeners can read it one last time.
    emit acctAboutToBeRemoved(index);
    d->entries.remove(index);
    // The entry is gone by now, so a signal the manager sends while deleting the session no longer
    // finds an account.
    if (sess)
        d->manager->sessDelete(sess);
    emit acctRemoved(index);
    d->tryStartSaveToDiskTimer();
    return 0;
}

// Returns 0 when changed, 1 if nothing differs, 2 for a clash, 3 or 4 for a different user or
// team, 5 for unusable credentials, 6 while live and 7 for a bad index. The tests run in the order
// below, so the first failure decides.
int SkAccountsManager::acctSetInfo(int index, const Sk::LocalAccount& acct)
{
    if (!d->validIndex(index))
        return 7;
    Entry& e = d->entries[index];
    if (connStateIsLive(d->sessState(e)))
        return 6;
    if (!hasUsableCredentials(acct))
        return 5;
    if (acct == e.acct)
        return 1;
    if (d->conflicts(acct, index))
        return 2;
    // A known user or team is fixed, while a null id may still be filled in. Another identity
    // needs a new account.
    if (!e.acct.userId.isNull() && e.acct.userId != acct.userId)
        return 3;
    if (!e.acct.teamId.isNull() && e.acct.teamId != acct.teamId)
        return 4;
    // Taken before the overwrite, so the old and new credentials can be compared.
    const Sk::AuthInfo oldAuth = authOf(e.acct);
    e.acct = acct;
    // The session holds its own credentials, so it is told when they differ; a new display name
    // alone does not reach it.
    if (e.sessId && oldAuth != authOf(acct))
        d->manager->sessSetAuthInfo(e.sessId, authOf(acct));
    emit acctInfoChanged(index);
    d->tryStartSaveToDiskTimer();
    return 0;
}

// Allowed while the connection is live, unlike acctSetInfo, because the flag is not part of the
// session's credentials.
void SkAccountsManager::acctSetAutoConnect(int index, bool on)
{
    if (!d->validIndex(index) || d->entries[index].acct.autoConnect == on)
        return;
    d->entries[index].acct.autoConnect = on;
    emit acctInfoChanged(index);
    d->tryStartSaveToDiskTimer();
}

// Returns 3 when a connection was started, 2 if one is already live, 1 for unusable credentials,
// and 0 for a bad index or a session that could not be created.
int SkAccountsManager::acctOpenConn(int index)
{
    if (!d->validIndex(index))
        return 0;
    Entry& e = d->entries[index];
    if (!hasUsableCredentials(e.acct))
        return 1;
    // A disconnected session is opened again instead of being replaced, so the account keeps its
    // session id.
    if (e.sessId) {
        if (connStateIsLive(d->manager->sessConnState(e.sessId)))
            return 2;
        d->manager->sessOpenConn(e.sessId);
        return 3;
    }
    const Sk::MngSessId id = d->manager->sessCreate(authOf(e.acct));
    if (id == 0)
        return 0;
    // Stored before the connection opens, so state signals sent during the opening can already be
    // matched to this account.
    e.sessId = id;
    d->manager->sessOpenConn(id);
    return 3;
}

void SkAccountsManager::acctCloseConn(int index)
{
    if (d->validIndex(index) && d->entries[index].sessId)
        d->manager->sessCloseConn(d->entries[index].sessId);
}

// Lists worlds in account order. Accounts without a session, or whose session has no world yet,
// are left out, so positions here are not account indexes.
QVector<SkWorld> SkAccountsManager::acctWorldsOrdered() const
{
    QVector<SkWorld> out;
    for (const Entry& e : qAsConst(d->entries)) {
        if (!e.sessId)
            continue;
        const SkWorld w = d->manager->sessWorld(e.sessId);
        if (w != 0)
            out.append(w);
    }
    return out;
}

int SkAccountsManager::saveTimerId() const
{
    // Reports 0 for a timer that is not running.
    return d->saveTimer.timerId() > 0 ? d->saveTimer.timerId() : 0;
}

int SkAccountsManager::saveCount() const
{
    return d->saveCount;
}

int SkAccountsManager::anyOnlineTimerId() const
{
    return d->anyOnlineTimer.timerId() > 0 ? d->anyOnlineTimer.timerId() : 0;
}

void SkAccountsManager::timerEvent(QTimerEvent* e)
{
    if (e->timerId() == d->saveTimer.timerId()) {
        d->saveNow();
    } else if (e->timerId() == d->anyOnlineTimer.timerId()) {
        // Stopped before the check, since the timer would otherwise repeat, and a state change
        // during the check can then start it anew.
        d->anyOnlineTimer.stop();
        d->hack_checkAnyAcctsOnline();
    } else {
        QObject::timerEvent(e);
    }
}

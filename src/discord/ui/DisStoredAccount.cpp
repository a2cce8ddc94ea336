/*
 * Keeps the user's saved Discord accounts in memory and in one file, encrypted when local crypto
 * is available. DisManagerImpl's functions turn accounts into maps and read or write the file,
 * while DisStoredAccountList owns the list and saves it after a change. Session results are
 * matched to accounts by token. Load must come before the first save: the shared file state
 * remembers that a file could not be read, and saving then moves it aside before writing a new
 * one.
 */
#include "discord/ui/DisStoredAccount.h"

#include "core/EvLogCore.h"
#include "core/gui/MoxLocalCrypto.h"
#include "core/MoxCredFile.h"
#include "core/MoxDataPaths.h"
#include "discord/client/DisClientTestSeam.h"

#include <QtCore/QDataStream>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSaveFile>
#include <QtCore/QtEndian>
#include <QtCore/QUrl>
#include <QtWidgets/QMessageBox>

namespace {

// Pinned so that the byte layout does not change with the Qt version the program is built against.
// The outer stream and the encrypted inner one both use it.
constexpr QDataStream::Version StreamVersion = QDataStream::Qt_5_6;
// The file opens with one of these as a 32-bit big-endian number, QDataStream's default order.
// After 1 comes the account list itself, after 2 a length-prefixed encrypted copy of it.
constexpr qint32 FormatPlain = 1;
constexpr qint32 FormatSealed = 2;

// These names are written into the file. Renaming one makes that field of already saved accounts
// go unread.
const QString KeyAuthToken = QStringLiteral("auth_token");
const QString KeyUserName = QStringLiteral("user_name");
const QString KeyDiscriminator = QStringLiteral("discriminator");
const QString KeyAvatarName = QStringLiteral("avatar_name");
const QString KeyUserId = QStringLiteral("user_id");
const QString KeyGatewayUrl = QStringLiteral("cached_gateway_url");
const QString KeyTokenState = QStringLiteral("auth_token_state");
const QString KeyAutoConnect = QStringLiteral("auto_connect");

void logWarning(const QString& text)
{
    EvLogGlobal::addLogEvent(EvLog::Application, EvLog::Warn, text);
}

}

QString DisManagerImpl::accountsSaveFilePath()
{
    return MoxDataPaths::appDataPathCreated() + QDir::separator() + QStringLiteral("moxtrel_accounts.bin");
}

// Empty fields are left out, and loading then leaves the account's own default in place. The token
// state goes in every time, because its absence makes the loader guess from the token.
QVariantMap DisManagerImpl::accountToVariantMap(const DisStoredAccount* a)
{
    QVariantMap map;
    if (!a->authToken.isEmpty())
        map.insert(KeyAuthToken, a->authToken);
    if (!a->userName.isEmpty())
        map.insert(KeyUserName, a->userName);
    if (!a->discriminator.isEmpty())
        map.insert(KeyDiscriminator, a->discriminator);
    if (!a->avatarName.isEmpty())
        map.insert(KeyAvatarName, a->avatarName);
    if (!a->userId.isNull())
        map.insert(KeyUserId, a->userId.toString());
    if (!a->cachedGatewayUrl.isEmpty())
        map.insert(KeyGatewayUrl, a->cachedGatewayUrl);
    map.insert(KeyTokenState, int(a->authTokenState));
    if (a->autoConnect)
        map.insert(KeyAutoConnect, true);
    return map;
}

// Sets just the fields whose keys are present and ignores unknown keys, so a map with fewer or
// extra entries still loads.
void DisManagerImpl::setAccountToVariantMap(DisStoredAccount* a, const QVariantMap& map)
{
    auto it = map.constFind(KeyAuthToken);
    if (it != map.cend())
        a->authToken = it->toString();
    if ((it = map.constFind(KeyUserName)) != map.cend())
        a->userName = it->toString();
    if ((it = map.constFind(KeyDiscriminator)) != map.cend())
        a->discriminator = it->toString();
    if ((it = map.constFind(KeyAvatarName)) != map.cend())
        a->avatarName = it->toString();
    if ((it = map.constFind(KeyUserId)) != map.cend())
        a->userId = FlakeId::fromString(it->toString());
    if ((it = map.constFind(KeyGatewayUrl)) != map.cend())
        a->cachedGatewayUrl = it->toString();
    if ((it = map.constFind(KeyAutoConnect)) != map.cend())
        a->autoConnect = it->toBool();

    // -1 stands for a missing state. A number outside 0 to 3 is treated the same way, so the cast
    // below gets a value in that range: a stored 7 next to a token becomes NotYetTested. This has
    // to follow the token's own assignment above.
    int state = -1;
    if ((it = map.constFind(KeyTokenState)) != map.cend())
        state = it->toInt();
    if (state < 0 || state > 3)
        state = a->authToken.isEmpty() ? DisAccountAuthTokenState_NoToken : DisAccountAuthTokenState_NotYetTested;
    a->authTokenState = DisAccountAuthTokenState(state);
}

// A missing file is a normal first start and gives an empty list without marking anything. Each
// failure to read an existing file also gives an empty list, but sets unreadableOnDisk so that a
// later save does not write over it.
QVector<DisStoredAccount*> DisManagerImpl::loadAccounts(QObject* parent, AccountsFileState* state)
{
    const QString path = accountsSaveFilePath();
    QVector<DisStoredAccount*> accounts;
    QFile file(path);
    if (!file.exists())
        return accounts;
    // Said once, so a user whose accounts are gone finds out why; nothing of
    // the file's contents goes into the log.
    const auto unreadable = [&](const QString& why) {
        logWarning(QStringLiteral("The Discord accounts file %1 could not be read: %2; starting without its accounts")
                       .arg(path, why));
        state->unreadableOnDisk = true;
        return accounts;
    };
    QByteArray all;
    QString readWhy;
    if (MoxCredFile::readWhole(path, &all, &readWhy) != MoxCredFile::WholeRead::Read)
        return unreadable(readWhy);

    QVariantList list;
    bool readable = false;
    // `why` holds the reason for the step that would fail next, and is used only if `readable` is
    // still false at the end.
    QString why = QStringLiteral("it is too short");
    qint32 format = 0;
    if (all.size() >= 4) {
        format = qFromBigEndian<qint32>(all.constData());
        const QByteArray rest = all.mid(4);
        why = QStringLiteral("its format is unknown");
        if (format == FormatPlain) {
            readable = MoxCredFile::readVariantList(rest, &list);
            why = QStringLiteral("its account list is damaged");
        } else if (format == FormatSealed) {
            if (!MoxLocalCrypto::isAvailable()) {
                why = QStringLiteral("it is encrypted and no key to decrypt it is available");
                // The warning box is modal, so loading does not return until the user has closed
                // it.
                QMessageBox::warning(nullptr, QObject::tr("Decryption Unavailable"),
                    QObject::tr("Your Discord account data is encrypted, but decryption is not available on this "
                                "computer. Your Discord account data will not be available."));
            } else {
                // The sealed box is stored as a length-prefixed byte array.
                QByteArray sealed;
                bool framed = false;
                if (rest.size() >= 4) {
                    const quint32 len = qFromBigEndian<quint32>(rest.constData());
                    // QDataStream writes 0xFFFFFFFF as the length of a null byte array. Otherwise
                    // the length must match what is left exactly: in a 104-byte file, 4 bytes are
                    // the format and 4 the length, so it must be 96. A cut-off file or trailing
                    // bytes fail here, before any decryption.
                    if (len != 0xFFFFFFFFu && quint64(len) == quint64(rest.size()) - 4) {
                        sealed = rest.mid(4);
                        framed = true;
                    }
                }
                QByteArray plain;
                // Bad framing and failed decryption end in the same message, since the user can do
                // equally little about either.
                if (framed && MoxLocalCrypto::decrypt(&plain, sealed)) {
                    readable = MoxCredFile::readVariantList(plain, &list);
                    why = QStringLiteral("its account list is damaged");
                } else {
                    why = QStringLiteral("it could not be decrypted");
                    QMessageBox::warning(nullptr, QObject::tr("Decryption Error"),
                        QObject::tr("There was an error while decrypting Discord authentication data. Your Discord "
                                    "account data is not available. This may be caused by copying your account data "
                                    "from one computer to another, software bugs, disk corruption, or tampering."));
                }
            }
        }
    }
    if (!readable)
        return unreadable(why);

    for (const QVariant& v : qAsConst(list)) {
        auto* account = new DisStoredAccount(parent);
        // An entry that is not a map converts to an empty one, so it still yields an account, with
        // its defaults and a state derived from its token.
        setAccountToVariantMap(account, v.toMap());
        accounts.append(account);
    }
    // A plain file is rewritten at once in encrypted form when a key is available, so the tokens
    // do not stay readable until the next change. If the plain list was empty, this call removes
    // the file instead.
    if (format == FormatPlain && MoxLocalCrypto::isAvailable())
        saveAccounts(accounts, state);
    return accounts;
}

// Returns true once the disk matches the list, including when an empty list needed no file. On
// failure, accounts in memory are left as they are.
bool DisManagerImpl::saveAccounts(const QVector<DisStoredAccount*>& accounts, AccountsFileState* state)
{
    const QString path = accountsSaveFilePath();
    if (state->unreadableOnDisk) {
        // The unreadable file may still hold accounts, so it is moved away first. If that fails
        // nothing is written and the flag stays set, so the next save tries again.
        if (!MoxCredFile::moveUnreadableAside(path, QStringLiteral("Discord accounts")))
            return false;
        state->unreadableOnDisk = false;
    }

    // No accounts is stored as no file, which loadAccounts reads back as an empty list.
    if (accounts.isEmpty()) {
        if (QFile::exists(path) && !QFile::remove(path)) {
            logWarning(
                QStringLiteral("Unable to save Discord accounts to %1: the file could not be removed").arg(path));
            return false;
        }
        return true;
    }

    // QSaveFile writes to a temporary file and replaces the real one in commit(). A return before
    // that leaves the previous accounts file as it was.
    QSaveFile file(path);
    if (!MoxCredFile::openOwnerOnly(&file)) {
        logWarning(QStringLiteral("Unable to save Discord accounts to %1: %2").arg(path, file.errorString()));
        return false;
    }

    QVariantList list;
    list.reserve(accounts.size());
    for (const DisStoredAccount* a : accounts)
        list.append(accountToVariantMap(a));

    QDataStream out(&file);
    out.setVersion(StreamVersion);
    if (MoxLocalCrypto::isAvailable()) {
        out << FormatSealed;
        QByteArray buffer;
        {
            // The inner stream lives in its own block so that it is finished with the buffer
            // before encrypt changes the buffer in place.
            QDataStream inner(&buffer, QIODevice::WriteOnly);
            inner.setVersion(StreamVersion);
            inner << list;
        }
        // The plain format is for computers without local crypto; a failed encryption does not
        // fall back to it.
        if (!MoxLocalCrypto::encrypt(&buffer))
            MoxLocalCrypto::exitWithCryptoFailure();
        // Streaming a byte array puts its 32-bit length in front, which is the framing
        // loadAccounts checks.
        out << buffer;
    } else {
        out << FormatPlain;
        out << list;
    }
    // The stream status is tested first: after a write error commit() is not called, so a partial
    // list cannot replace the old file.
    if (out.status() != QDataStream::Ok || !file.commit()) {
        logWarning(QStringLiteral("Unable to save Discord accounts to %1: %2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

// An empty address is accepted and means that none is cached. Any other must parse strictly, use
// an allowed scheme, carry no user name or password and name exactly the given host, ignoring
// case. An empty gatewayHost therefore refuses every non-empty address.
bool DisManagerImpl::isAcceptableCachedGatewayUrl(const QString& url, const QString& gatewayHost)
{
    if (url.isEmpty())
        return true;
    const QUrl parsed(url, QUrl::StrictMode);
    // Plain ws:// only towards the loopback fakes of the client's test seam.
    const bool secure = parsed.scheme() == QLatin1String("wss")
        || (parsed.scheme() == QLatin1String("ws") && DisClientTestSeam::loopbackGatewayAllowed());
    return parsed.isValid() && secure && parsed.userInfo().isEmpty() && !gatewayHost.isEmpty()
        && parsed.host().compare(gatewayHost, Qt::CaseInsensitive) == 0;
}

DisStoredAccountList::DisStoredAccountList(QObject* accountParent) : m_parent(accountParent)
{
}

void DisStoredAccountList::load()
{
    // Also fills m_fileState, which save() hands on. Saving without this step would overwrite an
    // unreadable file instead of moving it aside.
    m_accounts = DisManagerImpl::loadAccounts(m_parent, &m_fileState);
}

void DisStoredAccountList::save()
{
    // Counts attempts, so it goes up even when the write fails.
    ++m_saveCount;
    DisManagerImpl::saveAccounts(m_accounts, &m_fileState);
}

bool DisStoredAccountList::createAccountWithToken(const QString& token)
{
    // A token may be in the list once, but accounts without a token may be several. For a
    // duplicate, nothing is added or saved.
    if (!token.isEmpty()) {
        for (const DisStoredAccount* a : qAsConst(m_accounts)) {
            if (a->authToken == token)
                return false;
        }
    }
    auto* account = new DisStoredAccount(m_parent);
    account->authToken = token;
    account->authTokenState = token.isEmpty() ? DisAccountAuthTokenState_NoToken
                                              : DisAccountAuthTokenState_NotYetTested;
    m_accounts.append(account);
    save();
    return true;
}

bool DisStoredAccountList::removeAccount(DisStoredAccount* account)
{
    if (!account || !m_accounts.removeOne(account))
        return false;
    // Deleted from the event loop, so slots or callers still using the account in this call keep a
    // valid pointer. It is already out of the list when the save runs.
    account->deleteLater();
    save();
    return true;
}

bool DisStoredAccountList::setAutoConnect(DisStoredAccount* account, bool on)
{
    if (!account || account->autoConnect == on)
        return false;
    account->autoConnect = on;
    // Keeps at most one account connecting by itself, provided that held before. Turning B on
    // while A is on turns A off, signals both and saves once. Both flags are set before the first
    // signal, so a slot does not see two accounts on.
    for (DisStoredAccount* other : qAsConst(m_accounts)) {
        if (other != account && other->autoConnect) {
            other->autoConnect = false;
            emit account->userInfoChangedBySession();
            emit other->userInfoChangedBySession();
            save();
            return true;
        }
    }
    emit account->userInfoChangedBySession();
    save();
    return true;
}

// Takes the first in list order, which is also the order in the file, or null when none connects
// by itself.
DisStoredAccount* DisStoredAccountList::firstAutoConnectAccount() const
{
    for (DisStoredAccount* a : m_accounts) {
        if (a->autoConnect)
            return a;
    }
    return nullptr;
}

void DisStoredAccountList::authTokenRejected(const QString& token)
{
    bool changed = false;
    for (DisStoredAccount* a : qAsConst(m_accounts)) {
        // Accounts already marked are skipped, so repeated rejections of one token cause no more
        // signals or writes. The saved state lets the next start know of the rejection.
        if (a->authToken == token && a->authTokenState != DisAccountAuthTokenState_Rejected) {
            a->authTokenState = DisAccountAuthTokenState_Rejected;
            emit a->authTokenStateChanged();
            changed = true;
        }
    }
    if (changed)
        save();
}

void DisStoredAccountList::authTokenAcquiredUserInfo(const QString& token, const QString& userName,
    const QString& discriminator, const QString& avatarName, FlakeId userId)
{
    bool changed = false;
    for (DisStoredAccount* a : qAsConst(m_accounts)) {
        if (a->authToken != token)
            continue;
        // All four fields are set before the signal, so a slot sees the new user as a whole.
        // Unchanged data gives no signal and no write.
        if (a->userName != userName || a->discriminator != discriminator || a->avatarName != avatarName
            || a->userId != userId) {
            a->userName = userName;
            a->discriminator = discriminator;
            a->avatarName = avatarName;
            a->userId = userId;
            emit a->userInfoChangedBySession();
            changed = true;
        }
        // User information arrived with this token, so it counts as working, even if it was marked
        // rejected before.
        if (a->authTokenState != DisAccountAuthTokenState_Accepted) {
            a->authTokenState = DisAccountAuthTokenState_Accepted;
            emit a->authTokenStateChanged();
            changed = true;
        }
    }
    // One write after the loop covers changes to both the user data and the state.
    if (changed)
        save();
}

void DisStoredAccountList::authTokenAcquiredGatewayUrl(const QString& token, const QString& gatewayUrl,
    const QString& gatewayHost)
{
    // A reported address is stored and later handed back with the token, so
    // it must not be able to send the token to another host.
    if (!DisManagerImpl::isAcceptableCachedGatewayUrl(gatewayUrl, gatewayHost))
        return;
    // An empty address passes the check above, so reporting one clears the cached value. No signal
    // goes out for this field; it is just saved when it differs.
    bool changed = false;
    for (DisStoredAccount* a : qAsConst(m_accounts)) {
        if (a->authToken == token && a->cachedGatewayUrl != gatewayUrl) {
            a->cachedGatewayUrl = gatewayUrl;
            changed = true;
        }
    }
    if (changed)
        save();
}

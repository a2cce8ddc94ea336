#include "discord/ui/DisStoredAccount.h"

#include "core/EvLogCore.h"
#include "core/MoxDataPaths.h"
#include "core/gui/MoxLocalCrypto.h"
#include "discord/client/DisClientTestSeam.h"

#include <QtCore/QBuffer>
#include <QtCore/QDataStream>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSaveFile>
#include <QtCore/QUrl>
#include <QtCore/QtEndian>
#include <QtWidgets/QMessageBox>

namespace {

constexpr QDataStream::Version StreamVersion = QDataStream::Qt_5_6;
constexpr qint32 FormatPlain = 1;
constexpr qint32 FormatSealed = 2;

const QString KeyAuthToken = QStringLiteral("auth_token");
const QString KeyUserName = QStringLiteral("user_name");
const QString KeyDiscriminator = QStringLiteral("discriminator");
const QString KeyAvatarName = QStringLiteral("avatar_name");
const QString KeyUserId = QStringLiteral("user_id");
const QString KeyGatewayUrl = QStringLiteral("cached_gateway_url");
const QString KeyTokenState = QStringLiteral("auth_token_state");
const QString KeyAutoConnect = QStringLiteral("auto_connect");

// Reads the QDataStream (version 17, big-endian) form of plain variants.
// Qt's own reader reserves an announced count before reading, so a forged
// count aborts the process; this one checks every count against the bytes
// that are left.
class BoundedVariantReader {
public:
    explicit BoundedVariantReader(const QByteArray& bytes)
        : m_p(reinterpret_cast<const uchar*>(bytes.constData())), m_end(m_p + bytes.size())
    {
    }

    bool atEnd() const { return m_p == m_end; }

    bool readVariantList(QVariantList* out, int depth = 0)
    {
        quint32 count;
        if (depth > MaxDepth || !readU32(&count) || !countFits(count, MinVariantBytes))
            return false;
        out->reserve(int(count));
        for (quint32 i = 0; i < count; ++i) {
            QVariant v;
            if (!readVariant(&v, depth + 1))
                return false;
            out->append(v);
        }
        return true;
    }

    bool readVariantMap(QVariantMap* out, int depth)
    {
        quint32 count;
        if (depth > MaxDepth || !readU32(&count) || !countFits(count, 4 + MinVariantBytes))
            return false;
        for (quint32 i = 0; i < count; ++i) {
            QString key;
            QVariant v;
            if (!readString(&key) || !readVariant(&v, depth + 1))
                return false;
            // The writer puts the last value of a key first; keep the first one read.
            if (!out->contains(key))
                out->insert(key, v);
        }
        return true;
    }

    bool readVariantHash(QVariantHash* out, int depth)
    {
        QVariantMap map;
        if (!readVariantMap(&map, depth))
            return false;
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            out->insert(it.key(), it.value());
        return true;
    }

private:
    static constexpr int MaxDepth = 32;
    static constexpr quint32 MinVariantBytes = 5; // type id and null flag

    size_t left() const { return size_t(m_end - m_p); }
    bool countFits(quint32 count, quint32 minBytesEach) const { return quint64(count) * minBytesEach <= left(); }

    bool readBytes(const uchar** p, size_t n)
    {
        if (n > left())
            return false;
        *p = m_p;
        m_p += n;
        return true;
    }
    template <typename T> bool readBig(T* out)
    {
        const uchar* p;
        if (!readBytes(&p, sizeof(T)))
            return false;
        *out = qFromBigEndian<T>(p);
        return true;
    }
    bool readU32(quint32* out) { return readBig(out); }
    // A big-endian number of type T stored in the variant as V.
    template <typename T, typename V = T> bool readNumber(QVariant* out)
    {
        T v;
        if (!readBig(&v))
            return false;
        *out = QVariant(V(v));
        return true;
    }

    bool readString(QString* out)
    {
        quint32 len;
        if (!readU32(&len))
            return false;
        if (len == 0xFFFFFFFFu) {
            *out = QString();
            return true;
        }
        const uchar* p;
        if ((len & 1) || !readBytes(&p, len))
            return false;
        QString s(int(len / 2), Qt::Uninitialized);
        for (quint32 i = 0; i < len / 2; ++i)
            s[int(i)] = QChar(qFromBigEndian<quint16>(p + 2 * i));
        *out = s;
        return true;
    }

    bool readByteArray(QByteArray* out)
    {
        quint32 len;
        if (!readU32(&len))
            return false;
        if (len == 0xFFFFFFFFu) {
            *out = QByteArray();
            return true;
        }
        const uchar* p;
        if (!readBytes(&p, len))
            return false;
        *out = QByteArray(reinterpret_cast<const char*>(p), int(len));
        return true;
    }

    bool readVariant(QVariant* out, int depth)
    {
        quint32 type;
        qint8 isNull;
        if (!readU32(&type) || !readBig(&isNull))
            return false;
        switch (type) {
        case QMetaType::UnknownType:
            *out = QVariant();
            return true;
        case QMetaType::Bool: {
            qint8 b;
            if (!readBig(&b))
                return false;
            *out = QVariant(b != 0);
            return true;
        }
        case QMetaType::Int:
            return readNumber<qint32>(out);
        case QMetaType::UInt:
            return readNumber<quint32>(out);
        case QMetaType::LongLong:
            return readNumber<qint64, qlonglong>(out);
        case QMetaType::ULongLong:
            return readNumber<quint64, qulonglong>(out);
        case QMetaType::Double: {
            quint64 bits;
            if (!readBig(&bits))
                return false;
            double d;
            memcpy(&d, &bits, sizeof d);
            *out = QVariant(d);
            return true;
        }
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::QChar: {
            quint16 v;
            if (!readBig(&v))
                return false;
            if (type == QMetaType::QChar)
                *out = QVariant(QChar(v));
            else
                *out = type == QMetaType::Short ? QVariant::fromValue(short(v)) : QVariant::fromValue(ushort(v));
            return true;
        }
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::UChar:
            return readNumber<quint8, int>(out);
        case QMetaType::QString: {
            QString s;
            if (!readString(&s))
                return false;
            *out = QVariant(s);
            return true;
        }
        case QMetaType::QByteArray: {
            QByteArray b;
            if (!readByteArray(&b))
                return false;
            *out = QVariant(b);
            return true;
        }
        case QMetaType::QStringList: {
            quint32 count;
            if (!readU32(&count) || !countFits(count, 4))
                return false;
            QStringList list;
            for (quint32 i = 0; i < count; ++i) {
                QString s;
                if (!readString(&s))
                    return false;
                list.append(s);
            }
            *out = QVariant(list);
            return true;
        }
        case QMetaType::QVariantList: {
            QVariantList list;
            if (!readVariantList(&list, depth))
                return false;
            *out = QVariant(list);
            return true;
        }
        case QMetaType::QVariantMap: {
            QVariantMap map;
            if (!readVariantMap(&map, depth))
                return false;
            *out = QVariant(map);
            return true;
        }
        case QMetaType::QVariantHash: {
            QVariantHash hash;
            if (!readVariantHash(&hash, depth))
                return false;
            *out = QVariant(hash);
            return true;
        }
        default:
            return false;
        }
    }

    const uchar* m_p;
    const uchar* const m_end;
};

void logWarning(const QString& text)
{
    EvLogGlobal::addLogEvent(EvLog::Application, EvLog::Warn, text);
}

// Moves an unreadable file out of the way so that the next save does not
// replace it. False when it is still in the way.
bool moveUnreadableAside(const QString& path)
{
    if (!QFile::exists(path))
        return true;
    const QString aside = MoxDataPaths::moveUnreadableAside(path);
    if (aside.isEmpty()) {
        logWarning(QStringLiteral("Unable to save Discord accounts to %1: the unreadable file could not be moved aside")
                       .arg(path));
        return false;
    }
    logWarning(QStringLiteral("The Discord accounts file could not be read; it was kept as %1").arg(aside));
    return true;
}

}

QString DisManagerImpl::accountsSaveFilePath()
{
    return MoxDataPaths::appDataPathCreated() + QDir::separator() + QStringLiteral("moxtrel_accounts.bin");
}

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

    int state = -1;
    if ((it = map.constFind(KeyTokenState)) != map.cend())
        state = it->toInt();
    if (state < 0 || state > 3)
        state = a->authToken.isEmpty() ? DisAccountAuthTokenState_NoToken : DisAccountAuthTokenState_NotYetTested;
    a->authTokenState = DisAccountAuthTokenState(state);
}

bool DisManagerImpl::readAccountList(const QByteArray& bytes, QVariantList* out)
{
    BoundedVariantReader reader(bytes);
    QVariantList list;
    if (!reader.readVariantList(&list) || !reader.atEnd())
        return false;
    *out = list;
    return true;
}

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
    if (!file.open(QIODevice::ReadOnly))
        return unreadable(file.errorString());
    const QByteArray all = file.readAll();
    file.close();

    QVariantList list;
    bool readable = false;
    QString why = QStringLiteral("it is too short");
    qint32 format = 0;
    if (all.size() >= 4) {
        format = qFromBigEndian<qint32>(all.constData());
        const QByteArray rest = all.mid(4);
        why = QStringLiteral("its format is unknown");
        if (format == FormatPlain) {
            readable = readAccountList(rest, &list);
            why = QStringLiteral("its account list is damaged");
        } else if (format == FormatSealed) {
            if (!MoxLocalCrypto::isAvailable()) {
                why = QStringLiteral("it is encrypted and no key to decrypt it is available");
                QMessageBox::warning(nullptr, QObject::tr("Decryption Unavailable"),
                    QObject::tr("Your Discord account data is encrypted, but decryption is not available on this "
                                "computer. Your Discord account data will not be available."));
            } else {
                // The sealed box is stored as a length-prefixed byte array.
                QByteArray sealed;
                bool framed = false;
                if (rest.size() >= 4) {
                    const quint32 len = qFromBigEndian<quint32>(rest.constData());
                    if (len != 0xFFFFFFFFu && quint64(len) == quint64(rest.size()) - 4) {
                        sealed = rest.mid(4);
                        framed = true;
                    }
                }
                QByteArray plain;
                if (framed && MoxLocalCrypto::decrypt(&plain, sealed)) {
                    readable = readAccountList(plain, &list);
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
        setAccountToVariantMap(account, v.toMap());
        accounts.append(account);
    }
    if (format == FormatPlain && MoxLocalCrypto::isAvailable())
        saveAccounts(accounts, state);
    return accounts;
}

bool DisManagerImpl::saveAccounts(const QVector<DisStoredAccount*>& accounts, AccountsFileState* state)
{
    const QString path = accountsSaveFilePath();
    if (state->unreadableOnDisk) {
        if (!moveUnreadableAside(path))
            return false;
        state->unreadableOnDisk = false;
    }

    if (accounts.isEmpty()) {
        if (QFile::exists(path) && !QFile::remove(path)) {
            logWarning(QStringLiteral("Unable to save Discord accounts to %1: the file could not be removed").arg(path));
            return false;
        }
        return true;
    }

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        logWarning(QStringLiteral("Unable to save Discord accounts to %1: %2").arg(path, file.errorString()));
        return false;
    }
    // Before the first byte: a new file would otherwise take the umask's mode.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        logWarning(QStringLiteral("Unable to save Discord accounts to %1: %2").arg(path, file.errorString()));
        file.cancelWriting();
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
            QDataStream inner(&buffer, QIODevice::WriteOnly);
            inner.setVersion(StreamVersion);
            inner << list;
        }
        if (!MoxLocalCrypto::encrypt(&buffer))
            MoxLocalCrypto::exitWithCryptoFailure();
        out << buffer;
    } else {
        out << FormatPlain;
        out << list;
    }
    if (out.status() != QDataStream::Ok || !file.commit()) {
        logWarning(QStringLiteral("Unable to save Discord accounts to %1: %2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

bool DisManagerImpl::isAcceptableCachedGatewayUrl(const QString& url, const QString& gatewayHost)
{
    if (url.isEmpty())
        return true;
    const QUrl parsed(url, QUrl::StrictMode);
    // Plain ws:// only towards the loopback fakes of the client's test seam.
    const bool secure = parsed.scheme() == QLatin1String("wss")
        || (parsed.scheme() == QLatin1String("ws") && DisClientTestSeam::loopbackGatewayAllowed());
    return parsed.isValid() && secure && parsed.userInfo().isEmpty()
        && !gatewayHost.isEmpty() && parsed.host().compare(gatewayHost, Qt::CaseInsensitive) == 0;
}

DisStoredAccountList::DisStoredAccountList(QObject* accountParent) : m_parent(accountParent) {}

void DisStoredAccountList::load()
{
    m_accounts = DisManagerImpl::loadAccounts(m_parent, &m_fileState);
}

void DisStoredAccountList::save()
{
    ++m_saveCount;
    DisManagerImpl::saveAccounts(m_accounts, &m_fileState);
}

bool DisStoredAccountList::createAccountWithToken(const QString& token)
{
    if (!token.isEmpty()) {
        for (const DisStoredAccount* a : qAsConst(m_accounts)) {
            if (a->authToken == token)
                return false;
        }
    }
    auto* account = new DisStoredAccount(m_parent);
    account->authToken = token;
    account->authTokenState = token.isEmpty() ? DisAccountAuthTokenState_NoToken : DisAccountAuthTokenState_NotYetTested;
    m_accounts.append(account);
    save();
    return true;
}

bool DisStoredAccountList::removeAccount(DisStoredAccount* account)
{
    if (!account || !m_accounts.removeOne(account))
        return false;
    account->deleteLater();
    save();
    return true;
}

bool DisStoredAccountList::setAutoConnect(DisStoredAccount* account, bool on)
{
    if (!account || account->autoConnect == on)
        return false;
    account->autoConnect = on;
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
        if (a->userName != userName || a->discriminator != discriminator || a->avatarName != avatarName
            || a->userId != userId) {
            a->userName = userName;
            a->discriminator = discriminator;
            a->avatarName = avatarName;
            a->userId = userId;
            emit a->userInfoChangedBySession();
            changed = true;
        }
        if (a->authTokenState != DisAccountAuthTokenState_Accepted) {
            a->authTokenState = DisAccountAuthTokenState_Accepted;
            emit a->authTokenStateChanged();
            changed = true;
        }
    }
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

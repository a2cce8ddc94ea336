/*
 * Seals byte arrays with libsodium's secret box under one key that lives in the Secret Service.
 * init() fetches that key, or creates it on first use, into g_key; the encrypt and decrypt
 * overloads read it from there and deinit() releases it. When no key can be had, g_key stays null,
 * sealing and opening return false, and the data folder is restricted to its owner instead. g_key
 * has no lock, so init() and deinit() must not overlap with the other calls.
 */
#include "core/MoxLocalCrypto.h"
#include "core/EvLogCore.h"
#include "core/MoxDataPaths.h"
#include "core/MoxEvLog.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QTimer>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <cstdlib>
#include <sodium.h>

#if __has_include(<qt5keychain/keychain.h>)
#include <qt5keychain/keychain.h>
#define MOX_HAVE_KEYCHAIN 1
#endif

namespace MoxLocalCryptoImpl {

constexpr size_t KeyBytes = crypto_secretbox_KEYBYTES;
static_assert(KeyBytes == 32, "secret box keys are 32 bytes");

// The key, in guarded memory; null when sealing is unavailable.
unsigned char* g_key = nullptr;
bool g_toldUnencrypted = false;

// These two strings locate the stored key. If either changes, the lookup finds no entry, a new key
// is created, and data sealed under the old one no longer opens.
const char* const KeychainService = "Moxtrel";
const char* const KeychainKey = "credentials-key";
// The user may have to unlock the keyring first.
constexpr int KeychainWaitMsecs = 120000;

#ifdef MOX_HAVE_KEYCHAIN
// Runs a keychain job to its end in a local event loop; `onSuccess` sees the
// finished job before it is deleted.
template <typename J, typename F>
static QKeychain::Error runJob(J* job, F&& onSuccess)
{
    job->setAutoDelete(false);
    // With the fallback off, a job without a keychain backend fails instead of keeping the key in
    // plain settings.
    job->setInsecureFallback(false);
    bool done = false;
    QEventLoop loop;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
        done = true;
        loop.quit();
    });
    // The loop is the timer's context, so a job that finishes early takes the pending timeout away
    // with the loop.
    QTimer::singleShot(KeychainWaitMsecs, &loop, &QEventLoop::quit);
    job->start();
    // quit() has no effect on a loop that is not running yet, so a job that finished inside
    // start() would otherwise wait out the whole timeout.
    if (!done)
        loop.exec();
    if (!done) {
        // Still waiting on the service: let the job clean up after itself.
        job->setAutoDelete(true);
        // Must differ from EntryNotFound, which would make loadOrCreateKey write a new key over
        // one that is merely locked.
        return QKeychain::OtherError;
    }
    const QKeychain::Error error = job->error();
    if (error == QKeychain::NoError)
        onSuccess(job);
    delete job;
    return error;
}

// Reads our key from the Secret Service, creating it there on first use.
static bool loadOrCreateKey(unsigned char* key)
{
    const QString service = QString::fromLatin1(KeychainService);
    auto* read = new QKeychain::ReadPasswordJob(service);
    read->setKey(QString::fromLatin1(KeychainKey));
    QByteArray stored;
    const QKeychain::Error error = runJob(read, [&](QKeychain::ReadPasswordJob* job) { stored = job->binaryData(); });
    if (error == QKeychain::NoError) {
        // An entry of the wrong length is reported and left in place; it is not replaced by a new
        // key.
        const bool ok = size_t(stored.size()) == KeyBytes;
        if (ok)
            memcpy(key, stored.constData(), KeyBytes);
        else
            EvLogGlobal::addLogEvent(EvLog::Application, EvLog::Error,
                QStringLiteral("The credentials key in the Secret Service is malformed; credentials are not sealed"));
        sodium_memzero(stored.data(), size_t(stored.size()));
        return ok;
    }
    if (error != QKeychain::EntryNotFound)
        return false;

    randombytes_buf(key, KeyBytes);
    auto* write = new QKeychain::WritePasswordJob(service);
    write->setKey(QString::fromLatin1(KeychainKey));
    QByteArray fresh(reinterpret_cast<const char*>(key), int(KeyBytes));
    write->setBinaryData(fresh);
    sodium_memzero(fresh.data(), size_t(fresh.size()));
    // A new key counts only once it is stored. Data sealed under an unsaved key could not be
    // opened in the next run.
    return runJob(write, [](QKeychain::WritePasswordJob*) {}) == QKeychain::NoError;
}
#else
static bool loadOrCreateKey(unsigned char*)
{
    return false;
}
#endif

// Tightens the folder on each call but gives the notice once per run, because init() may be tried
// again after a failure.
static void protectUnsealedStorage()
{
    const QString dir = MoxDataPaths::appDataPathCreated();
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (g_toldUnencrypted)
        return;
    g_toldUnencrypted = true;
    const auto tell = [] {
        EvLogGlobal::addLogEvent(EvLog::Application, EvLog::Warn,
            QStringLiteral("No Secret Service is available: account credentials are stored unencrypted, "
                           "readable only by this user"));
    };
    // The hook starts before the event log does; say it once the log runs.
    if (MoxEvLog::logFileName().isEmpty() && QCoreApplication::instance())
        QMetaObject::invokeMethod(QCoreApplication::instance(), tell, Qt::QueuedConnection);
    else
        tell();
}

}

void MoxLocalCrypto::init()
{
    using namespace MoxLocalCryptoImpl;
    if (g_key)
        return;
    // sodium_init() returns 1 when the library is already initialised, so only a negative result
    // is a failure.
    if (sodium_init() < 0) {
        protectUnsealedStorage();
        return;
    }
    auto* key = static_cast<unsigned char*>(sodium_malloc(KeyBytes));
    if (key && loadOrCreateKey(key)) {
        g_key = key;
        return;
    }
    if (key)
        sodium_free(key);
    protectUnsealedStorage();
}

void MoxLocalCrypto::deinit()
{
    using namespace MoxLocalCryptoImpl;
    // sodium_free() wipes the memory before releasing it. With the pointer null again, a later
    // init() can load the key anew.
    if (g_key)
        sodium_free(g_key);
    g_key = nullptr;
}

bool MoxLocalCrypto::isAvailable()
{
    return MoxLocalCryptoImpl::g_key != nullptr;
}

// The result is laid out as nonce (24 bytes), authentication tag (16), then ciphertext, so 100
// bytes become 140 and empty input becomes 40. `out` is assigned only on success.
bool MoxLocalCrypto::encrypt(QByteArray* out, const QByteArray& in)
{
    using namespace MoxLocalCryptoImpl;
    if (!g_key)
        return false;
    QByteArray sealed(int(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) + in.size(), Qt::Uninitialized);
    auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
    // Each message needs its own nonce under the same key; it is stored in front because decrypt()
    // needs it back.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    if (crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(in.constData()),
            quint64(in.size()), nonce, g_key) != 0)
        return false;
    *out = sealed;
    return true;
}

bool MoxLocalCrypto::decrypt(QByteArray* out, const QByteArray& in)
{
    using namespace MoxLocalCryptoImpl;
    // The length check also keeps the unsigned subtractions below from wrapping. For 140 bytes,
    // boxLength is 116 and the plain text 100.
    if (!g_key || size_t(in.size()) < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return false;
    const auto* nonce = reinterpret_cast<const unsigned char*>(in.constData());
    const size_t boxLength = size_t(in.size()) - crypto_secretbox_NONCEBYTES;
    QByteArray plain(int(boxLength - crypto_secretbox_MACBYTES), Qt::Uninitialized);
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), nonce + crypto_secretbox_NONCEBYTES,
            boxLength, nonce, g_key) != 0)
        return false;
    *out = plain;
    return true;
}

bool MoxLocalCrypto::encrypt(QByteArray* data)
{
    // Input and output may be the same array, because the result is built in a separate buffer and
    // assigned last.
    return encrypt(data, *data);
}

bool MoxLocalCrypto::decrypt(QByteArray* data)
{
    return decrypt(data, *data);
}

bool MoxLocalCrypto::restrictFileToOwner(const QString& filePath)
{
    return QFile::setPermissions(filePath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void MoxLocalCrypto::exitWithCryptoFailure()
{
    exitWithFatalError(QCoreApplication::translate("Mox_Local_Crypto",
        "Encryption operation failed unexpectedly. It's not safe to continue."));
}

// Does not return. Closing the box or pressing Escape counts as Quit, and std::exit() skips the
// destructors of objects still on the callers' stacks.
void MoxLocalCrypto::exitWithFatalError(const QString& text)
{
    QMessageBox box(QMessageBox::Critical, QCoreApplication::translate("Mox_Local_Crypto", "Moxtrel - Credentials Error"),
        text, QMessageBox::NoButton, nullptr);
    QPushButton* quit = box.addButton(QCoreApplication::translate("Mox_Local_Crypto", "Quit"), QMessageBox::AcceptRole);
    box.setDefaultButton(quit);
    box.setEscapeButton(quit);
    box.exec();
    std::exit(1);
}

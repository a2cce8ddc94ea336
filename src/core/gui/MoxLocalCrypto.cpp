/*
 * Seals and opens byte arrays with a secret-box key kept in the desktop's Secret Service. init
 * first installs the sealing hooks, then fetches the key, or creates it on first use, under one
 * time limit shared by the keychain jobs. g_key is set only when that succeeds, and encrypt,
 * decrypt and isAvailable all test it. When no key can be had, the data folder is restricted to
 * its owner and a warning is logged once. deinit removes the hooks and frees the key.
 */
#include "core/gui/MoxLocalCrypto.h"
#include "core/EvLogCore.h"
#include "core/MoxCredSeal.h"
#include "core/MoxDataPaths.h"
#include "core/MoxEvLog.h"

#include <cstdlib>
#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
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

const char* const KeychainService = "Moxtrel";
const char* const KeychainKey = "credentials-key";
// A service that answers does so within milliseconds; past this the user is
// told what start-up waits for.
int g_noticeAfterMsecs = 1500;
// Long enough to type the keyring's password when it asks to be unlocked.
int g_waitLimitMsecs = 120000;

// Call it before init: the limit is read when a KeyringWait is constructed, so a wait already
// under way keeps its old deadline.
void setWaitTimes(int noticeAfterMsecs, int limitMsecs)
{
    g_noticeAfterMsecs = noticeAfterMsecs;
    g_waitLimitMsecs = limitMsecs;
}

// Without a session bus address there is no desktop Secret Service. Asking
// anyway would make D-Bus autolaunch a private bus, which activates a keyring
// daemon that prompts for a new keyring's password and holds start-up.
static bool sessionBusPresent()
{
    return !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
}

#ifdef MOX_HAVE_KEYCHAIN
// After TimedOut and UserStopped the job may still be running, so its result must not be read.
enum class WaitEnd { Finished, TimedOut, UserStopped };

// One bounded wait for the Secret Service, shared by the jobs of one init.
class KeyringWait {
public:
    // The deadline runs from construction, not from each job: if reading takes 100 of 120 seconds,
    // writing has 20 left.
    KeyringWait() : m_deadline(g_waitLimitMsecs) { m_clock.start(); }
    // The notice outlives a single run, so a second job goes on with the same box; it closes when
    // the whole wait ends.
    ~KeyringWait() { delete m_notice; }

    // Runs `job` to its end in a local event loop.
    WaitEnd run(QKeychain::Job* job)
    {
        bool done = false;
        QEventLoop loop;
        // The loop is the context object, so the connection ends when run returns. A job that
        // finishes later then cannot reach these captured locals.
        QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
            done = true;
            loop.quit();
        });
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &loop, [&] {
            m_end = WaitEnd::TimedOut;
            loop.quit();
        });
        QTimer noticeTimer;
        noticeTimer.setSingleShot(true);
        QObject::connect(&noticeTimer, &QTimer::timeout, &loop, [&] { showNotice(&loop); });
        // A notice left open by the previous job was wired to that job's loop, which is gone; wire
        // it to this one.
        if (m_notice)
            connectNotice(&loop);

        job->start();
        // A job may finish inside start(). Its quit() would then come before exec(), and the loop
        // would sit there until the limit.
        if (!done) {
            limit.start(int(qMax<qint64>(0, m_deadline.remainingTime())));
            // Counted from the start of the whole wait: if the first job took 1000 ms, the notice
            // for the second comes after another 500.
            if (!m_notice)
                noticeTimer.start(int(qMax<qint64>(0, g_noticeAfterMsecs - m_clock.elapsed())));
            loop.exec();
        }
        if (!done && m_end == WaitEnd::Finished)
            m_end = WaitEnd::TimedOut; // the loop could not run
        return done ? WaitEnd::Finished : m_end;
    }

private:
    void showNotice(QEventLoop* loop)
    {
        // Without a QApplication no box can be shown, and the wait goes on silently up to its
        // limit.
        if (m_notice || !qobject_cast<QApplication*>(QCoreApplication::instance()))
            return;
        auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Moxtrel"),
            QCoreApplication::translate("Mox_Local_Crypto", "Waiting for the desktop keyring\u2026"),
            QMessageBox::NoButton, nullptr);
        // The seconds are rounded up, so a limit of 1500 ms reads as 2 and 120000 as 120.
        box->setInformativeText(QCoreApplication::translate("Mox_Local_Crypto",
            "Moxtrel keeps the key to your saved account credentials in the desktop's keyring (Secret "
            "Service), which has not answered yet. If the keyring asks for its password, unlock it.\n\n"
            "Without an answer Moxtrel starts after %1 seconds and stores account credentials "
            "unencrypted, readable only by you.")
                                    .arg((g_waitLimitMsecs + 999) / 1000));
        QPushButton* goOn = box->addButton(QCoreApplication::translate("Mox_Local_Crypto", "Continue Without Keyring"),
            QMessageBox::RejectRole);
        box->setEscapeButton(goOn);
        // The box must not block, since the loop in run has to go on receiving the job's answer.
        box->setModal(false);
        // Leave the focus with the keyring's own password prompt.
        box->setAttribute(Qt::WA_ShowWithoutActivating);
        m_notice = box;
        connectNotice(loop);
        box->show();
    }

    void connectNotice(QEventLoop* loop)
    {
        // The signal comes for the button and for closing the box alike, so both count as the
        // user's choice to stop waiting.
        QObject::connect(m_notice, &QDialog::finished, loop, [this, loop] {
            m_end = WaitEnd::UserStopped;
            loop->quit();
        });
    }

    QDeadlineTimer m_deadline;
    QElapsedTimer m_clock;
    // Becomes null by itself if the box is destroyed elsewhere, which keeps the tests and the
    // delete valid.
    QPointer<QMessageBox> m_notice;
    WaitEnd m_end = WaitEnd::Finished;
};

// Runs a keychain job within the wait; `onSuccess` sees the finished job
// before it is deleted. `why` tells what went wrong otherwise.
template <typename J, typename F>
static QKeychain::Error runJob(KeyringWait& wait, J* job, F&& onSuccess, QString* why)
{
    // The job must survive its finished signal, because its error and data are read after the loop
    // has ended.
    job->setAutoDelete(false);
    // With no keyring the job must fail, not fall back to keeping the key in plain text.
    job->setInsecureFallback(false);
    const WaitEnd end = wait.run(job);
    if (end != WaitEnd::Finished) {
        // Still waiting on the service: let the job clean up after itself.
        job->setAutoDelete(true);
        *why = end == WaitEnd::UserStopped
            ? QStringLiteral("Stopped waiting for the Secret Service")
            : QStringLiteral("The Secret Service did not answer within %1 seconds").arg(g_waitLimitMsecs / 1000);
        // Any error but EntryNotFound will do here: that one would make loadOrCreateKey write a
        // new key although the old one was merely not read.
        return QKeychain::OtherError;
    }
    const QKeychain::Error error = job->error();
    if (error == QKeychain::NoError)
        onSuccess(job);
    else
        *why = QStringLiteral("No Secret Service is available (%1)").arg(job->errorString());
    // The job's data goes with it, so onSuccess has to copy whatever it needs.
    delete job;
    return error;
}

// Reads our key from the Secret Service, creating it there on first use.
static bool loadOrCreateKey(unsigned char* key, QString* why)
{
    KeyringWait wait;
    const QString service = QString::fromLatin1(KeychainService);
    auto* read = new QKeychain::ReadPasswordJob(service);
    read->setKey(QString::fromLatin1(KeychainKey));
    QByteArray stored;
    const QKeychain::Error error = runJob(
        wait, read, [&](QKeychain::ReadPasswordJob* job) { stored = job->binaryData(); }, why);
    if (error == QKeychain::NoError) {
        // A key of the wrong length is refused and left in place, not replaced.
        const bool ok = size_t(stored.size()) == KeyBytes;
        if (ok)
            memcpy(key, stored.constData(), KeyBytes);
        else
            *why = QStringLiteral("The credentials key in the Secret Service is malformed");
        // Wipes this buffer once the key has been copied to guarded memory; sodium_memzero is not
        // optimised away as a plain memset may be.
        sodium_memzero(stored.data(), size_t(stored.size()));
        return ok;
    }
    // Only a definite "no such entry" may lead to a new key. After a refused or failed read,
    // writing one could replace the existing key and make all data sealed with it unreadable.
    if (error != QKeychain::EntryNotFound)
        return false;

    randombytes_buf(key, KeyBytes);
    auto* write = new QKeychain::WritePasswordJob(service);
    write->setKey(QString::fromLatin1(KeychainKey));
    write->setBinaryData(QByteArray(reinterpret_cast<const char*>(key), int(KeyBytes)));
    // The new key counts only once it is stored; otherwise data sealed with it could not be opened
    // after a restart.
    return runJob(
               wait, write, [](QKeychain::WritePasswordJob*) {}, why)
        == QKeychain::NoError;
}
#else
// In a build without the keychain header init ends in unencrypted storage, with this as the
// reason.
static bool loadOrCreateKey(unsigned char*, QString* why)
{
    *why = QStringLiteral("Built without Secret Service support");
    return false;
}
#endif

static void protectUnsealedStorage(const QString& why)
{
    const QString dir = MoxDataPaths::appDataPathCreated();
    // Done on each call, while the warning below is given once per process. The execute bit is
    // what lets the owner enter the folder.
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (g_toldUnencrypted)
        return;
    g_toldUnencrypted = true;
    const QString text = why
        + QStringLiteral(": account credentials are stored unencrypted, readable only by this user");
    // Holds the text by value because a queued call runs after this function has returned.
    const auto tell = [text] { EvLogGlobal::addLogEvent(EvLog::Application, EvLog::Warn, text); };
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
    // The widget-free layers seal through the core base's hook.
    MoxCredSeal::Sealer sealer;
    // The hooks are installed before there is a key. They look at g_key when called, so they
    // report unavailable until init has succeeded.
    sealer.available = &MoxLocalCrypto::isAvailable;
    sealer.seal = [](QByteArray* data) { return MoxLocalCrypto::encrypt(data); };
    sealer.open = [](QByteArray* data) { return MoxLocalCrypto::decrypt(data); };
    sealer.cryptoFailureExit = [] { MoxLocalCrypto::exitWithCryptoFailure(); };
    MoxCredSeal::install(sealer);
    // A repeated init keeps the key it has and does not ask the keyring again.
    if (g_key)
        return;
    if (!sessionBusPresent()) {
        protectUnsealedStorage(QStringLiteral("No desktop session bus, so no Secret Service"));
        return;
    }
    if (sodium_init() < 0) {
        protectUnsealedStorage(QStringLiteral("The crypto library could not start"));
        return;
    }
    // Stays as the reason when sodium_malloc gives null and loadOrCreateKey is not called.
    QString why = QStringLiteral("The credentials key could not be kept");
    auto* key = static_cast<unsigned char*>(sodium_malloc(KeyBytes));
    if (key && loadOrCreateKey(key, &why)) {
        g_key = key;
        return;
    }
    // sodium_free also wipes the memory, including a generated key that could not be stored.
    if (key)
        sodium_free(key);
    protectUnsealedStorage(why);
}

void MoxLocalCrypto::deinit()
{
    using namespace MoxLocalCryptoImpl;
    // The hooks go first, so that nobody seals through them once the key is freed.
    MoxCredSeal::clear();
    if (g_key)
        sodium_free(g_key);
    // The null makes a second deinit skip the free and lets a later init load the key again.
    g_key = nullptr;
}

bool MoxLocalCrypto::isAvailable()
{
    return MoxLocalCryptoImpl::g_key != nullptr;
}

bool MoxLocalCrypto::encrypt(QByteArray* out, const QByteArray& in)
{
    using namespace MoxLocalCryptoImpl;
    if (!g_key)
        return false;
    // The layout is nonce, then authentication tag, then ciphertext: 24 + 16 bytes more than the
    // input, so 10 bytes become 50.
    QByteArray sealed(int(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) + in.size(), Qt::Uninitialized);
    auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
    // A nonce must not repeat under the same key, so each call draws a new random one and stores
    // it in front for decrypt.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    if (crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
            reinterpret_cast<const unsigned char*>(in.constData()), quint64(in.size()), nonce, g_key)
        != 0)
        return false;
    *out = sealed;
    return true;
}

bool MoxLocalCrypto::decrypt(QByteArray* out, const QByteArray& in)
{
    using namespace MoxLocalCryptoImpl;
    // Even an empty input seals to 40 bytes. Anything shorter would make the unsigned subtractions
    // below wrap around.
    if (!g_key || size_t(in.size()) < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return false;
    const auto* nonce = reinterpret_cast<const unsigned char*>(in.constData());
    // For 50 sealed bytes the box is 26 long and the plain text 10.
    const size_t boxLength = size_t(in.size()) - crypto_secretbox_NONCEBYTES;
    QByteArray plain(int(boxLength - crypto_secretbox_MACBYTES), Qt::Uninitialized);
    // Fails when the data was altered or sealed with another key; out is then left untouched.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), nonce + crypto_secretbox_NONCEBYTES,
            boxLength, nonce, g_key)
        != 0)
        return false;
    *out = plain;
    return true;
}

bool MoxLocalCrypto::encrypt(QByteArray* data)
{
    // One array can serve as input and output because out is assigned only after the input has
    // been fully read.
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

// Does not return, and needs a QApplication for its box. Closing the box counts as Quit, so there
// is no way to carry on.
void MoxLocalCrypto::exitWithFatalError(const QString& text)
{
    QMessageBox box(QMessageBox::Critical,
        QCoreApplication::translate("Mox_Local_Crypto", "Moxtrel - Credentials Error"), text, QMessageBox::NoButton,
        nullptr);
    QPushButton* quit = box.addButton(QCoreApplication::translate("Mox_Local_Crypto", "Quit"), QMessageBox::AcceptRole);
    box.setDefaultButton(quit);
    box.setEscapeButton(quit);
    box.exec();
    // Static objects are still destroyed, but the locals of the calling functions are not.
    std::exit(1);
}

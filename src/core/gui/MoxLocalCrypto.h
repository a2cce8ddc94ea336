#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

// Sealing of stored account credentials. The bytes are sealed with a secret
// box under a random key that lives in the desktop's Secret Service. Without
// a Secret Service nothing is sealed and credential files are kept readable by
// their owner only.
namespace MoxLocalCrypto {
// Looks up (or creates) the key; called once at start, on the GUI thread.
// Without a session bus in the environment no Secret Service is asked (and no
// bus is launched). A slow service gets a notice after a moment that tells the
// user why start-up waits and lets them go on without it; the wait is bounded.
void init();
void deinit();
// True when the Secret Service answered and holds our key.
bool isAvailable();

// False (and `out` untouched) when not available or the box does not open.
bool encrypt(QByteArray* out, const QByteArray& in);
bool decrypt(QByteArray* out, const QByteArray& in);
bool encrypt(QByteArray* data);
bool decrypt(QByteArray* data);

// Owner read/write only; for files that may hold credentials.
bool restrictFileToOwner(const QString& filePath);

[[noreturn]] void exitWithCryptoFailure();
[[noreturn]] void exitWithFatalError(const QString& text);
}

namespace MoxLocalCryptoImpl {
// Defaults: notice after 1500 ms, give up after 120000 ms (time to type the
// keyring's password). Tests shorten them.
void setWaitTimes(int noticeAfterMsecs, int limitMsecs);
}

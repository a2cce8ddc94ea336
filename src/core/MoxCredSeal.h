#pragma once

#include <QtCore/QByteArray>

// Sealing of stored credentials for the widget-free layers. The sealing
// itself lives in core/gui (MoxLocalCrypto), which fills this hook when it
// starts and clears it when it stops; unfilled, nothing is sealed.
namespace MoxCredSeal {

struct Sealer {
    bool (*available)() = nullptr;
    // In place; false leaves the bytes as they were.
    bool (*seal)(QByteArray* data) = nullptr;
    bool (*open)(QByteArray* data) = nullptr;
    // Ends the process after a seal failed.
    void (*cryptoFailureExit)() = nullptr;
};

void install(const Sealer& sealer);
void clear();

bool available();
bool seal(QByteArray* data);
bool open(QByteArray* data);
[[noreturn]] void exitWithCryptoFailure();

}

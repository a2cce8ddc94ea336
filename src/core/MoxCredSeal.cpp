/*
 * Passes sealing calls on to a process-wide table of function pointers; while a hook is unset, its
 * call returns false and leaves the data alone.
 */
#include "core/MoxCredSeal.h"

#include "core/EvLogCore.h"

#include <cstdlib>

namespace {
MoxCredSeal::Sealer g_sealer;
}

void MoxCredSeal::install(const Sealer& sealer)
{
    g_sealer = sealer;
}

void MoxCredSeal::clear()
{
    g_sealer = Sealer();
}

bool MoxCredSeal::available()
{
    return g_sealer.available && g_sealer.available();
}

// Availability is asked anew on each call, so it may change while the hooks stay installed.
bool MoxCredSeal::seal(QByteArray* data)
{
    return available() && g_sealer.seal && g_sealer.seal(data);
}

bool MoxCredSeal::open(QByteArray* data)
{
    return available() && g_sealer.open && g_sealer.open(data);
}

void MoxCredSeal::exitWithCryptoFailure()
{
    if (g_sealer.cryptoFailureExit)
        g_sealer.cryptoFailureExit();
    EvLogGlobal::addLogEvent(EvLog::Application, EvLog::Error,
        QStringLiteral("Encryption operation failed unexpectedly. It's not safe to continue."));
    // Reached when the hook is unset or returns, so the function keeps its noreturn promise.
    std::abort();
}

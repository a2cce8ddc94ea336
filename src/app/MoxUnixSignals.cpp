/*
 * Brings Unix signals out of the handler and into a Qt signal. install() puts onUnixSignal() in
 * place, the handler sends the number as one byte through a socket pair, and readPending()
 * collects the bytes and emits received(). Both sides meet only in the socket and the atomics: the
 * write end, the mask of quit signals and the flag that one has come. Replaced actions are kept in
 * g_previous until release() or the destructor puts them back.
 */
#include "app/MoxUnixSignals.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// What the handler reads: plain lock-free atomics, nothing else.
constexpr int MaxSignal = 64;
std::atomic<int> g_writeFd{-1};
// One bit per signal number: SIGINT (2) and SIGTERM (15) together give 4 + 32768 = 32772.
std::atomic<std::uint64_t> g_quitMask{0};
std::atomic<bool> g_quitRelayed{false};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free
        && std::atomic<int>::is_always_lock_free,
    "signal handlers may only touch lock-free atomics");

// The actions the relay replaced, given back on release (GUI thread only).
struct sigaction g_previous[MaxSignal];
bool g_held[MaxSignal] = {};

QPointer<MoxUnixSignals> g_instance;

bool isQuitSignal(int sig)
{
    return (g_quitMask.load() >> sig) & 1u;
}

extern "C" void onUnixSignal(int sig)
{
    // write() may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    // exchange() returns the old flag, so the first quit signal takes the relay branch and marks
    // the next one.
    if (isQuitSignal(sig) && g_quitRelayed.exchange(true)) {
        // A second quit signal: the quit may be stuck, so the signal's own
        // action ends the process. The signal is blocked while its handler
        // runs; raised here, it is delivered as the handler returns.
        struct sigaction dfl = {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        ::sigaction(sig, &dfl, nullptr);
        ::raise(sig);
    } else {
        const int fd = g_writeFd.load();
        if (fd >= 0) {
            const unsigned char byte = static_cast<unsigned char>(sig);
            const ssize_t n = ::write(fd, &byte, 1);
            (void)n;
        }
    }
    errno = saved;
}

} // namespace

MoxUnixSignals* MoxUnixSignals::instance()
{
    if (g_instance)
        return g_instance;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return nullptr;
    int fds[2];
    // Non-blocking, so the handler cannot hang on a full socket and readPending() stops once it is
    // drained.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0)
        return nullptr;
    g_quitMask = 0;
    g_quitRelayed = false;
    g_writeFd = fds[1];
    g_instance = new MoxUnixSignals(fds[0], app);
    return g_instance;
}

MoxUnixSignals::MoxUnixSignals(int readFd, QObject* parent) : QObject(parent), readFd(readFd)
{
    notifier = new QSocketNotifier(readFd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &MoxUnixSignals::readPending);
}

MoxUnixSignals::~MoxUnixSignals()
{
    // The handlers go first and the descriptors last, so a signal arriving in between does not
    // meet a closed descriptor.
    for (int sig = 1; sig < MaxSignal; ++sig)
        release(sig);
    g_quitMask = 0;
    const int writeFd = g_writeFd.exchange(-1);
    delete notifier;
    notifier = nullptr;
    ::close(readFd);
    ::close(writeFd);
}

bool MoxUnixSignals::relay(int sig)
{
    return install(sig, false);
}

bool MoxUnixSignals::relayQuit(int sig)
{
    return install(sig, true);
}

bool MoxUnixSignals::install(int sig, bool quit)
{
    // Number 64 is refused, as the 64-bit mask ends at bit 63.
    if (sig <= 0 || sig >= MaxSignal)
        return false;
    struct sigaction old = {};
    if (::sigaction(sig, nullptr, &old) != 0)
        return false;
    // Once the signal is held, `old` is the relay's own action and says nothing about the start.
    if (quit && !g_held[sig] && !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN)
        return false;
    // The mask is set before the handler, which reads it from its first call.
    if (quit)
        g_quitMask |= std::uint64_t(1) << sig;
    else
        g_quitMask &= ~(std::uint64_t(1) << sig);
    struct sigaction sa = {};
    sa.sa_handler = onUnixSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (::sigaction(sig, &sa, nullptr) != 0)
        return false;
    // Switching between relay() and relayQuit() must not save the relay's own handler as the
    // previous one.
    if (!g_held[sig]) {
        g_previous[sig] = old;
        g_held[sig] = true;
    }
    return true;
}

void MoxUnixSignals::release(int sig)
{
    if (sig <= 0 || sig >= MaxSignal || !g_held[sig])
        return;
    ::sigaction(sig, &g_previous[sig], nullptr);
    g_held[sig] = false;
    g_quitMask &= ~(std::uint64_t(1) << sig);
}

void MoxUnixSignals::readPending()
{
    // Signals that came together are handled once each, in the order of
    // their numbers.
    std::uint64_t seen = 0;
    unsigned char bytes[64];
    ssize_t n;
    while ((n = ::read(readFd, bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            if (bytes[i] > 0 && bytes[i] < MaxSignal)
                seen |= std::uint64_t(1) << bytes[i];
        }
    }
    const QPointer<MoxUnixSignals> self(this);
    // Bytes 15, 10, 15 give received(10), then one received(15). A slot may delete the relay,
    // which ends the loop.
    for (int sig = 1; sig < MaxSignal && self; ++sig) {
        if ((seen >> sig) & 1u)
            emit received(sig);
    }
}

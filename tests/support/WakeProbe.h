#pragma once

class QThread;

// Catches a thread that ends while the main thread is still waking its event
// loop. QCoreApplication::postEvent() queues the event, lets go of the queue's
// lock and only then wakes the receiver's loop; a thread that ends on the
// event in between frees the loop being woken. The probe holds the next
// wake-up the main thread sends to another thread's loop, once it is sent,
// until `thread` ends or `ms` pass. It sees GLib's loop, Qt's own on Linux.
// Arm it just before the post to watch, once the thread runs its loop (a
// post to a thread that has no loop yet wakes nothing).
namespace WakeProbe {

enum class Outcome { NotYet, ThreadKept, ThreadEnded };

// False when the thread runs no GLib loop to watch.
bool holdNextWake(QThread* thread, int ms);
// What the armed hold saw; NotYet also while it is still armed.
Outcome outcome();

} // namespace WakeProbe

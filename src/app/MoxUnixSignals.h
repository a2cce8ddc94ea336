#pragma once

// Unix signals handled on the GUI thread, the way Qt documents it: the handler
// only writes the signal's number into a socket pair, and a socket notifier on
// the relay's thread reads it and emits received(). One relay serves the
// whole process (the quit signals and the test seam's dump signal).

#include <QtCore/QObject>

class QSocketNotifier;

class MoxUnixSignals : public QObject {
    Q_OBJECT
public:
    // The process's relay, made on the first call (on the GUI thread, once the
    // application object exists) as its child; null when the socket pair
    // cannot be made.
    static MoxUnixSignals* instance();
    ~MoxUnixSignals() override;

    // Relays `sig` each time it comes.
    bool relay(int sig);
    // Relays the first of the quit signals that comes; a second one of them
    // ends the process at once with that signal's own default action. A
    // signal the process was started with ignored (nohup) stays ignored.
    bool relayQuit(int sig);
    // Gives `sig` back its default action.
    void release(int sig);

signals:
    void received(int sig);

private:
    MoxUnixSignals(int readFd, QObject* parent);
    bool install(int sig, bool quit);
    void readPending();

    int readFd;
    QSocketNotifier* notifier = nullptr;
};

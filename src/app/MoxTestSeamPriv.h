#pragma once

// What the test seam's files share. MoxTestSeam.cpp runs the seam (install,
// the control socket's server, the dump signal, the environment's service
// settings), MoxTestSeamDump.cpp walks the state for the dump,
// MoxTestSeamCommands.cpp reads and runs the control socket's commands and
// MoxTestSeamActions.cpp does what they ask through the real widgets.

#include "app/MoxTestSeam.h"
#include "core/FlakeId.h"

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVector>

#include <cstdint>

class DisChannelView;
class QLocalServer;
class QLocalSocket;
class MoxUnixSignals;
class QWidget;
class SkChanWidget;
struct MoxNavLoc;

namespace MoxSbar {
struct Info;
struct Vis_Base;
} // namespace MoxSbar

namespace Sk {
class SelPickerWidget;
} // namespace Sk

namespace MoxTestSeam {

// The service clients' test settings from the environment (loopback API
// bases, shorter reconnect delays and ping interval); before the clients exist.
void applyEnvironment();

// ---- The running seam ----

class Seam;

// One client of the control socket: its commands run one at a time, in order.
class ControlClient : public QObject {
public:
    ControlClient(Seam* seam, QLocalSocket* socket);

private:
    void readLines();
    void runNext();
    void finish(const QString& answer);
    void complete(const QString& answer);
    QString run(const QString& line, bool* later);
    void waitForLocation(const MoxNavLoc& loc, int triesLeft);
    void scrollStep(bool up, QString lastPlace, qint64 lastMoveMs);
    void waitListed(FlakeId message, qint64 startedMs);
    void slackScrollStep(bool up, QString lastPlace, int stillSteps, qint64 lastMoveMs);

    Seam* seam;
    QLocalSocket* socket;
    QByteArray buffer;
    QStringList queue;
    bool busy = false;
    qint64 scrollStartedMs = 0;
};

class Seam : public QObject {
public:
    explicit Seam(QObject* parent) : QObject(parent) {}
    ~Seam() override { stopSignal(); }

    bool start(const QString& dumpDir, const QString& controlPath);
    bool dump(const QString& reason, QString* error);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void startSignal();
    void stopSignal();

    QString dumpDir;
    int seq = 0;
    bool firstFrameLogged = false;
    QLocalServer* server = nullptr;
    QPointer<MoxUnixSignals> signalRelay;
};

// ---- What the dump and the commands both read (MoxTestSeamDump.cpp) ----

// The dump's name for a sidebar row's kind; null for structural items.
const char* kindName(uint32_t kind);

struct RowText {
    QString name;
    int badge = 0;
    QString id;
};

RowText rowText(const MoxSbar::Info& info, const MoxSbar::Vis_Base* vis);

// The front chat window's current tab, when it is of that kind.
DisChannelView* shownChannelView();
SkChanWidget* shownSlackTab();

// The shown windows: the chat windows first, then the others in a stable order.
QVector<QWidget*> shownTopLevels();

// ---- The commands' actions (MoxTestSeamActions.cpp) ----

inline QString errorLine(const QString& reason)
{
    return QStringLiteral("error ") + reason;
}

QString typeText(const QString& text);
QString typeInto(QWidget* input, const QString& text);
QString pressKey(const QString& name);
QString react(const QString& args);
QString triggerShortcut(const QString& text);
QString clickBlock(const QString& args, int retries = 4);
QString clickSidebarRow(const QString& args);
QString showMessage(const QString& args);
QString typeInField(const QString& args);
QString pressButton(const QString& name);
// "offline" or "online": the Discord account taken offline or connected, as
// its row in the accounts tab does.
QString setDiscordAccount(const QString& how);
Sk::SelPickerWidget* openPicker();
QString pickRow(const QString& text);

} // namespace MoxTestSeam

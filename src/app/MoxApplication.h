#pragma once

#include "core/gui/MoxAppTheme.h"
#include "core/MoxAppLifecycle.h"

#include <QtCore/QFileInfo>
#include <QtCore/QLatin1String>
#include <QtCore/QString>
#include <QtCore/QVector>
#include <QtWidgets/QApplication>

class QLockFile;
class QMessageBox;
class QWidget;
class QThreadPool;

namespace MoxApplicationImpl {
class Priv;

// Called at the end of every chat window's destruction.
void chatWindowClosed();
// Schedules accountAutoOnlineBecameOk once per process.
void doOnlineReadyCheck();

// The global pool's new maximum for this many logical processors, or 0 when
// the pool is left alone (the current maximum is already at or below the cap).
int threadPoolCap(int idealThreadCount, int currentMax);
void capThreadPool(QThreadPool* pool, int idealThreadCount);

// Whether `object` lies on the calling thread's stack: a widget built there
// is not the quit's to delete.
bool isOnThisThreadStack(const void* object);
// Ends a stack-built box, dialog or menu that is open: rejected and hidden,
// so the loop that runs it returns.
void closeStackWidget(QWidget* widget);

// Test seam: replaces the creation of the two chat-service plug-ins. The
// factory returns the plug-ins, each created with the given parent.
using ServicePluginFactory = QVector<QObject*> (*)(QObject* parent);
void setServicePluginFactoryForTesting(ServicePluginFactory factory);

// Shows a message box of the start-up, before any window, and returns its
// result, through MoxStartupBox::exec: the test seam
// MOXTREL_TEST_DIALOG_ANSWERS answers it (see testSeamValue for when it
// counts).
int execStartupBox(QMessageBox& box);

// Test seam: the value of an environment variable that drives the real
// program in tests (MoxStartupBox::testSeamValue).
QString testSeamValue(const char* name);
}

namespace MoxLocalize {
// "translations" beside the executable, else one level above it.
QFileInfo tryFindTranslationsDir();
}

// The one QApplication: builds every process-wide service in a fixed order,
// decides when the process quits, and tears everything down in reverse.
class MoxApplication : public QApplication, public IMoxAppLifecycle {
    Q_OBJECT
public:
    MoxApplication(const QString& styleOverride, QLatin1String langOverride,
        const MoxAppTheme::ThemeColors& themeColors, int& argc, char** argv, int qtVersion);
    ~MoxApplication() override;

    bool didBeginQuit() const override;
    void hack_chatWindowShown();
    void chatWindowShown() override { hack_chatWindowShown(); }
    void chatWindowClosed() override { startLastWindowTimer(); }

public slots:
    void beginQuit();
    void on_lastWindowClosed();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    friend void MoxApplicationImpl::chatWindowClosed();
    friend void MoxApplicationImpl::doOnlineReadyCheck();
    void startLastWindowTimer();
    void quitWithoutWaiting();
    void takeLockFile();
    void installTranslators(QLatin1String langOverride);
    void servicePluginGone(QObject* plugin);

    MoxApplicationImpl::Priv* d;
    QLockFile* lockFile = nullptr;
};

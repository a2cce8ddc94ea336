#pragma once

#include <atomic>
#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QtGlobal>

// What main settles before the application object exists.
namespace MoxStartup {

extern QtMessageHandler defaultQtMsgHandler;
extern std::atomic<bool> didSuppressFirstStartTimer;

// The command-line path: any argument ends the process. Returns the exit code.
int runCommandLine(int argc, char** argv);

// The style key Qt should build for MOXTREL_STYLE_ENGINE, or an empty string
// for the program's own style (warning when the name matches nothing).
QString chooseStyleEngine(const QByteArray& env);

// Environment and SQLite settings that must precede any window or database.
void configureProcess();
}

void moxQtMsgHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);
void sqliteErrorLogCallback(void* context, int errorCode, const char* message);

/*
 * Settles process-wide matters: a filter for Qt's log messages, the command-line answer, the
 * choice of widget style, and the SQLite and Qt settings. The message filter passes what it keeps
 * to the saved default handler, and drops it while none is set.
 */
#include "app/MoxStartup.h"

#include "shell/MoxAppUpdates.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QDebug>
#include <QtCore/QStringList>
#include <QtCore/QTextStream>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QStyleFactory>
#include <sqlite3.h>

QtMessageHandler MoxStartup::defaultQtMsgHandler = nullptr;
std::atomic<bool> MoxStartup::didSuppressFirstStartTimer{false};

void moxQtMsgHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.startsWith(QLatin1String("libpng")))
        return;
    if (message.startsWith(QLatin1String("QObject::startTimer:"))) {
        // The exchange succeeds for one caller only, even across threads: the first such message
        // is swallowed and later ones go through.
        bool expected = false;
        if (MoxStartup::didSuppressFirstStartTimer.compare_exchange_strong(expected, true))
            return;
    }
    if (MoxStartup::defaultQtMsgHandler)
        MoxStartup::defaultQtMsgHandler(type, context, message);
}

// Does nothing, so SQLite's own log messages are discarded.
void sqliteErrorLogCallback(void*, int, const char*)
{
}

int MoxStartup::runCommandLine(int argc, char** argv)
{
    QTextStream out(stdout);
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    parser.addOption(QCommandLineOption(QStringLiteral("version")));
    // parse() fails on an unknown option, so "--version --other" also ends in the warning and exit
    // code 1.
    if (parser.parse(args) && parser.isSet(QStringLiteral("version"))) {
        out << "Moxtrel " << MOXTREL_VERSION_STRING << "\n";
        out.flush();
        return 0;
    }
    out.flush();
    qWarning() << "Unrecognized command line argument:" << (argc > 1 ? argv[1] : "");
    return 1;
}

QString MoxStartup::chooseStyleEngine(const QByteArray& env)
{
    if (env.isEmpty())
        return QString();
    const QString name = QString::fromLocal8Bit(env);
    if (name.compare(QLatin1String("nimbral"), Qt::CaseInsensitive) == 0)
        return QString();
    const QStringList keys = QStyleFactory::keys();
    for (const QString& key : keys) {
        // Returns the factory's own spelling of the key, whatever case the variable used.
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return key;
    }
    qWarning() << "Custom style engine" << name
               << "specified, but was unable to be constructed via QStyleFactory. Defaulting to Nimbral.";
    qWarning() << "Available QStyle engines on this system:" << keys;
    return QString();
}

void MoxStartup::configureProcess()
{
    // SQLite refuses these calls once it has been initialized, which opening a database does.
    sqlite3_config(SQLITE_CONFIG_SERIALIZED);
    sqlite3_config(SQLITE_CONFIG_LOG, sqliteErrorLogCallback, nullptr);
    qputenv("QT_BEARER_POLL_TIMEOUT", "-1");
    QGuiApplication::setLayoutDirection(Qt::LeftToRight);
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
    QCoreApplication::setAttribute(Qt::AA_Use96Dpi, true);
    bool ok = false;
    const int allow = qEnvironmentVariableIntValue("MOXTREL_ALLOW_UPDATES", &ok);
    // Only a number equal to 0 disables updates; an unset or non-numeric variable leaves ok false
    // and changes nothing.
    if (ok && allow == 0)
        MoxAppUpdates::isForcefullyDisabled = true;
    // Qt would otherwise let this variable override the program's choice of style.
    qunsetenv("QT_STYLE_OVERRIDE");
}

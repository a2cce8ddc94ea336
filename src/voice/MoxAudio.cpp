/*
 * Gives the program its audio backend, loading a Qt plugin on first use, and turns devices into
 * stored names and back. A backend set by a test takes precedence on every call; otherwise the
 * result of the single load is returned, whether it succeeded or not.
 */
#include "voice/MoxAudio.h"
#include "voice/MoxAudioTestSeam.h"

#include "core/EvLogCore.h"

#include <QtCore/QAtomicPointer>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QPluginLoader>
#include <QtCore/QThread>

namespace {

QAtomicPointer<MoxAudioBackend> g_testBackend;
QString g_moduleDirForTests;

void reportMissingModule(const QString& reason)
{
    const QString message = QStringLiteral("Audio is unavailable: %1").arg(reason);
    qWarning("%s", qPrintable(message));
    EvLogGlobal::addLogEvent(EvLog::Audio, EvLog::Error, message);
}

// Loaded once per process and kept until exit.
MoxAudioBackend* loadModule()
{
    // Read only during the one load, so a test directory set after that has no effect.
    QString dir = g_moduleDirForTests;
    if (dir.isEmpty()) {
        if (!QCoreApplication::instance()) {
            reportMissingModule(QStringLiteral("no application object to find the audio module beside"));
            return nullptr;
        }
        dir = QCoreApplication::applicationDirPath();
    }
    auto* loader = new QPluginLoader(QDir(dir).filePath(QStringLiteral("moxtrel-audio")));
    QObject* root = loader->instance();
    // qobject_cast passes null through, so the one check below covers both a plugin that did not
    // load and one without this interface.
    auto* backend = qobject_cast<MoxAudioBackend*>(root);
    if (!backend) {
        reportMissingModule(
            root ? QStringLiteral("%1 is not the audio module").arg(loader->fileName()) : loader->errorString());
        // The messages above read from the loader, so it is deleted only after them.
        delete loader;
        return nullptr;
    }
    // The first caller may be any thread; the module object belongs to the
    // application's, which outlives it.
    if (QCoreApplication::instance() && root->thread() != QCoreApplication::instance()->thread())
        root->moveToThread(QCoreApplication::instance()->thread());
    return backend;
}

}

MoxAudioBackend* MoxAudio::backend()
{
    // Checked before the static below, so no module is loaded while a test backend is set.
    if (MoxAudioBackend* forTests = g_testBackend.loadAcquire())
        return forTests;
    // C++ runs this initialiser once even when several threads arrive together. A null result is
    // kept as well, so a failed load is neither retried nor logged again.
    static MoxAudioBackend* const module = loadModule();
    return module;
}

QString MoxAudio::deviceToString(const MoxAudioDevice& device)
{
    return device.isNull() ? QString() : device.name();
}

MoxAudioDevice MoxAudio::deviceFromString(const QString& name, int mode)
{
    // Returning before backend() also means that an empty name never triggers loading the module.
    if (name.isEmpty())
        return MoxAudioDevice();
    MoxAudioBackend* audio = backend();
    if (!audio)
        return MoxAudioDevice();
    const QVector<MoxAudioDevice> devices = audio->availableDevices(mode);
    for (const MoxAudioDevice& d : devices) {
        if (deviceToString(d) == name)
            return d;
    }
    return MoxAudioDevice();
}

void MoxAudio::setBackendForTests(MoxAudioBackend* backend)
{
    g_testBackend.storeRelease(backend);
}

void MoxAudio::setModuleDirForTests(const QString& dir)
{
    g_moduleDirForTests = dir;
}

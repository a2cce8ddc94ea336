/*
 * Starts the process-wide services, holds the lock file that marks a running copy, and carries out
 * the quit. The constructor builds the services in dependency order, with the service plug-ins
 * near the end, and the destructor takes them down again. A quit comes from a signal, a direct
 * call to beginQuit or the short timer started when the last window closes. It may first wait for
 * unsent messages, then deletes the windows and tells the plug-ins to stop. The event loop ends
 * once the last plug-in is gone, or after one second at the latest.
 */
#include "app/MoxApplication.h"

#include "app/MoxQuitSends.h"

#include "app/MoxSavedData.h"
#include "app/MoxSidebarPlaylistOps.h"
#include "app/MoxTestSeam.h"
#include "app/MoxTestSeamPriv.h"
#include "app/MoxUnixSignals.h"
#include "app/MoxViewHooks.h"
#include "core/gui/MoxErrorBoxes.h"
#include "core/gui/MoxIdleDetection.h"
#include "core/gui/MoxLocalCrypto.h"
#include "core/gui/MoxSettings.h"
#include "core/gui/MoxStartupBox.h"
#include "core/IMoxService.h"
#include "core/MoxDataPaths.h"
#include "core/MoxEvLog.h"
#include "core/MoxGlobalEvents.h"
#include "core/MoxRequestPool.h"
#include "discord/guild/DisGuildAdmin.h"
#include "discord/social/DisSocial.h"
#include "discord/ui/DisServicePlugin.h"
#include "shell/MoxAppUpdates.h"
#include "shell/MoxChatWindow.h"
#include "shell/MoxGo.h"
#include "shell/MoxJumpView.h"
#include "shell/MoxNotif.h"
#include "sidebar/MoxSidebar.h"
#include "slack/app/SkServicePlugin.h"
#include "toolkit/MoxGlobalTooltipWindow.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxPaintUtils.h"
#include "toolkit/MoxProxyStyles.h"
#include "toolkit/MoxTwemojiImages.h"
#include "toolkit/MoxWebImages.h"

#include <QtCore/QBasicTimer>
#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QLibrary>
#include <QtCore/QLocale>
#include <QtCore/QLockFile>
#include <QtCore/QPointer>
#include <QtCore/QThread>
#include <QtCore/QThreadPool>
#include <QtCore/QTimer>
#include <QtCore/QTimerEvent>
#include <QtCore/QTranslator>
#include <QtGui/QPixmapCache>
#include <QtNetwork/QNetworkProxy>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QDialog>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolTip>

#include <csignal>
#include <cstdlib>
#include <pthread.h>

namespace MoxApplicationImpl {

class Priv {
public:
    // Doubles as the mark that the quit has begun: didBeginQuit tests whether the pointer is set,
    // not whether the timer is running.
    QTimer* quitTimer = nullptr;
    MoxBuiltinJumpProvider* builtinJumpProvider = nullptr;
    // Insertion order: the Discord plug-in first, then Slack.
    QVector<QObject*> servicePlugins;
    QBasicTimer lastWindowClosedTimer;
    bool onlineReadyCheckDone = false;
    bool chatWindowShown = false;
    QPointer<MoxUnixSignals> signalRelay;
    // A quit waiting for messages on their way; set while it waits.
    QPointer<MoxQuitSends> quitSends;
};

namespace {

// Null selects createDefaultServicePlugins. The constructor reads it once, so a replacement has to
// be set before the application object is built.
ServicePluginFactory g_pluginFactory = nullptr;

QVector<QObject*> createDefaultServicePlugins(QObject* parent)
{
    QVector<QObject*> out;
    out.append(new DisServicePlugin(parent));
    out.append(new SkServicePlugin(parent));
    return out;
}

MoxApplication* moxApp()
{
    // The cast gives null when there is no application object or it is of another class, so
    // callers test the result.
    return qobject_cast<MoxApplication*>(QCoreApplication::instance());
}

QString trApp(const char* text)
{
    return QCoreApplication::translate("MoxApplication", text);
}

// Tries to load both libraries and shows a blocking box if either fails; start-up goes on
// afterwards. QLibrary does not unload in its destructor, so what was loaded here stays loaded.
void probeOpenSsl()
{
    QLibrary crypto;
    crypto.setFileNameAndVersion(QStringLiteral("crypto"), QStringLiteral("1.0.0"));
    const bool cryptoOk = crypto.load();
    QLibrary ssl;
    ssl.setFileNameAndVersion(QStringLiteral("ssl"), QStringLiteral("1.0.0"));
    const bool sslOk = ssl.load();
    if (cryptoOk && sslOk)
        return;
    const QString text = QStringLiteral(
        "Unable to load matching OpenSSL shared objects. Expected version %1, which have shared objects named "
        "as version %2.\n\nFound libcrypto: %3.\nFound libssl: %4\n\nMoxtrel for Linux typically ships with "
        "OpenSSL libraries bundled in the AppImage. This is to avoid situations where a Linux system may have "
        "an incompatible version (1.1 instead of 1.0.1, etc.). If you are seeing this message, that means they "
        "weren't found. Something may have gone wrong with packaging, the OpenSSL binaries packaged with "
        "Moxtrel may be missing one of their own dependencies and were unable to be dynamically loaded, the "
        "AppImage paths may be messed up, or you may be trying to run Moxtrel outside of the AppImage without "
        "the proper version of OpenSSL on your system.\n\nYou will probably not be able to connect to any "
        "online services.")
                             .arg(QStringLiteral("1.0.1"), QStringLiteral("1.0.0"),
                                 cryptoOk ? QStringLiteral("true") : QStringLiteral("false"),
                                 sslOk ? QStringLiteral("true") : QStringLiteral("false"));
    QMessageBox::critical(nullptr, QStringLiteral("OpenSSL Load Error"), text, QMessageBox::Ok);
}
}

// Compares the address with the stack range the thread library reports. If that range cannot be
// read the answer is false, and the quit then treats the widget as a heap object and deletes it.
bool isOnThisThreadStack(const void* object)
{
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0)
        return false;
    void* base = nullptr;
    size_t size = 0;
    const bool known = pthread_attr_getstack(&attr, &base, &size) == 0;
    pthread_attr_destroy(&attr);
    const auto p = reinterpret_cast<quintptr>(object);
    const auto low = reinterpret_cast<quintptr>(base);
    // Subtracting after the lower-bound test avoids overflow in low + size. With low 1000 and size
    // 100, addresses 1000 to 1099 match and 1100 does not.
    return known && p >= low && p - low < size;
}

void closeStackWidget(QWidget* widget)
{
    if (auto* dialog = qobject_cast<QDialog*>(widget))
        dialog->done(QDialog::Rejected);
    // A menu or anything else running its own loop ends it when hidden.
    widget->hide();
}

void setServicePluginFactoryForTesting(ServicePluginFactory factory)
{
    g_pluginFactory = factory;
}

QString testSeamValue(const char* name)
{
    return MoxStartupBox::testSeamValue(name);
}

int execStartupBox(QMessageBox& box)
{
    return MoxStartupBox::exec(box);
}

// The cap is 1 for one or two processors, 2 for three, half of them for 4 to 11, and 6 from 12 up.
// With 8 processors and a maximum of 8 the result is 4; with a maximum already at 4 it is 0. Input
// below 1 also gives 0, so the pool is never raised or set to an invalid size.
int threadPoolCap(int n, int currentMax)
{
    if (n < 1 || currentMax < 1)
        return 0;
    int cap;
    if (n <= 2)
        cap = 1;
    else if (n == 3)
        cap = 2;
    else if (n < 12)
        cap = n / 2;
    else
        cap = 6;
    return currentMax > cap ? cap : 0;
}

void capThreadPool(QThreadPool* pool, int idealThreadCount)
{
    const int cap = threadPoolCap(idealThreadCount, pool->maxThreadCount());
    if (cap > 0)
        pool->setMaxThreadCount(cap);
}

void chatWindowClosed()
{
    if (MoxApplication* app = moxApp())
        app->startLastWindowTimer();
}

void doOnlineReadyCheck()
{
    MoxApplication* app = moxApp();
    if (!app || app->d->onlineReadyCheckDone)
        return;
    app->d->onlineReadyCheckDone = true;
    if (!g_globalEvents)
        return;
    // g_globalEvents is the context object, so the pending call is dropped if that object is
    // destroyed within the 10 ms.
    QTimer::singleShot(10, g_globalEvents, [] { emit g_globalEvents->accountAutoOnlineBecameOk(); });
}
}

QFileInfo MoxLocalize::tryFindTranslationsDir()
{
    const QString appDir = QCoreApplication::applicationDirPath();
    QFileInfo beside(appDir + QStringLiteral("/translations"));
    if (beside.isDir())
        return beside;
    QFileInfo above(appDir + QStringLiteral("/..") + QStringLiteral("/translations"));
    if (above.isDir())
        return above;
    // An empty QFileInfo reports that it does not exist, which is how installTranslators
    // recognises that neither place had the directory.
    return QFileInfo();
}

namespace {

// A style the user picked brings its own palette.
void applyPaletteAndPixmapCache(const QString& styleOverride, const MoxAppTheme::ThemeColors& themeColors,
    qreal devicePixelRatio)
{
    // Here the colours are derived from the palette in force instead of replacing it, and the
    // tooltip palette and pixmap cache limit keep their values too.
    if (!styleOverride.isEmpty()) {
        MoxAppTheme::setGlobalThemeColors(MoxAppTheme::paletteToDerivedThemeColors(QGuiApplication::palette()));
        return;
    }
    MoxAppTheme::setGlobalThemeColors(themeColors);
    QApplication::setPalette(MoxAppTheme::themeColorsToPalette(themeColors));
    QToolTip::setPalette(QGuiApplication::palette());
    // The limit is in kilobytes: a ratio of 1.5 still gets 2560, a ratio of 2 gets 7680, since
    // pixmaps for dense screens hold more pixels.
    QPixmapCache::setCacheLimit(devicePixelRatio <= 1.5 ? 2560 : 7680);
}

// Setting the application font clears Qt's per-class fonts; keep the menus' own.
void setAppFontKeepingMenuFonts()
{
    const QFont menuFont = QApplication::font("QMenu");
    const QFont menuBarFont = QApplication::font("QMenuBar");
    const QFont menuItemFont = QApplication::font("QMenuItem");
    QApplication::setFont(QApplication::font());
    QApplication::setFont(menuFont, "QMenu");
    QApplication::setFont(menuBarFont, "QMenuBar");
    QApplication::setFont(menuItemFont, "QMenuItem");
}

// Needs g_preferences loaded, and runs before the plug-ins are created so that the proxy is in
// place when they start. A stored type of NoProxy or DefaultProxy leaves the application proxy as
// it was.
void applyProxyPreference()
{
    if (!g_preferences || !g_preferences->use_network_proxy)
        return;
    MoxSettingsFile settings;
    const QNetworkProxy proxy = MoxSettings::tryReadProxySettings(settings);
    if (proxy.type() != QNetworkProxy::NoProxy && proxy.type() != QNetworkProxy::DefaultProxy)
        QNetworkProxy::setApplicationProxy(proxy);
}

} // namespace

MoxApplication::MoxApplication(const QString& styleOverride, QLatin1String langOverride,
    const MoxAppTheme::ThemeColors& themeColors, int& argc, char** argv, int qtVersion)
    : QApplication(argc, argv, qtVersion), d(new MoxApplicationImpl::Priv)
{
    MoxAppLifecycle::setInstance(this);
    applyPaletteAndPixmapCache(styleOverride, themeColors, devicePixelRatio());
    setAppFontKeepingMenuFonts();

    QCoreApplication::setOrganizationName(QString());
    QCoreApplication::setOrganizationDomain(QString());

    // qVersion() gives the version of Qt loaded at run time, not the one compiled against, so the
    // probe follows the library actually in use.
    if (qstrcmp(qVersion(), "5.9.7") == 0)
        MoxApplicationImpl::probeOpenSsl();

    installTranslators(langOverride);
    MoxApplicationImpl::capThreadPool(QThreadPool::globalInstance(), QThread::idealThreadCount());
    // Earlier versions left the data directory and its files readable by others.
    MoxDataPaths::makeExistingPrivate();
    // May end the process through std::exit, which does not run this object's destructor; at this
    // point none of the services below exist yet.
    takeLockFile();

    MoxErrorBoxes::install();
    MoxGo::installToolkitHooks();
    MoxLocalCrypto::init();
    MoxEvLog::init();

    // These objects have this as parent, but the destructor deletes them by hand: Qt would delete
    // children only after the destructor body, when the log and crypto they may need are already
    // shut down.
    g_globalEvents = new MoxGlobalEvents(this);
    g_networkRequestPool = new MoxRequestPool(this);

    g_preferences = new MoxPreferences();
    g_preferences->loadFromSettingsFile();
    if (g_preferences->use_app_override) {
        // Must come before setFont, or the remembered font would be the override itself.
        MoxSettingsImpl::setAppFontBeforeOverride(QApplication::font());
        QApplication::setFont(g_preferences->app_override);
    }

    MoxBadgePaint::initGlobalData();
    MoxGuiIcons::initGlobalData();

    g_webImages = new MoxWebImages(this);
    g_twemojiImages = new MoxTwemojiImages(MoxTwemojiImages::tryFindTwemojiDbFilePath(), this);

    MoxNotif::createGlobalData();
    MoxSidebar::registerChatWindowHooks();
    MoxJump::g_moxJumpManager = new MoxJumpManager(this);
    d->builtinJumpProvider = new MoxBuiltinJumpProvider(this);
    MoxAppUpdates::createManager();

    g_idleDetection = new MoxIdleDetection(this);
    MoxGlobalTooltipWindow::initGlobalData();
    g_savedData = new MoxSavedData(this);
    MoxSidebarPlaylistOps::install();

    applyProxyPreference();

    // Test seam: the service clients' loopback fakes and shorter timings from
    // the environment; they must be in place before the clients exist.
    MoxTestSeam::applyEnvironment();

    // Before the plug-ins: the Discord manager makes views through these.
    MoxViewHooks::install();
    const MoxApplicationImpl::ServicePluginFactory factory = MoxApplicationImpl::g_pluginFactory
        ? MoxApplicationImpl::g_pluginFactory
        : MoxApplicationImpl::createDefaultServicePlugins;
    const QVector<QObject*> plugins = factory(this);
    for (QObject* plugin : plugins) {
        // By the time destroyed is emitted only the QObject part of the plug-in is left, so the
        // slot may compare the pointer but not call the plug-in through it.
        connect(plugin, &QObject::destroyed, this, [this](QObject* o) { servicePluginGone(o); });
        d->servicePlugins.append(plugin);
    }
    // The Discord globals exist now: the views above them may open windows.
    DisGuildAdmin::registerViews();
    // The social views need the Discord plug-in's globals.
    DisSocial::registerViews();

    // Test seam: the state dump and the control socket (see MoxTestSeam.h).
    MoxTestSeam::install(this);

    // Qt's own quit would skip the tray preference and the wait for unsent messages. Closing the
    // last window goes through on_lastWindowClosed and the timer instead.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    connect(this, &QGuiApplication::lastWindowClosed, this, &MoxApplication::on_lastWindowClosed, Qt::QueuedConnection);

    // A logout, a kill or Ctrl-C quits as the Quit action does, so the lock,
    // the per-run stores and the settings are dealt with; a second one while
    // that quit runs ends the process at once.
    if (MoxUnixSignals* relay = MoxUnixSignals::instance()) {
        d->signalRelay = relay;
        for (int sig : {SIGTERM, SIGINT, SIGHUP})
            relay->relayQuit(sig);
        connect(relay, &MoxUnixSignals::received, this, [this](int sig) {
            if (sig == SIGTERM || sig == SIGINT || sig == SIGHUP)
                beginQuit();
        });
    }
}

// Takes the services down largely in the reverse of the constructor's order, with users going
// before what they use. Each global pointer is set to null after its delete, so code that tests it
// during the rest of the teardown sees that it is gone.
MoxApplication::~MoxApplication()
{
    // A quit signal from here on is taken in (the relay lives on until the
    // application object's end) but starts nothing; a second one still ends
    // the process.
    if (d->signalRelay)
        disconnect(d->signalRelay, nullptr, this, nullptr);
    MoxTestSeam::uninstall();
    delete d->quitTimer;
    d->quitTimer = nullptr;
    MoxGlobalTooltipWindow::deinitGlobalData();

    // A no-op after a quit; otherwise the admin windows go before the globals.
    DisGuildAdmin::unregisterViews();
    DisSocial::unregisterViews();
    // Works on a copy and disconnects each plug-in before deleting it, so that destroyed does not
    // reach servicePluginGone, which edits the list and can call quit.
    const QVector<QObject*> plugins = d->servicePlugins;
    for (QObject* plugin : plugins) {
        disconnect(plugin, nullptr, this, nullptr);
        delete plugin;
    }
    d->servicePlugins.clear();
    MoxViewHooks::remove();

    MoxSidebarPlaylistOps::uninstall();
    delete g_savedData;
    g_savedData = nullptr;
    delete g_idleDetection;
    g_idleDetection = nullptr;
    MoxAppUpdates::destroyManager();
    delete d->builtinJumpProvider;
    d->builtinJumpProvider = nullptr;
    delete MoxJump::g_moxJumpManager;
    MoxJump::g_moxJumpManager = nullptr;
    MoxSidebar::unregisterChatWindowHooks();
    MoxNotif::destroyGlobalData();
    // Pool tasks decode images for the Twemoji and web image services and read
    // through their connections: let them finish before those services go.
    QThreadPool::globalInstance()->waitForDone();
    delete g_twemojiImages;
    g_twemojiImages = nullptr;
    delete g_webImages;
    g_webImages = nullptr;
    MoxGuiIcons::deinitGlobalData();
    MoxBadgePaint::deinitGlobalData();
    delete g_preferences;
    g_preferences = nullptr;
    delete g_networkRequestPool;
    g_networkRequestPool = nullptr;
    delete g_globalEvents;
    g_globalEvents = nullptr;

    // A second wait catches pool work started during the deletions above, before the log and
    // crypto are shut down.
    QThreadPool::globalInstance()->waitForDone();

    MoxMainToolBarProxyStyle::destroyInstanceIfAny();
    MoxEvLog::deinit();
    MoxLocalCrypto::deinit();

    // Released late, so another copy cannot take the lock while this one is still closing its
    // services. After a start that ignored the lock failure nothing is held, and unlock does
    // nothing.
    if (lockFile) {
        lockFile->unlock();
        delete lockFile;
        lockFile = nullptr;
    }
    d->lastWindowClosedTimer.stop();
    MoxAppLifecycle::setInstance(nullptr);
    delete d;
    d = nullptr;
}

// Loads the file for the override, or for the system locale when the override is empty. English,
// and any language whose file fails to load, ends up with the English file, which supplies plural
// forms.
void MoxApplication::installTranslators(QLatin1String langOverride)
{
    bool english;
    if (langOverride.size() > 0) {
        english = langOverride == QLatin1String("en");
    } else {
        const QLocale::Language lang = QLocale().language();
        // The C locale and an unspecified language count as English, so they do not log a failed
        // search for their own file.
        english = lang == QLocale::AnyLanguage || lang == QLocale::C || lang == QLocale::English;
    }

    const QFileInfo dir = MoxLocalize::tryFindTranslationsDir();
    if (!dir.exists()) {
        qWarning("Unable to find translations directory. Localized strings and plural strings will not be available.");
        return;
    }
    const QString dirPath = dir.filePath();
    auto install = [](QTranslator* t) {
        if (!QCoreApplication::installTranslator(t))
            qDebug("QCoreApplication::installTranslator call returned failure. No further information about this "
                   "error is available.");
    };

    auto* translator = new QTranslator(this);
    if (!english) {
        const QLocale locale = langOverride.size() > 0 ? QLocale(QString(langOverride)) : QLocale();
        if (translator->load(locale, QStringLiteral("moxtrel"), QStringLiteral("_"), dirPath)) {
            auto* sys = new QTranslator(this);
            if (sys->load(locale, QStringLiteral("sys"), QStringLiteral("_"), dirPath))
                QCoreApplication::installTranslator(sys);
            else
                delete sys;
            // Qt searches the translator installed last first, so the application's texts take
            // precedence over those in the sys file.
            install(translator);
            return;
        }
        qDebug().noquote() << "Failed to load localization for locale: " + locale.name() + "\nDirectory: " + dirPath;
    }
    // Reached for English and after a failed load; the same translator object is used again for
    // the second attempt.
    if (!translator->load(QStringLiteral("moxtrel_en.qm"), dirPath)) {
        qDebug().noquote() << "Failed to load English plurals localization.\nDirectory: " + dirPath
                + "\nFile: moxtrel_en.qm";
        delete translator;
        return;
    }
    install(translator);
}

// Ends in one of three ways: the lock is held, the process exits with status 1, or the user chose
// to run without the lock. Both boxes make the cautious button the default.
void MoxApplication::takeLockFile()
{
    using MoxApplicationImpl::execStartupBox;
    using MoxApplicationImpl::trApp;
    const QString path = MoxDataPaths::appDataPathCreated() + QStringLiteral("/moxtrel.lockfile");
    lockFile = new QLockFile(path);
    // Zero turns off staleness by age. With Qt's default of 30 seconds, the lock of a copy that
    // had simply been running for longer could be taken for a stale one.
    lockFile->setStaleLockTime(0);
    if (lockFile->tryLock(300)) {
        MoxDataPaths::makePrivate(path);
        return;
    }

    QMessageBox box(QMessageBox::Warning, trApp("Moxtrel Startup"),
        trApp("It looks like Moxtrel is already running. You may also be seeing this message if Moxtrel "
              "recently crashed.\n\nRunning two copies of Moxtrel at the same time can cause problems "
              "and is not recommended.\n\nDo you want to force-start Moxtrel anyway?"),
        QMessageBox::NoButton, nullptr);
    QPushButton* quit = box.addButton(trApp("Quit"), QMessageBox::NoRole);
    QPushButton* force = box.addButton(trApp("Force start"), QMessageBox::YesRole);
    box.setDefaultButton(quit);
    box.setEscapeButton(quit);
    box.setDetailedText(trApp("Unable to acquire lock file at ") + path);
    execStartupBox(box);
    // Escape and closing the box count as Quit, so only an explicit click on the force button gets
    // past this test.
    if (box.clickedButton() != force)
        std::exit(1);

    // The result is not read; the tryLock that follows, with up to one second to succeed, decides
    // whether the removal helped.
    lockFile->removeStaleLockFile();
    if (lockFile->tryLock(1000)) {
        MoxDataPaths::makePrivate(path);
        return;
    }

    QMessageBox failBox(QMessageBox::Critical, trApp("Lock file failure"),
        trApp("Unable to remove old lock file and acquire new lock file."), QMessageBox::Abort | QMessageBox::Ignore,
        nullptr);
    failBox.setDefaultButton(QMessageBox::Abort);
    if (execStartupBox(failBox) != QMessageBox::Ignore)
        std::exit(1);
    // Ignore: run without holding the lock.
}

// Stays false while beginQuit is still waiting for messages, because quitTimer is created only in
// quitWithoutWaiting.
bool MoxApplication::didBeginQuit() const
{
    return d->quitTimer != nullptr || QCoreApplication::closingDown();
}

void MoxApplication::hack_chatWindowShown()
{
    if (d->chatWindowShown)
        return;
    d->chatWindowShown = true;
    // Only the first window gets here. With the further 10 ms in doOnlineReadyCheck, the signal
    // goes out about 20 ms after that window is shown.
    QTimer::singleShot(10, this, [] { MoxApplicationImpl::doOnlineReadyCheck(); });
}

void MoxApplication::on_lastWindowClosed()
{
    startLastWindowTimer();
}

void MoxApplication::startLastWindowTimer()
{
    // A timer already running is left alone, so several windows closing together lead to one
    // check. The test of d covers calls that come after the destructor has cleared it.
    if (!d || d->lastWindowClosedTimer.isActive() || didBeginQuit())
        return;
    d->lastWindowClosedTimer.start(10, this);
}

void MoxApplication::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != d->lastWindowClosedTimer.timerId()) {
        QApplication::timerEvent(event);
        return;
    }
    // QBasicTimer repeats until stopped, so this makes it fire once.
    d->lastWindowClosedTimer.stop();
    // Both settings are required: staying alive without windows and without a tray icon would
    // leave nothing on screen to reach the program by.
    if (g_preferences && g_preferences->stay_running_with_no_windows && g_preferences->show_system_tray_icon)
        return;
    // A chat window opened during the 10 ms cancels the quit.
    if (!MoxChatWindow::chatWindows().isEmpty())
        return;
    beginQuit();
}

// Repeated calls are harmless: a quit under way, a closing application or a wait already in
// progress makes it return. With nothing unsent it goes straight to quitWithoutWaiting; otherwise
// that follows when MoxQuitSends reports done.
void MoxApplication::beginQuit()
{
    if (d->quitTimer || QCoreApplication::closingDown() || d->quitSends)
        return;
    // Messages typed and still on their way go first, for a few seconds
    // at most; the windows stay open meanwhile. A second signal still ends
    // the process at once.
    if (MoxQuitSends::anyUnderway()) {
        d->lastWindowClosedTimer.stop();
        d->quitSends = new MoxQuitSends(this);
        // Connected before start(), which can emit done before it returns. The sender is still on
        // the call stack then, hence deleteLater and not delete.
        connect(d->quitSends, &MoxQuitSends::done, this, [this] {
            if (d->quitSends)
                d->quitSends->deleteLater();
            quitWithoutWaiting();
        });
        d->quitSends->start();
        return;
    }
    quitWithoutWaiting();
}

// Closes windows and plug-ins, then lets the event loop end by whichever comes first: the last
// plug-in's destruction, seen in servicePluginGone, or the one-second timer.
void MoxApplication::quitWithoutWaiting()
{
    if (d->quitTimer || QCoreApplication::closingDown())
        return;
    d->lastWindowClosedTimer.stop();
    // What the services close on unsent is named first: their shutdown
    // answers nothing.
    MoxQuitSends::nameWhatIsLeft();
    // From here didBeginQuit is true, so the chat windows deleted below do not start the
    // last-window timer again.
    d->quitTimer = new QTimer(this);
    d->quitTimer->setSingleShot(true);
    d->quitTimer->setInterval(1000);
    connect(d->quitTimer, &QTimer::timeout, this, &QCoreApplication::quit);
    d->quitTimer->start();

    // Posted to the event loop so that the caller, which may be a handler of one of these windows,
    // can return before they are deleted.
    QTimer::singleShot(0, this, [this] {
        MoxTestSeam::quitting();
        // Deleting one window can delete others it owns. The QPointers turn null for those, which
        // prevents a second delete.
        QVector<QPointer<QWidget>> tops;
        const QWidgetList list = QApplication::topLevelWidgets();
        for (QWidget* w : list)
            tops.append(w);
        for (const QPointer<QWidget>& w : tops) {
            if (w && qobject_cast<MoxChatWindow*>(w.data()))
                delete w.data();
        }
        for (const QPointer<QWidget>& w : tops) {
            if (!w)
                continue;
            // A box or dialog built on the stack belongs to the frame that
            // runs it, probably the one this quit arrived through: ended
            // here, it is destroyed when that frame returns.
            if (MoxApplicationImpl::isOnThisThreadStack(w.data()))
                MoxApplicationImpl::closeStackWidget(w.data());
            else
                delete w.data();
        }
        DisGuildAdmin::unregisterViews();
        DisSocial::unregisterViews();
        // A plug-in may go away while another one is told to stop.
        QVector<QPointer<QObject>> plugins;
        for (QObject* p : d->servicePlugins)
            plugins.append(p);
        for (const QPointer<QObject>& p : plugins) {
            if (!p)
                continue;
            // qt_metacast takes the interface id and returns the address of the IMoxService part,
            // or null if the plug-in does not have it. A plain static_cast from QObject could not
            // find that part.
            if (auto* service = static_cast<IMoxService*>(p->qt_metacast(IMoxService_iid)))
                service->deinit();
        }
    });
}

// During a quit with two plug-ins, the first to go leaves one in the list and nothing else
// happens; the second empties it and ends the loop without waiting out the second. Outside a quit
// only the list changes.
void MoxApplication::servicePluginGone(QObject* plugin)
{
    d->servicePlugins.removeAll(plugin);
    if (d->quitTimer && d->quitTimer->isActive() && d->servicePlugins.isEmpty()) {
        d->quitTimer->stop();
        QCoreApplication::quit();
    }
}

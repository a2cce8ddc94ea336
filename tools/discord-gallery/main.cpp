// The Discord views on a fixture, for looking at them as a user would. The
// Discord globals run on a temporary data directory with loopback fakes, as
// the view tests make them. Usage:
//   moxtrel-discord-gallery [--theme 0..3] [--page NAME] [--grab FILE]
// --grab saves the window to FILE and quits. Each page_*.cpp registers a page.

#include "GalleryPages.h"

#include "support/DisTestEnv.h"
#include "support/TestFont.h"

#include "core/gui/MoxAppTheme.h"
#include "shell/MoxJumpView.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/nimbralstyle.h"

#include <QtCore/QMap>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setStyle(new NimbralStyle);
    TestFont::useAsApplicationFont();

    int theme = -1;
    QString pageName = QStringLiteral("listeners");
    QString grabFile;
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--theme") && i + 1 < args.size())
            theme = args[++i].toInt();
        else if (args[i] == QLatin1String("--page") && i + 1 < args.size())
            pageName = args[++i];
        else if (args[i] == QLatin1String("--grab") && i + 1 < args.size())
            grabFile = args[++i];
    }
    if (theme >= 0 && theme <= 3) {
        // Icons take their colours from the global theme when they are set up.
        const MoxAppTheme::ThemeColors colors = MoxAppTheme::namedThemeColors(MoxAppTheme::ThemeType(theme));
        MoxAppTheme::setGlobalThemeColors(colors);
        QApplication::setPalette(MoxAppTheme::themeColorsToPalette(colors));
    }
    MoxGuiIcons::initGlobalData();

    const QMap<QString, GalleryPage::Factory>& pages = GalleryPage::all();
    if (!pages.contains(pageName)) {
        qWarning("Unknown page; pages: %s", qPrintable(QStringList(pages.keys()).join(QStringLiteral(", "))));
        return 1;
    }

    int rc = 0;
    {
        // Made before the Discord manager, as the application does, so that
        // its quick-switcher provider registers.
        MoxJumpManager jumps;
        MoxJump::g_moxJumpManager = &jumps;
        DisTestEnv env;
        if (!env.start()) {
            qWarning("Could not start the Discord test environment");
            return 1;
        }
        QMainWindow win;
        win.setWindowTitle(QStringLiteral("Discord gallery: ") + pageName);
        win.setCentralWidget(pages.value(pageName)(&env));
        win.resize(480, 360);
        win.show();
        if (!grabFile.isEmpty()) {
            QTimer::singleShot(1500, &win, [&] {
                win.grab().save(grabFile);
                app.quit();
            });
        }
        rc = app.exec();
    }
    MoxJump::g_moxJumpManager = nullptr;
    MoxGuiIcons::deinitGlobalData();
    return rc;
}

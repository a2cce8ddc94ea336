// The Discord views on a fixture, for looking at them as a user would. The
// Discord globals run on a temporary data directory with loopback fakes, as
// the view tests make them. Usage:
//   moxtrel-discord-gallery [--theme 0..3] [--page NAME] [--grab FILE]
// --grab saves the window to FILE and quits. Each page_*.cpp registers a page.

#include "GalleryPages.h"

#include "support/DisTestEnv.h"

#include "shell/MoxJumpView.h"

#include <QtWidgets/QMainWindow>

int main(int argc, char** argv)
{
    GalleryApplication app(argc, argv);

    const GalleryOptions opts = parseGalleryOptions(QStringLiteral("listeners"));
    const QString& pageName = opts.page;
    applyGalleryTheme(opts.theme);

    const GalleryPage::Factory page = galleryPageOrWarn<DisTestEnv>(pageName);
    if (!page)
        return 1;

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
        win.setCentralWidget(page(&env));
        win.resize(480, 360);
        win.show();
        grabWhenSettled(&win, opts.grabFile);
        rc = app.exec();
    }
    MoxJump::g_moxJumpManager = nullptr;
    MoxGuiIcons::deinitGlobalData();
    return rc;
}

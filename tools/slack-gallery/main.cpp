// The Slack views on the Slack test world, for looking at them as a user
// would: the manager on a temporary data directory, the session seam on the
// loopback fake Slack, as the view tests make them. Usage:
//   moxtrel-slack-gallery [--theme 0..3] [--page NAME] [--grab FILE]
// --grab saves the window to FILE and quits. Each page_*.cpp registers pages;
// grab-pages.sh grabs every page in every theme.

#include "GalleryPages.h"

#include "support/SkTestWorld.h"

#include <QtWidgets/QMainWindow>

int main(int argc, char** argv)
{
    GalleryApplication app(argc, argv);

    const GalleryOptions opts = parseGalleryOptions(QStringLiteral("chooser"));
    applyGalleryTheme(opts.theme);
    const GalleryPage::Factory page = galleryPageOrWarn<SkTestWorld>(opts.page);
    if (!page)
        return 1;

    int rc = 0;
    {
        SkTestWorld world;
        if (!world.start()) {
            qWarning("Could not start the Slack test world");
            return 1;
        }
        QMainWindow win;
        win.setWindowTitle(QStringLiteral("Slack gallery: ") + opts.page);
        QWidget* content = page(&world);
        win.setCentralWidget(content);
        win.resize(content->sizeHint().expandedTo(QSize(480, 360)));
        win.show();
        grabWhenSettled(&win, opts.grabFile);
        rc = app.exec();
    }
    MoxGuiIcons::deinitGlobalData();
    return rc;
}

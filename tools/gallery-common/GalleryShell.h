#pragma once

// What the service galleries share: the page registry, the options
// (--theme 0..3, --page NAME, --grab FILE), the theme and the grab.

#include "support/TestFont.h"

#include "core/gui/MoxAppTheme.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/nimbralstyle.h"

#include <functional>
#include <QtCore/QCoreApplication>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

// The application of a gallery: offscreen unless a platform is named, the
// program's style and the tests' font.
class GalleryApplication : public QApplication {
public:
    GalleryApplication(int& argc, char** argv) : QApplication(offscreenByDefault(argc), argv)
    {
        setStyle(new NimbralStyle);
        TestFont::useAsApplicationFont();
    }

private:
    static int& offscreenByDefault(int& argc)
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        return argc;
    }
};

// A gallery page registers itself from its own file with a static
// GalleryPageOf<Env>; the gallery's main hands each page its environment.
template <typename Env>
class GalleryPageOf {
public:
    using Factory = std::function<QWidget*(Env*)>;
    GalleryPageOf(const QString& name, Factory factory) { registry().insert(name, std::move(factory)); }
    static const QMap<QString, Factory>& all() { return registry(); }

private:
    static QMap<QString, Factory>& registry()
    {
        static QMap<QString, Factory> pages;
        return pages;
    }
};

// The factory of a page; empty, with the pages listed, for an unknown name.
template <typename Env>
typename GalleryPageOf<Env>::Factory galleryPageOrWarn(const QString& name)
{
    const QMap<QString, typename GalleryPageOf<Env>::Factory>& pages = GalleryPageOf<Env>::all();
    if (!pages.contains(name))
        qWarning("Unknown page; pages: %s", qPrintable(QStringList(pages.keys()).join(QStringLiteral(", "))));
    return pages.value(name);
}

struct GalleryOptions {
    int theme = -1;
    QString page;
    QString grabFile;
};

inline GalleryOptions parseGalleryOptions(const QString& defaultPage)
{
    GalleryOptions o;
    o.page = defaultPage;
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--theme") && i + 1 < args.size())
            o.theme = args[++i].toInt();
        else if (args[i] == QLatin1String("--page") && i + 1 < args.size())
            o.page = args[++i];
        else if (args[i] == QLatin1String("--grab") && i + 1 < args.size())
            o.grabFile = args[++i];
    }
    return o;
}

// Sets the theme (none: the default colours) and then the icons, which take
// their colours from the global theme when they are set up.
inline void applyGalleryTheme(int theme)
{
    if (theme >= 0 && theme <= 3) {
        const MoxAppTheme::ThemeColors colors = MoxAppTheme::namedThemeColors(MoxAppTheme::ThemeType(theme));
        MoxAppTheme::setGlobalThemeColors(colors);
        QApplication::setPalette(MoxAppTheme::themeColorsToPalette(colors));
    }
    MoxGuiIcons::initGlobalData();
}

// With a file, saves the window there once it has settled and quits.
inline void grabWhenSettled(QWidget* win, const QString& file)
{
    if (file.isEmpty())
        return;
    QTimer::singleShot(1500, win, [win, file] {
        QPixmap shot = win->grab();
        // Overlay windows that float over it (tool-tip windows, open menus,
        // completion pop-ups) are drawn in too.
        QPainter painter(&shot);
        const QPoint origin = win->mapToGlobal(QPoint(0, 0));
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w != win && w->isVisible() && (w->windowType() == Qt::ToolTip || w->windowType() == Qt::Popup))
                painter.drawPixmap(w->mapToGlobal(QPoint(0, 0)) - origin, w->grab());
        }
        painter.end();
        shot.save(file);
        QCoreApplication::quit();
    });
}

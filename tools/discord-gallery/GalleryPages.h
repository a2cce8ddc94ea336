#pragma once

#include <QtCore/QMap>
#include <QtCore/QString>
#include <functional>

class DisTestEnv;
class QWidget;

// A gallery page registers itself from its own file with a static GalleryPage.
class GalleryPage {
public:
    using Factory = std::function<QWidget*(DisTestEnv*)>;
    GalleryPage(const QString& name, Factory factory) { registry().insert(name, std::move(factory)); }
    static const QMap<QString, Factory>& all() { return registry(); }

private:
    static QMap<QString, Factory>& registry()
    {
        static QMap<QString, Factory> pages;
        return pages;
    }
};

/*
 * Registers the bundled font with Qt and builds fonts from its family name.
 */
#include "support/TestFont.h"

#include <QtGui/QFontDatabase>
#include <QtGui/QFontMetrics>
#include <QtGui/QGuiApplication>

#ifndef MOX_TEST_FONT_PATH
#define MOX_TEST_FONT_PATH ""
#endif

QString TestFont::install()
{
    // The static initializer runs once, so a failed registration is remembered too and not
    // retried.
    static const QString family = [] {
        const int id = QFontDatabase::addApplicationFont(QStringLiteral(MOX_TEST_FONT_PATH));
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        return families.isEmpty() ? QString() : families.first();
    }();
    return family;
}

QFont TestFont::font(int pixelSize)
{
    QFont f(install());
    f.setPixelSize(pixelSize);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

void TestFont::useAsApplicationFont(int pixelSize)
{
    QGuiApplication::setFont(font(pixelSize));
}

QFont TestFont::ofHeight(int height)
{
    // Tries 6 to 39 pixels upwards, so the smallest size wins when several share the height.
    for (int px = 6; px < 40; ++px) {
        const QFont f = font(px);
        if (QFontMetrics(f).height() == height)
            return f;
    }
    return QFont();
}

#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QtCore/QVector>
#include <QtGui/QColor>
#include <QtGui/QPalette>

class QSettings;

namespace MoxAppTheme {

// Order matters: it is the order of the theme list in the preferences.
enum ThemeType : qint32 {
    Carbon = 0,
    Polar = 1,
    Stealth = 2,
    Sakura = 3,
};

// Sixteen named colours; an invalid colour means "not given". Field names
// are the keys of "custom_theme.json".
struct ThemeColors {
    QColor window;
    QColor text;
    QColor disabled_text;
    QColor bright_text;
    QColor highlight;
    QColor highlighted_text;
    QColor base;
    QColor alternate_base;
    QColor shadow;
    QColor button;
    QColor disabled_button;
    QColor unread_badge;
    QColor unread_badge_text;
    QColor icon;
    QColor disabled_icon;
    QColor chat_timestamp;

    bool operator==(const ThemeColors& o) const;
    bool operator!=(const ThemeColors& o) const { return !(*this == o); }
};

struct GlobalData {
    QVector<ThemeType> themes;
    QString oldSettingsKey;
    QString newSettingsKey;
};

QVector<ThemeType> themesList();
QString oldSettingsName();
QString newSettingsName();
QString themeDisplayName(ThemeType type);
QString themeToSettingsString(ThemeType type);
ThemeType settingsStringToTheme(const QString& text);
ThemeType settingsVariantToTheme(const QVariant& value);
ThemeType settingsToThemeType(const QSettings& settings);

ThemeColors namedThemeColors(ThemeType type);
ThemeColors jsonObjectToThemeColors(const QJsonObject& object);
QJsonObject themeColorsToJsonObject(const ThemeColors& colors);
// The preset named in the settings, or "custom_theme.json" beside the
// settings file when that holds a JSON object.
ThemeColors settingsToThemeColors(const QSettings& settings);
QPalette themeColorsToPalette(const ThemeColors& colors);
QPalette settingsToPalette(const QSettings& settings);
ThemeColors paletteToDerivedThemeColors(const QPalette& palette);

// The current theme: all invalid until the application object sets it.
const ThemeColors& getGlobalThemeColors();
void setGlobalThemeColors(const ThemeColors& colors);
}

namespace MoxColor {
// HSLuv lightness step, linear in the cube root of the lightness.
QColor adjustLightness(const QColor& color, double step);
// The contrast ratio of two opaque colours, from 1 to 21 (relative luminance
// as for the web's accessibility guidelines).
double contrastRatio(const QColor& a, const QColor& b);
// `color` unchanged when it has `ratio` against `background`, else mixed
// toward `toward` in small steps until it does (at most `toward` itself).
QColor withContrast(const QColor& color, const QColor& background, const QColor& toward, double ratio);
}

/*
 * Turns the theme choice in the settings into colours and a QPalette, and does the colour
 * arithmetic behind it. A stored value becomes a ThemeType, whose preset row is expanded to a
 * ThemeColors, unless settingsToThemeColors finds a custom_theme.json that holds an object.
 * themeColorsToPalette maps the colours to palette roles, and paletteToDerivedThemeColors goes the
 * other way. An invalid QColor marks a colour that is not given. The current theme is a single
 * process-wide object.
 */
#include "core/gui/MoxAppTheme.h"

#include "core/MoxCredFile.h"

#include "core/gui/nimbralcolor.h"

#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QSettings>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace MoxAppTheme {

namespace {

// Built on the first call, so it does not depend on the order in which other static objects are
// initialised.
GlobalData& g_data()
{
    static GlobalData data{
        {Carbon, Polar, Stealth, Sakura},
        QStringLiteral("theme/light_theme"),
        QStringLiteral("theme/preset_name"),
    };
    return data;
}

ThemeColors& g_themeColors()
{
    static ThemeColors colors;
    return colors;
}

// Field table in file order, shared by the JSON reader, writer and equality.
struct FieldInfo {
    const char* key;
    // A pointer to member, so a loop can reach the same colour in whichever ThemeColors it is
    // given.
    QColor ThemeColors::*field;
};

// A colour added to ThemeColors needs a row here too, or comparison and both JSON directions pass
// over it.
const FieldInfo kFields[] = {
    {"window", &ThemeColors::window},
    {"text", &ThemeColors::text},
    {"disabled_text", &ThemeColors::disabled_text},
    {"bright_text", &ThemeColors::bright_text},
    {"highlight", &ThemeColors::highlight},
    {"highlighted_text", &ThemeColors::highlighted_text},
    {"base", &ThemeColors::base},
    {"alternate_base", &ThemeColors::alternate_base},
    {"shadow", &ThemeColors::shadow},
    {"button", &ThemeColors::button},
    {"disabled_button", &ThemeColors::disabled_button},
    {"unread_badge", &ThemeColors::unread_badge},
    {"unread_badge_text", &ThemeColors::unread_badge_text},
    {"icon", &ThemeColors::icon},
    {"disabled_icon", &ThemeColors::disabled_icon},
    {"chat_timestamp", &ThemeColors::chat_timestamp},
};

QColor hex(const char* name)
{
    return QColor(QLatin1String(name));
}

// The four presets, indexed by ThemeType, with their names. Dark presets
// fill every colour, shade the shadow like the base and draw badges and icons
// in the text colour; light ones leave bright text, shadow and the disabled
// button to the starting palette and have an icon colour of their own.
struct Preset {
    const char* settingsName;
    const char* displayName; // not translated
    bool dark;
    const char* window;
    const char* text;
    const char* disabledText;
    int disabledTextDarker; // QColor::darker factor; 0 keeps the colour as given
    const char* highlight;
    const char* highlightedText;
    const char* base;
    const char* alternateBase;
    const char* button;
    const char* icon; // light presets only
};

// The rows must stay in the numeric order of ThemeType, because presetOf uses the enum value as
// the index.
const Preset kPresets[] = {
    {"carbon", "Carbon (Dark)", true, "#3c3d40", "#d0d1d4", "#a4a6a8", 120, "#bfc7d5", "#2d2c27", "#2e2f31", "#29292b",
        "#4a4b50", nullptr},
    {"polar", "Polar (Light)", false, "#dddde2", "#121218", "#8c8c91", 0, "#5a616f", "#ffffff", "#fbfcfe", "#eaeaee",
        "#edecf1", "#62646d"},
    {"stealth", "Stealth (Dark)", true, "#1e1f20", "#d4d1d0", "#d4d1d0", 150, "#d3d2d0", "#2d2c27", "#171819",
        "#131316", "#2c2d2f", nullptr},
    {"sakura", "Sakura (Light)", false, "#f8edf2", "#181212", "#918c8c", 0, "#9c769c", "#ffffff", "#fff7fc", "#f2eaed",
        "#fef3f9", "#786470"},
};

constexpr double MinTextContrast = 4.5;

const Preset* presetOf(ThemeType type)
{
    // The unsigned cast lets one comparison catch both ends: -1 becomes a huge number and gives
    // null, just as 4 does.
    return uint(type) < uint(std::size(kPresets)) ? &kPresets[type] : nullptr;
}

}

// Two colours that are both not given count as equal.
bool ThemeColors::operator==(const ThemeColors& o) const
{
    for (const FieldInfo& f : kFields) {
        if (this->*f.field != o.*f.field)
            return false;
    }
    return true;
}

QVector<ThemeType> themesList()
{
    return g_data().themes;
}

QString oldSettingsName()
{
    return g_data().oldSettingsKey;
}

QString newSettingsName()
{
    return g_data().newSettingsKey;
}

QString themeDisplayName(ThemeType type)
{
    const Preset* p = presetOf(type);
    return p ? QLatin1String(p->displayName) : QString();
}

QString themeToSettingsString(ThemeType type)
{
    const Preset* p = presetOf(type);
    return p ? QLatin1String(p->settingsName) : QString();
}

// The match is exact and case-sensitive; an empty or unknown name falls back to Carbon.
ThemeType settingsStringToTheme(const QString& text)
{
    for (ThemeType t : g_data().themes) {
        if (text == themeToSettingsString(t))
            return t;
    }
    return Carbon;
}

ThemeType settingsVariantToTheme(const QVariant& value)
{
    // Bool must be tested first, since it also converts to a string: true would become "true",
    // match no preset name and give Carbon instead of Polar.
    if (value.userType() == QMetaType::Bool)
        return value.toBool() ? Polar : Carbon;
    if (value.canConvert<QString>())
        return settingsStringToTheme(value.toString());
    return Carbon;
}

ThemeType settingsToThemeType(const QSettings& settings)
{
    // The old light-theme flag wins for as long as its key exists; the preset name counts only
    // when that key is absent.
    if (settings.contains(oldSettingsName()))
        return settings.value(oldSettingsName()).toBool() ? Polar : Carbon;
    return settingsVariantToTheme(settings.value(newSettingsName()));
}

ThemeColors namedThemeColors(ThemeType type)
{
    ThemeColors c;
    // A value outside the enum gives a set with no colour in it.
    if (!presetOf(type))
        return c;
    const Preset& p = *presetOf(type);
    c.window = hex(p.window);
    c.text = hex(p.text);
    // The factor divides the HSV value: Stealth gives the same colour for text and disabled text,
    // and its 150 takes the value from 212 to about 141.
    c.disabled_text = p.disabledTextDarker ? hex(p.disabledText).darker(p.disabledTextDarker) : hex(p.disabledText);
    c.highlight = hex(p.highlight);
    c.highlighted_text = hex(p.highlightedText);
    c.base = hex(p.base);
    c.alternate_base = hex(p.alternateBase);
    c.button = hex(p.button);
    // Reads highlighted_text, so it has to follow that assignment; the branches below likewise
    // build on the colours set above.
    c.unread_badge_text = c.highlighted_text;
    if (p.dark) {
        c.bright_text = QColor(Qt::white);
        c.shadow = c.base;
        c.disabled_button = c.button.darker(107);
        c.unread_badge = c.text;
        c.icon = c.text;
        c.disabled_icon = c.disabled_text;
        // Only a starting tint. Carbon's base has the HSV value 49, which becomes about 78, a
        // contrast near 1.5; withContrast below then moves it toward the text colour.
        c.chat_timestamp = c.base.lighter(160);
    } else {
        c.unread_badge = c.highlight;
        c.icon = hex(p.icon);
        c.disabled_icon = c.disabled_text.lighter(125);
        c.chat_timestamp = c.base.darker(130);
    }
    // Times are text on the base: readable, though quieter than the text.
    c.chat_timestamp = MoxColor::withContrast(c.chat_timestamp, c.base, c.text, MinTextContrast);
    return c;
}

ThemeColors jsonObjectToThemeColors(const QJsonObject& object)
{
    ThemeColors c;
    for (const FieldInfo& f : kFields) {
        const QJsonValue v = object.value(QLatin1String(f.key));
        // A missing key reads as an undefined value and ends here too, leaving the colour invalid.
        if (!v.isString())
            continue;
        QColor color;
        // A string that names no colour leaves it invalid, the same as a missing key.
        color.setNamedColor(v.toString());
        c.*f.field = color;
    }
    return c;
}

QJsonObject themeColorsToJsonObject(const ThemeColors& colors)
{
    QJsonObject o;
    for (const FieldInfo& f : kFields) {
        const QColor& color = colors.*f.field;
        // Colours not given are left out, so they come back as not given when read again. The name
        // is written as #rrggbb, without alpha.
        if (color.isValid())
            o.insert(QLatin1String(f.key), color.name());
    }
    return o;
}

ThemeColors settingsToThemeColors(const QSettings& settings)
{
    // The custom theme is looked up in the folder of this settings object's own file.
    const QDir dir = QFileInfo(settings.fileName()).absoluteDir();
    const QString path = dir.filePath(QStringLiteral("custom_theme.json"));
    QByteArray bytes;
    // A file that cannot be read, or is far too large, reads as empty and
    // fails to parse.
    if (MoxCredFile::readWhole(path, &bytes) != MoxCredFile::WholeRead::Missing) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
        if (error.error != QJsonParseError::NoError)
            qDebug().noquote() << "Error parsing custom theme JSON:" << error.errorString();
        else if (doc.isObject())
            return jsonObjectToThemeColors(doc.object());
    }
    // Reached when the custom file is missing, does not parse or holds something other than an
    // object. An object replaces the preset as a whole: keys it lacks are not filled in from here.
    return namedThemeColors(settingsToThemeType(settings));
}

QPalette themeColorsToPalette(const ThemeColors& c)
{
    QPalette p;
    p.setBrush(QPalette::Window, c.window);
    p.setBrush(QPalette::WindowText, c.text);
    p.setBrush(QPalette::Text, c.text);
    p.setBrush(QPalette::ButtonText, c.text);
    // Light presets give no bright text, shadow or disabled button; skipping an invalid colour
    // keeps what QPalette starts with.
    if (c.bright_text.isValid())
        p.setBrush(QPalette::BrightText, c.bright_text);
    // Setting a role without a group writes all groups, so the Disabled entries must come after
    // the general ones or they would be overwritten.
    p.setBrush(QPalette::Disabled, QPalette::WindowText, c.disabled_text);
    p.setBrush(QPalette::Disabled, QPalette::Text, c.disabled_text);
    p.setBrush(QPalette::Disabled, QPalette::ButtonText, c.disabled_text);
    p.setBrush(QPalette::Base, c.base);
    p.setBrush(QPalette::AlternateBase, c.alternate_base);
    if (c.shadow.isValid())
        p.setBrush(QPalette::Shadow, c.shadow);
    p.setBrush(QPalette::Button, c.button);
    p.setBrush(QPalette::Highlight, c.highlight);
    p.setBrush(QPalette::HighlightedText, c.highlighted_text);
    if (c.disabled_button.isValid())
        p.setBrush(QPalette::Disabled, QPalette::Button, c.disabled_button);
    p.setBrush(QPalette::Disabled, QPalette::Light, QColor(Qt::transparent));
    p.setBrush(QPalette::ToolTipBase, c.window);
    p.setBrush(QPalette::ToolTipText, c.text);
    return p;
}

// Goes by the settings alone and does not look at custom_theme.json.
QPalette settingsToPalette(const QSettings& settings)
{
    return themeColorsToPalette(namedThemeColors(settingsToThemeType(settings)));
}

ThemeColors paletteToDerivedThemeColors(const QPalette& p)
{
    ThemeColors c;
    c.window = p.color(QPalette::Active, QPalette::Window);
    c.text = p.color(QPalette::Active, QPalette::Text);
    c.disabled_text = p.color(QPalette::Disabled, QPalette::Text);
    c.bright_text = p.color(QPalette::Active, QPalette::BrightText);
    c.highlight = p.color(QPalette::Active, QPalette::Highlight);
    c.highlighted_text = p.color(QPalette::Active, QPalette::HighlightedText);
    c.base = p.color(QPalette::Active, QPalette::Base);
    c.alternate_base = p.color(QPalette::Active, QPalette::AlternateBase);
    c.shadow = p.color(QPalette::Active, QPalette::Shadow);
    c.button = p.color(QPalette::Active, QPalette::Button);
    c.disabled_button = p.color(QPalette::Disabled, QPalette::Button);
    // A palette has no roles for badges, icons and timestamps, so from here on they are derived
    // from the colours it does have.
    c.unread_badge = c.highlight;
    c.unread_badge_text = c.highlighted_text;
    c.icon = Nimbral::hsluvMix(p.color(QPalette::Active, QPalette::WindowText), c.window, 0.35);
    c.disabled_icon = Nimbral::hsluvMix(p.color(QPalette::Disabled, QPalette::WindowText), c.window, 0.2);
    c.chat_timestamp = c.disabled_text;
    return c;
}

// The reference is to the shared object itself, so a later setGlobalThemeColors shows through it.
const ThemeColors& getGlobalThemeColors()
{
    return g_themeColors();
}

void setGlobalThemeColors(const ThemeColors& colors)
{
    g_themeColors() = colors;
}

}

namespace MoxColor {

QColor adjustLightness(const QColor& color, double step)
{
    const Nimbral::Hsl hsl = Nimbral::hsl_of_rgb(Nimbral::rgb_of_qcolor(color));
    // Adds the step to the cube root and cubes the result, with hue and saturation unchanged. A
    // lightness of 0.125 has the root 0.5; a step of 0.25 adds 0.2, and 0.7 cubed is 0.343. The
    // clamp stops large steps at black or white.
    const double root = std::clamp(std::cbrt(hsl.l) + 0.8 * step, 0.0, 1.0);
    const Nimbral::Rgb rgb = Nimbral::rgb_of_hsl(hsl.h, hsl.s, root * root * root);
    return Nimbral::qcolor_of_rgb(rgb.r, rgb.g, rgb.b);
}

namespace {

double relativeLuminance(const QColor& c)
{
    // Undoes the sRGB transfer curve, because the weighted sum below holds for linear light. The
    // weights add up to 1, so white gives 1 and black 0.
    auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

}

double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    // Taking the larger luminance on top makes the order of the arguments irrelevant. The 0.05
    // keeps black from dividing by zero: white on black is 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Tries mixes at 0, 1/40, 2/40 and so on, and returns the first that reaches the ratio. For black
// on black toward white with 4.5, step 18 gives about 4.4 and step 19 about 4.8, so the mix at
// 0.475 is returned.
QColor withContrast(const QColor& color, const QColor& background, const QColor& toward, double ratio)
{
    constexpr int Steps = 40;
    for (int i = 0; i < Steps; ++i) {
        const double t = double(i) / Steps;
        const QColor mixed = QColor::fromRgbF(color.redF() + (toward.redF() - color.redF()) * t,
            color.greenF() + (toward.greenF() - color.greenF()) * t,
            color.blueF() + (toward.blueF() - color.blueF()) * t);
        if (contrastRatio(mixed, background) >= ratio)
            return i == 0 ? color : mixed;
    }
    // The last resort, returned without a test, so the ratio is not guaranteed when even this
    // colour falls short.
    return toward;
}

}

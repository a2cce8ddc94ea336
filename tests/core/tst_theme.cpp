/*
 * Tests how theme colours are chosen and converted: from the preset table, from settings in an ini
 * file, from a custom JSON file, and to and from a QPalette. The settings tests write files into
 * one temporary directory, open QSettings on them and compare the result with the named preset or
 * the few colours the JSON gives. Since that directory is shared by the tests, init() clears both
 * files before each run. The remaining tests cover the colour arithmetic behind the presets and
 * the process-wide theme colours.
 */
#include "core/gui/MoxAppTheme.h"

#include "support/TestMain.h"
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QRegularExpression>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

namespace tst_theme {
namespace {

using namespace MoxAppTheme;
} // namespace
} // namespace tst_theme

// The macro specialises a Qt template and so has to stand in the global namespace, which is why
// the test namespace closes above and reopens below. It must also come before the data tables that
// use ThemeType as a column.
Q_DECLARE_METATYPE(MoxAppTheme::ThemeType)

namespace tst_theme {
namespace {

// Counts the colours that are set, relying on the JSON form leaving out invalid ones. A full dark
// preset gives 16.
int validCount(const ThemeColors& c)
{
    return themeColorsToJsonObject(c).size();
}

class TestTheme : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    QString iniPath() const { return m_dir.filePath(QStringLiteral("settings.ini")); }
    // The QVERIFYs return from this helper alone; the calling test then carries on, though it is
    // marked as failed.
    void writeFile(const QString& name, const QByteArray& bytes)
    {
        QFile f(m_dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        // The bytes must reach the file before its time is set, or the write on closing would
        // replace that time with the present one.
        f.flush();
        // QSettings reuses its parsed copy of a file whose size and time look
        // unchanged; give each rewrite its own modification time.
        static int generation = 0;
        // The counter is shared by all calls, so the third write of a run is stamped three seconds
        // ahead of the clock and the fourth four.
        QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(++generation), QFileDevice::FileModificationTime));
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row. Removing a file that is not
    // there just returns false, and removing the link made by the endless file test leaves its
    // target alone.
    void init()
    {
        QVERIFY(m_dir.isValid());
        QFile::remove(iniPath());
        QFile::remove(m_dir.filePath(QStringLiteral("custom_theme.json")));
    }

    void presetTable()
    {
        QCOMPARE(themesList(), (QVector<ThemeType>{Carbon, Polar, Stealth, Sakura}));
        QCOMPARE(themeDisplayName(Stealth), QStringLiteral("Stealth (Dark)"));
        QCOMPARE(themeToSettingsString(Sakura), QStringLiteral("sakura"));
        for (ThemeType t : themesList())
            QCOMPARE(settingsStringToTheme(themeToSettingsString(t)), t);
        const ThemeType outside = ThemeType(4);
        QVERIFY(themeDisplayName(outside).isEmpty());
        QVERIFY(themeToSettingsString(outside).isEmpty());
        QCOMPARE(validCount(namedThemeColors(outside)), 0);

        // Light presets leave three colours to the starting palette.
        QCOMPARE(validCount(namedThemeColors(Carbon)), 16);
        QCOMPARE(validCount(namedThemeColors(Stealth)), 16);
        // 16 less bright_text, shadow and disabled_button. A light row lists 8 colours and 5 more
        // are derived, which makes 13; a dark row lists 10 and has 6 derived.
        QCOMPARE(validCount(namedThemeColors(Polar)), 13);
        QCOMPARE(validCount(namedThemeColors(Sakura)), 13);

        const ThemeColors carbon = namedThemeColors(Carbon);
        QCOMPARE(carbon.window.name(), QStringLiteral("#3c3d40"));
        // The expected colour is built with the same darker() call because QColor compares 16-bit
        // channels, which a rounded #rrggbb value could miss.
        QCOMPARE(carbon.disabled_text, QColor(QStringLiteral("#a4a6a8")).darker(120));
        QCOMPARE(carbon.unread_badge, carbon.text);
        const ThemeColors sakura = namedThemeColors(Sakura);
        QCOMPARE(sakura.unread_badge, sakura.highlight);
        QCOMPARE(sakura.disabled_icon, sakura.disabled_text.lighter(125));

        // The JSON form is the canonical custom file: it reads back unchanged.
        for (ThemeType t : themesList()) {
            const QJsonObject o = themeColorsToJsonObject(namedThemeColors(t));
            // JSON is compared with JSON, not colour with colour: derived shades can hold more
            // precision than the #rrggbb text keeps.
            QCOMPARE(themeColorsToJsonObject(jsonObjectToThemeColors(o)), o);
        }
    }

    void presetColours_data()
    {
        QTest::addColumn<ThemeType>("type");
        QTest::addColumn<QString>("given"); // key=colour pairs as the preset table lists them
        QTest::addColumn<QColor>("disabledText");
        QTest::newRow("carbon")
            << Carbon
            << "window=#3c3d40 text=#d0d1d4 bright_text=#ffffff highlight=#bfc7d5 highlighted_text=#2d2c27 "
               "base=#2e2f31 alternate_base=#29292b shadow=#2e2f31 button=#4a4b50 icon=#d0d1d4"
            << QColor(QStringLiteral("#a4a6a8")).darker(120);
        QTest::newRow("polar") << Polar
                               << "window=#dddde2 text=#121218 highlight=#5a616f highlighted_text=#ffffff base=#fbfcfe "
                                  "alternate_base=#eaeaee button=#edecf1 icon=#62646d"
                               << QColor(QStringLiteral("#8c8c91"));
        QTest::newRow("stealth")
            << Stealth
            << "window=#1e1f20 text=#d4d1d0 bright_text=#ffffff highlight=#d3d2d0 highlighted_text=#2d2c27 "
               "base=#171819 alternate_base=#131316 shadow=#171819 button=#2c2d2f icon=#d4d1d0"
            << QColor(QStringLiteral("#d4d1d0")).darker(150);
        QTest::newRow("sakura")
            << Sakura
            << "window=#f8edf2 text=#181212 highlight=#9c769c highlighted_text=#ffffff base=#fff7fc "
               "alternate_base=#f2eaed button=#fef3f9 icon=#786470"
            << QColor(QStringLiteral("#918c8c"));
    }
    // Checks the listed colours against the table, then the derived ones against rules that differ
    // between dark and light presets.
    void presetColours()
    {
        QFETCH(ThemeType, type);
        QFETCH(QString, given);
        const ThemeColors c = namedThemeColors(type);
        const QJsonObject o = themeColorsToJsonObject(c);
        for (const QString& pair : given.split(QLatin1Char(' '))) {
            // "window=#3c3d40" gives the key "window" and the colour "#3c3d40". A key missing from
            // the JSON reads as an empty string and fails the comparison.
            const QString key = pair.section(QLatin1Char('='), 0, 0);
            QCOMPARE(o.value(key).toString(), pair.section(QLatin1Char('='), 1));
        }
        QTEST(c.disabled_text, "disabledText");
        // The table gives bright_text to the dark presets alone, so its validity tells the two
        // kinds apart.
        const bool dark = c.bright_text.isValid();
        QCOMPARE(c.disabled_button, dark ? c.button.darker(107) : QColor());
        QCOMPARE(c.unread_badge, dark ? c.text : c.highlight);
        QCOMPARE(c.unread_badge_text, c.highlighted_text);
        QCOMPARE(c.disabled_icon, dark ? c.disabled_text : c.disabled_text.lighter(125));
        // Times start from a shade of the base and are moved toward the text
        // until readable on the base; none of the four shades is.
        const QColor shade = dark ? c.base.lighter(160) : c.base.darker(130);
        QVERIFY(MoxColor::contrastRatio(shade, c.base) < 4.5);
        const double ratio = MoxColor::contrastRatio(c.chat_timestamp, c.base);
        // The upper limit checks that the shade stops soon after it becomes readable and does not
        // jump straight to the text colour.
        QVERIFY2(ratio >= 4.5 && ratio < 5.5, qPrintable(QString::number(ratio)));
        QVERIFY(MoxColor::contrastRatio(c.chat_timestamp, c.base) < MoxColor::contrastRatio(c.text, c.base));
    }

    void themeTypeFromSettings_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<ThemeType>("expected");
        QTest::newRow("absent") << QByteArray() << Carbon;
        QTest::newRow("preset") << QByteArray("[theme]\npreset_name=stealth\n") << Stealth;
        // Preset names match exactly, so "Polar" counts as unknown and falls back to Carbon.
        QTest::newRow("case matters") << QByteArray("[theme]\npreset_name=Polar\n") << Carbon;
        QTest::newRow("unknown") << QByteArray("[theme]\npreset_name=neon\n") << Carbon;
        QTest::newRow("legacy light") << QByteArray("[theme]\nlight_theme=true\n") << Polar;
        // The old light_theme key is decisive when present: false selects Carbon even though
        // preset_name asks for sakura.
        QTest::newRow("legacy wins") << QByteArray("[theme]\nlight_theme=false\npreset_name=sakura\n") << Carbon;
    }
    void themeTypeFromSettings()
    {
        QFETCH(QByteArray, ini);
        writeFile(QStringLiteral("settings.ini"), ini);
        const QSettings s(iniPath(), QSettings::IniFormat);
        QTEST(settingsToThemeType(s), "expected");
        QFETCH(ThemeType, expected);
        // init() has removed the custom JSON file, so the colours must be exactly those of the
        // preset.
        QVERIFY(settingsToThemeColors(s) == namedThemeColors(expected));
        QCOMPARE(settingsToPalette(s).color(QPalette::Window), namedThemeColors(expected).window);
        // Ini files hand values back as text, so a variant holding a real bool has to be tried
        // directly.
        QCOMPARE(settingsVariantToTheme(QVariant(true)), Polar);
        QCOMPARE(settingsVariantToTheme(QVariant(QStringLiteral("sakura"))), Sakura);
        QCOMPARE(settingsVariantToTheme(QVariant()), Carbon);
    }

    void customThemeFile_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("usesPreset");
        QTest::addColumn<QString>("debugMessage");
        // An array is valid JSON but no object, so the preset applies without a parse error being
        // logged.
        QTest::newRow("array is ignored quietly") << QByteArray("[]") << true << QString();
        QJsonParseError err{};
        // The expected wording is taken from Qt's own parser, so the row does not depend on how a
        // given Qt version phrases it.
        QJsonDocument::fromJson("{\"window\": ", &err);
        QTest::newRow("malformed") << QByteArray("{\"window\": ") << true
                                   << QStringLiteral("Error parsing custom theme JSON: ") + err.errorString();
        // One usable colour among a number where text is expected, an unknown colour name and an
        // unknown key; window alone should remain.
        QTest::newRow("only window") << QByteArray(
            "{\"window\": \"#102030\", \"text\": 5, \"base\": \"nocolour\", \"extra\": \"#fff\"}")
                                     << false << QString();
    }
    // A theme file that never ends is read no further than a bound and
    // ignored like a damaged one.
    void endlessCustomThemeFileIsIgnored()
    {
        writeFile(QStringLiteral("settings.ini"), "[theme]\npreset_name=polar\n");
        // Reading this device never reaches an end of file, so a reader without a bound would not
        // return.
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), m_dir.filePath(QStringLiteral("custom_theme.json"))));
        const QSettings s(iniPath(), QSettings::IniFormat);
        // The test also fails if this message does not arrive. The pattern fixes just the start,
        // leaving the parser's reason open.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Error parsing custom theme JSON: ")));
        QVERIFY(settingsToThemeColors(s) == namedThemeColors(Polar));
    }

    void customThemeFile()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, usesPreset);
        QFETCH(QString, debugMessage);
        writeFile(QStringLiteral("settings.ini"), "[theme]\npreset_name=polar\n");
        writeFile(QStringLiteral("custom_theme.json"), json);
        // Opened after both files are written, so that it parses the new contents. It is the sole
        // argument below, so the custom file has to be found through the location of the ini file.
        const QSettings s(iniPath(), QSettings::IniFormat);
        if (!debugMessage.isEmpty())
            QTest::ignoreMessage(QtDebugMsg, qPrintable(debugMessage));
        const ThemeColors c = settingsToThemeColors(s);
        if (usesPreset) {
            QVERIFY(c == namedThemeColors(Polar));
            return;
        }
        // No merging with the preset: only the one good colour is given.
        QCOMPARE(validCount(c), 1);
        QCOMPARE(c.window.name(), QStringLiteral("#102030"));

        const QPalette start;
        const QPalette p = themeColorsToPalette(c);
        QCOMPARE(p.color(QPalette::Window), c.window);
        // A missing text colour leaves the role invalid, while missing bright_text and shadow keep
        // the default palette's values, as the light presets need.
        QVERIFY(!p.color(QPalette::Text).isValid());
        QCOMPARE(p.color(QPalette::BrightText), start.color(QPalette::BrightText));
        QCOMPARE(p.color(QPalette::Shadow), start.color(QPalette::Shadow));
    }

    void paletteRoles()
    {
        const ThemeColors c = namedThemeColors(Carbon);
        const QPalette p = themeColorsToPalette(c);
        for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
            QCOMPARE(p.color(g, QPalette::Window), c.window);
            QCOMPARE(p.color(g, QPalette::ButtonText), c.text);
            QCOMPARE(p.color(g, QPalette::Button), c.button);
            QCOMPARE(p.color(g, QPalette::HighlightedText), c.highlighted_text);
            QCOMPARE(p.color(g, QPalette::ToolTipBase), c.window);
            QCOMPARE(p.color(g, QPalette::ToolTipText), c.text);
        }
        QCOMPARE(p.color(QPalette::Disabled, QPalette::Text), c.disabled_text);
        QCOMPARE(p.color(QPalette::Disabled, QPalette::Button), c.disabled_button);
        QCOMPARE(p.color(QPalette::Disabled, QPalette::Light), QColor(Qt::transparent));

        const ThemeColors d = paletteToDerivedThemeColors(p);
        QCOMPARE(d.window, c.window);
        QCOMPARE(d.text, c.text);
        // The way back from a palette loses detail, as no role holds a badge or timestamp colour.
        // Carbon's badge was its text colour but comes back as highlight, and the timestamp
        // becomes the disabled text.
        QCOMPARE(d.unread_badge, c.highlight);
        QCOMPARE(d.chat_timestamp, c.disabled_text);
        // Icons sit between the text and the window colour, closer to the text.
        const auto grey = [](const QColor& x) { return qGray(x.rgb()); };
        QVERIFY(grey(d.icon) < grey(c.text) && grey(d.icon) > grey(c.window));
        // Carbon's text has grey 209 and its window 61, so the icon must lie above the midpoint of
        // 135 and below 209.
        QVERIFY(qAbs(grey(d.icon) - grey(c.text)) < qAbs(grey(d.icon) - grey(c.window)));
    }

    void adjustLightnessClamps()
    {
        QCOMPARE(MoxColor::adjustLightness(Qt::black, -0.2), QColor(Qt::black));
        QCOMPARE(MoxColor::adjustLightness(Qt::white, 0.2), QColor(Qt::white));
        const QColor mid(0x50, 0x60, 0x70);
        QVERIFY(qGray(MoxColor::adjustLightness(mid, 0.1).rgb()) > qGray(mid.rgb()));
        QVERIFY(qGray(MoxColor::adjustLightness(mid, -0.1).rgb()) < qGray(mid.rgb()));
    }

    void contrast()
    {
        // The ratio is (lighter luminance + 0.05) / (darker luminance + 0.05), so black on white
        // gives 1.05 / 0.05 = 21 and equal colours give 1.
        QCOMPARE(MoxColor::contrastRatio(Qt::black, Qt::white), 21.0);
        QCOMPARE(MoxColor::contrastRatio(Qt::white, Qt::white), 1.0);
        QVERIFY(qAbs(MoxColor::contrastRatio(QColor(0x76, 0x76, 0x76), Qt::white) - 4.54) < 0.01);
        // A colour that already reaches the ratio is kept; one that cannot
        // gets the goal colour.
        const QColor grey(0x60, 0x60, 0x60);
        // #606060 has a ratio of about 6.3 on white and is kept. On black it has about 3.3 and the
        // goal #202020 about 1.3, so 4.5 is out of reach and the goal itself comes back.
        QCOMPARE(MoxColor::withContrast(grey, Qt::white, Qt::black, 4.5), grey);
        QCOMPARE(MoxColor::withContrast(grey, Qt::black, QColor(0x20, 0x20, 0x20), 4.5), QColor(0x20, 0x20, 0x20));
        const QColor moved = MoxColor::withContrast(QColor(0xc0, 0xc0, 0xc0), Qt::white, Qt::black, 4.5);
        QVERIFY(MoxColor::contrastRatio(moved, Qt::white) >= 4.5);
        // #c0c0c0 starts near 1.8 on white and must darken, but #606060 would already be past the
        // target, so the result has to stay lighter than that.
        QVERIFY(qGray(moved.rgb()) > 0x60);
    }

    void globalColours()
    {
        // Holds just as long as nothing earlier in the process has set the global colours; the
        // value set below stays until the program ends.
        QCOMPARE(validCount(getGlobalThemeColors()), 0);
        setGlobalThemeColors(namedThemeColors(Stealth));
        QVERIFY(getGlobalThemeColors() == namedThemeColors(Stealth));
    }
};

MOX_TEST_MAIN(TestTheme)

} // namespace
} // namespace tst_theme

#include "tst_theme.moc"

/*
 * Checks how preferences, proxy details, window geometry and the language override pass to and
 * from the settings file. Most tests write an INI text, load it through the code under test, and
 * compare the fields or look at the saved file through a plain QSettings. They all work on the
 * same path, so init clears it before each test and each data row. Beyond the values, they check
 * that reading creates no file, that old keys go away on saving, and that the file stays readable
 * by its owner alone.
 */
#include "core/gui/MoxSettings.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtGui/QFontDatabase>
#include <QtTest/QtTest>

#include "support/TestMain.h"
#include <sys/stat.h>

namespace tst_settings {
namespace {

QString settingsPath()
{
    return MoxSettingsFile::settingsFilePath();
}

// Replaces the whole settings file. The QVERIFY calls return from this helper only, so after a
// failure the calling test runs on, though it is already marked as failed.
void writeIni(const QByteArray& text)
{
    QDir().mkpath(QFileInfo(settingsPath()).absolutePath());
    QFile f(settingsPath());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
    // Pushes the text out before the time is set; a write at closing would set the time anew.
    f.flush();
    // QSettings reuses its parsed copy of a file whose size and time look
    // unchanged; give each rewrite its own modification time.
    static int generation = 0;
    // The static counter adds one second more on each call, so two rewrites within the same second
    // still differ.
    QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(++generation), QFileDevice::FileModificationTime));
}

// Reads the file without going through the preferences code. QSettings cannot be copied; the
// result is built directly in the caller, as C++17 guarantees.
QSettings plainIni()
{
    return QSettings(settingsPath(), QSettings::IniFormat);
}

class TestSettings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setApplicationName(QStringLiteral("Moxtrel"));
        QVERIFY(settingsPath().endsWith(QLatin1String("/settings.ini")));
    }
    void init()
    {
        // Removes an ordinary file but not a directory, which failedSaveIsReported leaves at this
        // path; the code below deals with that.
        QFile::remove(settingsPath());
        QFileInfo info(settingsPath());
        if (info.isDir())
            QDir(settingsPath()).removeRecursively();
    }

    void firstRunDefaults()
    {
        QVERIFY(!MoxSettingsFile::settingsFileExists());
        MoxPreferences p;
        // Set before loading, because the code font checked below takes its size from this font
        // when none is stored.
        p.message_buffer.setPointSizeF(13.5);
        p.loadFromSettingsFile();
        QCOMPARE(p.theme_type, MoxAppTheme::Carbon);
        QVERIFY(p.show_typing_indicators);
        QVERIFY(p.send_typing_indicators);
        QVERIFY(p.display_discord_nicknames);
        QVERIFY(!p.use_network_proxy);
        QCOMPARE(p.mouse_wheel_buffer_scroll_speed, 0.5);
        QCOMPARE(p.input_gate_threshold, 0.015848933f);
        QCOMPARE(p.join_leave_messages_mode, quint8(2));
        QCOMPARE(p.chat_avatar_mode, quint8(2));
        QCOMPARE(p.emoji_reaction_size_mode, quint8(0));
        QCOMPARE(p.user_list_width, 165);
        QCOMPARE(p.chat_emoji_size, 28);
        QCOMPARE(p.inactivity_threshold_minutes, 5);
        // The code font falls back to the system fixed font at the chat size.
        QCOMPARE(p.message_monospace.family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
        QCOMPARE(p.message_monospace.pointSizeF(), 13.5);

        {
            // Opened const and only read from, in a scope of its own, so that it is closed before
            // the check that no file has appeared.
            const MoxSettingsFile s;
            QVERIFY(!s.hasGeometry(QStringLiteral("chat_window")));
            QVERIFY(s.getGeometry(QStringLiteral("chat_window")).isEmpty());
        }
        // Reading creates nothing: the file appears with the first write.
        QVERIFY(!MoxSettingsFile::settingsFileExists());
    }

    void loadingReportsNothing()
    {
        // A line without "=" is a format error for QSettings.
        writeIni("[misc]\nshow_status_bar=false\nthis line is no key\n");
        // Static so that the handler can use it without a capture: only a lambda without captures
        // converts to the function pointer that qInstallMessageHandler takes.
        static QStringList warnings;
        warnings.clear();
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext&, const QString& text) {
                if (type != QtDebugMsg)
                    warnings.append(text);
            });
        MoxPreferences p;
        p.loadFromSettingsFile();
        // The old handler is put back before the comparisons, since a failing one returns at once
        // and would leave the test's handler installed.
        qInstallMessageHandler(previous);
        QCOMPARE(warnings, QStringList());
        // The good key is still applied although a bad line follows it.
        QVERIFY(!p.show_status_bar);
    }

    // A settings file far larger than any real one is not read: it is kept
    // aside and the defaults apply.
    void oversizedFileIsKeptAside()
    {
        writeIni("[misc]\nshow_status_bar=false\n");
        {
            // Stretches a valid file to 17 MiB. Its stored false differs from the default true, so
            // the check on show_status_bar tells whether the file was read.
            QFile f(settingsPath());
            QVERIFY(f.resize(qint64(17) << 20));
        }
        // Has to come before the load; the test fails if the warning does not appear.
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("is too large to be read; it was kept as ")));
        MoxPreferences p;
        p.loadFromSettingsFile();
        QVERIFY(p.show_status_bar);
        const QDir dir = QFileInfo(settingsPath()).absoluteDir();
        const QStringList aside = dir.entryList({QStringLiteral("settings.ini.unreadable-*")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        // The full size shows that the file was moved aside whole, not cut short.
        QCOMPARE(QFileInfo(dir.filePath(aside[0])).size(), qint64(17) << 20);
        // init removes only settings.ini, so a file left here would upset the count of 1 in a
        // later run over the same directory.
        QVERIFY(QFile::remove(dir.filePath(aside[0])));
    }

    // Values out of range are not all treated alike. The join/leave and avatar modes go back to
    // their default of 2, whether too high (7) or too low (-1, -4), while the reaction size is
    // clamped: 5 becomes 1 and -3 becomes 0.
    void loadedValues_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<int>("joinLeave");
        QTest::addColumn<int>("avatarMode");
        QTest::addColumn<int>("reactionSize");
        QTest::addColumn<bool>("sendTyping");
        QTest::newRow("modes above range")
            << QByteArray("[slack]\njoin_leave_messages_mode=7\nchat_avatar_mode=2\nemoji_reaction_size_mode=5\n") << 2
            << 2 << 1 << true;
        QTest::newRow("modes below range")
            << QByteArray("[slack]\njoin_leave_messages_mode=-1\nchat_avatar_mode=-4\nemoji_reaction_size_mode=-3\n")
            << 2 << 2 << 0 << true;
        QTest::newRow("modes in range") << QByteArray(
            "[slack]\njoin_leave_messages_mode=0\nchat_avatar_mode=1\nemoji_reaction_size_mode=1\n")
                                        << 0 << 1 << 1 << true;
        // Text that is no number counts as 0, which is in range and therefore kept; a missing key
        // gives the default instead, as the avatar mode of 2 shows.
        QTest::newRow("not numbers") << QByteArray("[slack]\njoin_leave_messages_mode=x\nemoji_reaction_size_mode=y\n")
                                     << 0 << 2 << 0 << true;
        // With no stored value of its own, sending takes the value of showing; the next row stores
        // one, and it wins.
        QTest::newRow("send typing follows show typing")
            << QByteArray("[misc]\nshow_typing_indicators=false\n") << 2 << 2 << 0 << false;
        QTest::newRow("send typing stored on its own")
            << QByteArray("[misc]\nshow_typing_indicators=false\n[privacy]\nsend_typing_indicators=true\n") << 2 << 2
            << 0 << true;
    }
    void loadedValues()
    {
        QFETCH(QByteArray, ini);
        writeIni(ini);
        MoxPreferences p;
        p.loadFromSettingsFile();
        QTEST(int(p.join_leave_messages_mode), "joinLeave");
        QTEST(int(p.chat_avatar_mode), "avatarMode");
        QTEST(int(p.emoji_reaction_size_mode), "reactionSize");
        QTEST(p.send_typing_indicators, "sendTyping");
    }

    void saveWritesEveryFieldAndDropsLegacyKeys()
    {
        // Starts from a file full of keys from older layouts, so that the save has something to
        // drop. The fields are then changed, saved, checked in the raw file and loaded into a
        // second object.
        writeIni("[theme]\nlight_theme=true\n"
                 "[misc]\nauto_close_accounts_window=true\nuse_chat_icons_in_window_manager=true\n"
                 "[experimental]\nuse_system_proxy_settings=true\n"
                 "[experimental_proxy]\ntype=socks5\nhostname=h\nport=1080\nuser=u\npassword=secret\n"
                 "[text_style]\napp_override=x\napp_override_style_strategy=1\n"
                 "[bindings]\npush_to_talk=F1\n");
        MoxPreferences p;
        p.loadFromSettingsFile();
        // With no preset name stored, the old light_theme flag selects the theme.
        QCOMPARE(p.theme_type, MoxAppTheme::Polar);
        // Loading already removes this key, whereas light_theme stays in the file until the
        // preferences are saved.
        QVERIFY(!plainIni().contains(QStringLiteral("misc/use_chat_icons_in_window_manager")));
        QVERIFY(plainIni().contains(QStringLiteral("theme/light_theme")));

        p.theme_type = MoxAppTheme::Sakura;
        p.message_buffer = QFont(QStringLiteral("DejaVu Sans"), 11);
        p.message_buffer.setStyleStrategy(QFont::NoAntialias);
        p.use_app_override = false;
        // An empty binding is saved by removing its key, so the F1 from the file must not survive.
        p.push_to_talk.clear();
        p.toggle_mic_mute = QStringLiteral("Ctrl+M");
        // With the proxy off, saving drops the whole group of proxy keys, the stored password
        // included.
        p.use_network_proxy = false;
        p.input_gain = 2.5f;
        p.mouse_drag_buffer_scroll_speed = 3.25;
        p.join_leave_messages_mode = 0;
        p.user_list_width = 321;
        p.send_typing_indicators = false;
        // A false here is saved as a missing key, as the list below expects.
        p.input_encoding_force_music_signal = false;
        p.saveToSettingsFile();

        const QSettings ini = plainIni();
        QCOMPARE(ini.value(QStringLiteral("application/settings_version")).toInt(), 1);
        QCOMPARE(ini.value(QStringLiteral("theme/preset_name")).toString(), QStringLiteral("sakura"));
        for (const char* gone :
            {"theme/light_theme", "misc/auto_close_accounts_window", "experimental/use_system_proxy_settings",
                "text_style/app_override", "text_style/app_override_style_strategy", "bindings/push_to_talk",
                "audio/input_encoding_force_music_signal", "experimental_proxy/use_network_proxy",
                "experimental_proxy/type", "experimental_proxy/hostname", "experimental_proxy/port",
                "experimental_proxy/user", "experimental_proxy/password"})
            QVERIFY2(!ini.contains(QLatin1String(gone)), gone);
        QCOMPARE(ini.value(QStringLiteral("bindings/toggle_mic_mute")).toString(), QStringLiteral("Ctrl+M"));
        // The style strategy of a font is stored under a key of its own, next to the font.
        QCOMPARE(ini.value(QStringLiteral("text_style/message_buffer_style_strategy")).toInt(),
            int(QFont::NoAntialias));

        // A new object starts from the defaults, so the changed values found in it must have come
        // from the file.
        MoxPreferences q;
        q.loadFromSettingsFile();
        QCOMPARE(q.theme_type, MoxAppTheme::Sakura);
        QCOMPARE(q.message_buffer.family(), QStringLiteral("DejaVu Sans"));
        QCOMPARE(q.message_buffer.styleStrategy(), QFont::NoAntialias);
        QCOMPARE(q.input_gain, 2.5f);
        QCOMPARE(q.mouse_drag_buffer_scroll_speed, 3.25);
        QCOMPARE(q.join_leave_messages_mode, quint8(0));
        QCOMPARE(q.user_list_width, 321);
        // Sending is off while showing is still on: once stored, the value no longer follows the
        // other setting.
        QVERIFY(!q.send_typing_indicators);
        QVERIFY(q.show_typing_indicators);
        QCOMPARE(q.toggle_mic_mute, QStringLiteral("Ctrl+M"));
    }

    // The counterpart of the save above: while the proxy is in use, its type, host and port have
    // to survive a save made for other reasons.
    void saveKeepsProxyDetailsWhileInUse()
    {
        writeIni("[experimental_proxy]\nuse_network_proxy=true\ntype=http\nhostname=h\nport=8080\n");
        MoxPreferences p;
        p.loadFromSettingsFile();
        QVERIFY(p.use_network_proxy);
        p.saveToSettingsFile();
        const QNetworkProxy proxy = MoxSettings::tryReadProxySettings(plainIni());
        QCOMPARE(proxy.type(), QNetworkProxy::HttpProxy);
        QCOMPARE(proxy.port(), quint16(8080));
    }

    void fileIsPrivateToItsOwner()
    {
        {
            MoxSettingsFile s;
            // The length is given because the bytes contain a zero; without it the array would end
            // after two bytes.
            s.setGeometry(QStringLiteral("chat_window"), QByteArray("\x01\x02\0\x03", 4));
        }
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(settingsPath()).constData(), &st), 0);
        // The mask drops the file type bits, leaving just the permissions.
        QCOMPARE(int(st.st_mode & 0777), 0600);
        const MoxSettingsFile s;
        QVERIFY(s.hasGeometry(QStringLiteral("chat_window")));
        QCOMPARE(s.getGeometry(QStringLiteral("chat_window")), QByteArray("\x01\x02\0\x03", 4));

        // A file left readable by an older version is tightened on the next write.
        QVERIFY(QFile::setPermissions(settingsPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        MoxPreferences().saveToSettingsFile();
        QCOMPARE(::stat(QFile::encodeName(settingsPath()).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0600);
    }

    void failedSaveIsReported()
    {
        // A folder where the file should be cannot be written, even by root.
        QVERIFY(QDir().mkpath(settingsPath()));
        // The warning has to be expected before the save that causes it, and it must name the
        // file.
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("^Unable to save settings to .*settings\\.ini: ")));
        MoxPreferences().saveToSettingsFile();

        // The same failure through a QSettings object made here: syncAndReport both warns and
        // returns false. The directory is left for the next init to remove.
        QSettings s(settingsPath(), QSettings::IniFormat);
        s.setValue(QStringLiteral("a"), 1);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Unable to save settings")));
        QVERIFY(!MoxSettings::syncAndReport(s));
    }

    void readProxy_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("port");
        const int def = QNetworkProxy::DefaultProxy, socks = QNetworkProxy::Socks5Proxy,
                  http = QNetworkProxy::HttpProxy;
        // Shared start of most rows: switched on and with a host, so that just the type and port
        // vary.
        const QByteArray on("[experimental_proxy]\nuse_network_proxy=true\nhostname=proxy.local\n");
        QTest::newRow("socks5") << on + "type=socks5\nport=1080\n" << socks << 1080;
        QTest::newRow("http, top port") << on + "type=http\nport=65535\n" << http << 65535;
        // Types match in lower case only; any other text gives the default proxy with port 0.
        QTest::newRow("capitals not recognised") << on + "type=SOCKS5\nport=1080\n" << def << 0;
        QTest::newRow("unknown type") << on + "type=ftp\nport=1080\n" << def << 0;
        // A port out of range becomes 0 and does not wrap: cut to 16 bits, 70000 would turn into
        // 4464 and -1 into 65535. The type is kept all the same.
        QTest::newRow("port too large") << on + "type=socks5\nport=70000\n" << socks << 0;
        QTest::newRow("negative port") << on + "type=socks5\nport=-1\n" << socks << 0;
        QTest::newRow("port not a number") << on + "type=socks5\nport=abc\n" << socks << 0;
        QTest::newRow("switched off") << QByteArray(
            "[experimental_proxy]\nuse_network_proxy=false\ntype=socks5\nhostname=h\nport=1080\n")
                                      << def << 0;
        // An empty file is written here, so each key is missing.
        QTest::newRow("no file") << QByteArray() << def << 0;
    }
    void readProxy()
    {
        QFETCH(QByteArray, ini);
        QFETCH(int, type);
        writeIni(ini);
        const QNetworkProxy proxy = MoxSettings::tryReadProxySettings(plainIni());
        QCOMPARE(int(proxy.type()), type);
        QTEST(int(proxy.port()), "port");
        // The host is compared only where a proxy is expected; a default one carries none of the
        // stored details.
        if (type != QNetworkProxy::DefaultProxy)
            QCOMPARE(proxy.hostName(), QStringLiteral("proxy.local"));
    }

    void writeProxy()
    {
        QSettings s(settingsPath(), QSettings::IniFormat);
        // Reading gives back a proxy only while this switch is on, so the test sets it itself.
        s.setValue(QStringLiteral("experimental_proxy/use_network_proxy"), true);
        QNetworkProxy proxy(QNetworkProxy::Socks5Proxy, QStringLiteral("p.example"), 1080, QStringLiteral("me"),
            QStringLiteral("pw"));
        MoxSettings::tryWriteProxySettings(s, proxy);
        const QNetworkProxy back = MoxSettings::tryReadProxySettings(s);
        QCOMPARE(back.type(), QNetworkProxy::Socks5Proxy);
        QCOMPARE(back.hostName(), QStringLiteral("p.example"));
        QCOMPARE(back.port(), quint16(1080));
        QCOMPARE(back.user(), QStringLiteral("me"));
        QCOMPARE(back.password(), QStringLiteral("pw"));
        // The type is stored as the same lower-case word that reading accepts.
        QCOMPARE(s.value(QStringLiteral("experimental_proxy/type")).toString(), QStringLiteral("socks5"));

        // Writing NoProxy clears the group, including the switch set above.
        MoxSettings::tryWriteProxySettings(s, QNetworkProxy(QNetworkProxy::NoProxy));
        QVERIFY(s.childGroups().indexOf(QStringLiteral("experimental_proxy")) < 0);
        QVERIFY(!s.contains(QStringLiteral("experimental_proxy/use_network_proxy")));
    }

    // A stored language counts only if it is supported as a whole word, in capitals or not: EN
    // gives en, while the prefix e gives nothing.
    void languageOverride_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected");
        QTest::newRow("absent") << QString() << QString();
        QTest::newRow("en") << "en"
                            << "en";
        QTest::newRow("capitals") << "EN"
                                  << "en";
        QTest::newRow("unsupported") << "ja" << QString();
        QTest::newRow("prefix only") << "e" << QString();
    }
    void languageOverride()
    {
        QFETCH(QString, stored);
        QSettings s(settingsPath(), QSettings::IniFormat);
        // A null string stands for no stored key, which differs from storing an empty one.
        if (!stored.isNull())
            s.setValue(QStringLiteral("locale/language_override"), stored);
        QTEST(QString(MoxSettings::overrideLangOfSettings(s)), "expected");
    }

    void writeLanguageOverride()
    {
        QSettings s(settingsPath(), QSettings::IniFormat);
        MoxSettings::writeOverrideLangToSettings(s, QLatin1String("en"));
        QCOMPARE(s.value(QStringLiteral("locale/language_override")).toString(), QStringLiteral("en"));
        // An empty language removes the key, so nothing overrides the language afterwards.
        MoxSettings::writeOverrideLangToSettings(s, QLatin1String());
        QVERIFY(!s.contains(QStringLiteral("locale/language_override")));
        QCOMPARE(MoxSettings::supportedLangs(), QVector<QLatin1String>{QLatin1String("en")});
    }

    void fontRecord()
    {
        // The flag and font are shared by the whole process and are not reset here, so this check
        // holds only as long as nothing has recorded a font earlier in the run.
        QVERIFY(!MoxSettingsImpl::usingAppOverrideFont);
        const QFont before(QStringLiteral("DejaVu Serif"), 9);
        MoxSettingsImpl::setAppFontBeforeOverride(before);
        QVERIFY(MoxSettingsImpl::usingAppOverrideFont);
        QCOMPARE(MoxSettingsImpl::appFontBeforeOverride(), before);
    }
};

MOX_TEST_MAIN(TestSettings)

} // namespace
} // namespace tst_settings

#include "tst_settings.moc"

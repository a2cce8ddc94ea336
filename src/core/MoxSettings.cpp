/*
 * Moves the program's preferences between memory and one INI file, settings.ini. Loading and
 * saving each build a local MoxSettingsFile, copy values between its keys and the MoxPreferences
 * members, and leave the disk work to its destructor, which goes through
 * MoxSettings::syncAndReport to make the file private, write it and log a failure. Load and save
 * must agree on key names, since a missing key silently yields a default. The MoxSettings helpers
 * work on a QSettings passed in by the caller and cover audio devices, the proxy and the language.
 */
#include "core/MoxSettings.h"

#include "core/EvLogCore.h"
#include "core/MoxDataPaths.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtGui/QFontDatabase>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

MoxPreferences* g_preferences = nullptr;

namespace {

// Built on first use, so it does not depend on the order of static initialisation. A geometry
// named "main" is stored under "geometries/main".
const QString& geometriesPrefix()
{
    static const QString prefix = QStringLiteral("geometries/");
    return prefix;
}

// The file can hold the proxy password. QSettings writes through QSaveFile,
// which keeps the permissions of an existing file, so creating it empty with
// owner-only access before the first write keeps it private from the start.
void ensurePrivateFile(const QString& path)
{
    const QFileInfo info(path);
    // open() creates the file but not its folders, so the path has to exist first.
    QDir().mkpath(info.absolutePath());
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL makes this succeed only when the call itself creates the file; one that already
    // exists falls through to the permission check below. The mode is given at creation, so there
    // is no moment at which others could open the new file.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    // Already there (perhaps from an older version): tighten it.
    struct stat st;
    // Acts only on a regular file that grants something to group or others, and keeps just the
    // owner's bits: 0644 becomes 0600, while 0600 is left alone. Failures are not reported from
    // here; the sync that follows reports its own.
    if (::stat(native.constData(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077))
        ::chmod(native.constData(), st.st_mode & 0700);
}

// Turns a failed status into readable text, and is meant to be called after an error. The checks
// run from the most specific cause to the least: bad format, then the file itself, then its
// folder, with a general message when none of them applies.
QString statusReason(const QSettings& settings)
{
    const QFileInfo info(settings.fileName());
    if (settings.status() == QSettings::FormatError)
        return QStringLiteral("the file is not in INI format");
    if (info.exists() && !info.isWritable())
        return QStringLiteral("the file is not writable");
    const QFileInfo dir(info.absolutePath());
    if (!dir.exists())
        return QStringLiteral("its folder does not exist and could not be created");
    if (!dir.isWritable())
        return QStringLiteral("its folder is not writable");
    return QStringLiteral("the file could not be written");
}

// A font takes two keys: the font itself and its style strategy under "<key>_style_strategy". When
// the second exists it overrides whatever strategy the font value or the fallback carries; when it
// is missing, that strategy stays.
QFont readFont(QSettings& s, const QString& key, const QFont& fallback)
{
    QFont font = s.value(key, fallback).value<QFont>();
    const QString strategyKey = key + QLatin1String("_style_strategy");
    if (s.contains(strategyKey))
        font.setStyleStrategy(QFont::StyleStrategy(s.value(strategyKey).toInt()));
    return font;
}

// Writes both keys that readFont() looks at. Code that drops a font must remove both as well, as
// saveToSettingsFile() does for app_override.
void writeFont(QSettings& s, const QString& key, const QFont& font)
{
    s.setValue(key, font);
    s.setValue(key + QLatin1String("_style_strategy"), int(font.styleStrategy()));
}

// An unset text leaves no key behind. The bindings stored this way are read with an empty default,
// so an empty value survives the round trip.
void writeOrRemove(QSettings& s, const QString& key, const QString& text)
{
    if (text.isEmpty())
        s.remove(key);
    else
        s.setValue(key, text);
}

// Keeps 0 and 1 and turns everything else into 2, so 2, 7 and -5 all give 2. This also makes the
// narrowing to quint8 lossless.
quint8 slackModeOf(int value)
{
    return (value < 0 || value > 1) ? 2 : quint8(value);
}

}

MoxPreferences::~MoxPreferences() = default;

// Where a read passes the member as its own default, a missing key leaves the member as it was, so
// starting values must be in place before the call. Device names, bindings, use_app_override and
// use_network_proxy fall back to empty or false instead. The local settings object syncs when it
// goes out of scope, so even a load can create the file or write to it.
void MoxPreferences::loadFromSettingsFile()
{
    MoxSettingsFile s;
    theme_type = MoxAppTheme::settingsToThemeType(s);

    s.beginGroup(QStringLiteral("text_style"));
    // Has to come before the monospace font, which borrows its size when none is stored.
    message_buffer = readFont(s, QStringLiteral("message_buffer"), message_buffer);
    if (s.contains(QStringLiteral("message_monospace"))) {
        message_monospace = readFont(s, QStringLiteral("message_monospace"), message_monospace);
    } else {
        // With no stored font, the system's fixed-width font is used at the size of the message
        // font: an 11 point message_buffer gives an 11 point monospace. pointSizeF() is -1 for a
        // font sized in pixels, and the system font then keeps its own size.
        message_monospace = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        if (message_buffer.pointSizeF() > 0)
            message_monospace.setPointSizeF(message_buffer.pointSizeF());
        // The strategy can be stored without a font, so it is honoured here too.
        const QString strategyKey = QStringLiteral("message_monospace_style_strategy");
        if (s.contains(strategyKey))
            message_monospace.setStyleStrategy(QFont::StyleStrategy(s.value(strategyKey).toInt()));
    }
    source_list = readFont(s, QStringLiteral("source_list"), source_list);
    use_app_override = s.value(QStringLiteral("use_app_override"), false).toBool();
    // With the override off, app_override keeps its current value and its keys are not looked at.
    if (use_app_override)
        app_override = readFont(s, QStringLiteral("app_override"), app_override);
    s.endGroup();

    s.beginGroup(QStringLiteral("scrolling"));
    lock_mouse_when_scrolling = s.value(QStringLiteral("lock_mouse_when_scrolling"), lock_mouse_when_scrolling).toBool();
    invert_drag_scroll = s.value(QStringLiteral("invert_drag_scroll"), invert_drag_scroll).toBool();
    invert_wheel_scroll = s.value(QStringLiteral("invert_wheel_scroll"), invert_wheel_scroll).toBool();
    mouse_drag_buffer_scroll_speed = s.value(QStringLiteral("mouse_drag_buffer_scroll_speed"), mouse_drag_buffer_scroll_speed).toDouble();
    mouse_wheel_buffer_scroll_speed = s.value(QStringLiteral("mouse_wheel_buffer_scroll_speed"), mouse_wheel_buffer_scroll_speed).toDouble();
    mouse_middle_click_scroll_speed = s.value(QStringLiteral("mouse_middle_click_scroll_speed"), mouse_middle_click_scroll_speed).toDouble();
    high_visibility_chat_scrollbar = s.value(QStringLiteral("high_visibility_chat_scrollbar"), high_visibility_chat_scrollbar).toBool();
    auto_hide_sidebar_scrollbar = s.value(QStringLiteral("auto_hide_sidebar_scrollbar"), auto_hide_sidebar_scrollbar).toBool();
    s.endGroup();

    s.beginGroup(QStringLiteral("audio"));
    // Devices are kept by name. An empty name means none was chosen, and
    // audioDeviceInfoFromString() turns it into a null device.
    input_device = s.value(QStringLiteral("input_device"), QString()).toString();
    // The key text must match the one in saveToSettingsFile() letter for letter, or the stored
    // choice is not found.
    outout_device = s.value(QStringLiteral("outout_device"), QString()).toString();
    input_gain = s.value(QStringLiteral("input_gain"), input_gain).toFloat();
    input_gate_threshold = s.value(QStringLiteral("input_gate_threshold"), input_gate_threshold).toFloat();
    input_mix_mono = s.value(QStringLiteral("input_mix_mono"), input_mix_mono).toBool();
    buggy_audio_device = s.value(QStringLiteral("buggy_audio_device"), buggy_audio_device).toBool();
    input_encoding_force_music_signal = s.value(QStringLiteral("input_encoding_force_music_signal"), input_encoding_force_music_signal).toBool();
    s.endGroup();

    use_push_to_talk = s.value(QStringLiteral("voice/use_push_to_talk"), use_push_to_talk).toBool();
    s.beginGroup(QStringLiteral("bindings"));
    push_to_talk = s.value(QStringLiteral("push_to_talk"), QString()).toString();
    toggle_mic_mute = s.value(QStringLiteral("toggle_mic_mute"), QString()).toString();
    mute_mic = s.value(QStringLiteral("mute_mic"), QString()).toString();
    unmute_mic = s.value(QStringLiteral("unmute_mic"), QString()).toString();
    s.endGroup();

    s.beginGroup(QStringLiteral("misc"));
    // Drops a key that is not read here. The removal reaches the disk when `s` is destroyed at the
    // end of the load.
    s.remove(QStringLiteral("use_chat_icons_in_window_manager"));
    use_chat_icons_as_window_icons = s.value(QStringLiteral("use_chat_icons_as_window_icons"), use_chat_icons_as_window_icons).toBool();
    display_discord_nicknames = s.value(QStringLiteral("display_discord_nicknames"), display_discord_nicknames).toBool();
    display_discriminator = s.value(QStringLiteral("display_discriminator"), display_discriminator).toBool();
    display_user_status_in_chat = s.value(QStringLiteral("display_user_status_in_chat"), display_user_status_in_chat).toBool();
    timestamps_on_each_message = s.value(QStringLiteral("timestamps_on_each_message"), timestamps_on_each_message).toBool();
    close_button_on_channel_tabs = s.value(QStringLiteral("close_button_on_channel_tabs"), close_button_on_channel_tabs).toBool();
    show_status_bar = s.value(QStringLiteral("show_status_bar"), show_status_bar).toBool();
    restore_tabs = s.value(QStringLiteral("restore_tabs"), restore_tabs).toBool();
    use_existing_chat_tab = s.value(QStringLiteral("use_existing_chat_tab"), use_existing_chat_tab).toBool();
    show_images_in_chat = s.value(QStringLiteral("show_images_in_chat"), show_images_in_chat).toBool();
    show_link_previews_in_chat = s.value(QStringLiteral("show_link_previews_in_chat"), show_link_previews_in_chat).toBool();
    show_typing_indicators = s.value(QStringLiteral("show_typing_indicators"), show_typing_indicators).toBool();
    return_creates_new_line_in_code_blocks = s.value(QStringLiteral("return_creates_new_line_in_code_blocks"), return_creates_new_line_in_code_blocks).toBool();
    extra_message_group_padding = s.value(QStringLiteral("extra_message_group_padding"), extra_message_group_padding).toInt();
    chat_emoji_size = s.value(QStringLiteral("chat_emoji_size"), chat_emoji_size).toInt();
    s.endGroup();

    s.beginGroup(QStringLiteral("discord"));
    avatars_in_chat = s.value(QStringLiteral("avatars_in_chat"), avatars_in_chat).toBool();
    chat_avatar_size = s.value(QStringLiteral("chat_avatar_size"), chat_avatar_size).toInt();
    s.endGroup();

    s.beginGroup(QStringLiteral("slack"));
    // Out-of-range values become 2 here, whereas emoji_reaction_size_mode below is clamped to the
    // nearest end: a stored 7 gives 2 for these two modes but 1 for that one, and -3 gives 2 here
    // but 0 there.
    join_leave_messages_mode = slackModeOf(s.value(QStringLiteral("join_leave_messages_mode"), int(join_leave_messages_mode)).toInt());
    chat_avatar_mode = slackModeOf(s.value(QStringLiteral("chat_avatar_mode"), int(chat_avatar_mode)).toInt());
    emoji_reaction_size_mode = quint8(qBound(0, s.value(QStringLiteral("emoji_reaction_size_mode"), int(emoji_reaction_size_mode)).toInt(), 1));
    s.endGroup();

    low_bandwidth_mode = s.value(QStringLiteral("network/low_bandwidth_mode"), low_bandwidth_mode).toBool();
    s.beginGroup(QStringLiteral("discord"));
    user_list_visible = s.value(QStringLiteral("user_list_visible"), user_list_visible).toBool();
    user_list_width = s.value(QStringLiteral("user_list_width"), user_list_width).toInt();
    user_list_row_size = s.value(QStringLiteral("user_list_row_size"), user_list_row_size).toInt();
    show_own_typing_indicators = s.value(QStringLiteral("show_own_typing_indicators"), show_own_typing_indicators).toBool();
    s.endGroup();

    s.beginGroup(QStringLiteral("application"));
    show_system_tray_icon = s.value(QStringLiteral("show_system_tray_icon"), show_system_tray_icon).toBool();
    stay_running_with_no_windows = s.value(QStringLiteral("stay_running_with_no_windows"), stay_running_with_no_windows).toBool();
    automatic_check_updates = s.value(QStringLiteral("automatic_check_updates"), automatic_check_updates).toBool();
    s.endGroup();
    s.beginGroup(QStringLiteral("notifications"));
    use_window_alerts = s.value(QStringLiteral("use_window_alerts"), use_window_alerts).toBool();
    use_system_tray_messages = s.value(QStringLiteral("use_system_tray_messages"), use_system_tray_messages).toBool();
    notify_on_friend_requests = s.value(QStringLiteral("notify_on_friend_requests"), notify_on_friend_requests).toBool();
    s.endGroup();

    s.beginGroup(QStringLiteral("privacy"));
    use_automatic_inactivity_detection = s.value(QStringLiteral("use_automatic_inactivity_detection"), use_automatic_inactivity_detection).toBool();
    inactivity_threshold_minutes = s.value(QStringLiteral("inactivity_threshold_minutes"), inactivity_threshold_minutes).toInt();
    send_typing_indicators = s.value(QStringLiteral("send_typing_indicators"), show_typing_indicators).toBool();
    s.endGroup();

    // Only the switch is loaded into the preferences. Host, port and login are read separately by
    // tryReadProxySettings().
    use_network_proxy = s.value(QStringLiteral("experimental_proxy/use_network_proxy"), false).toBool();
}

// The counterpart of loadFromSettingsFile(): a new preference needs a line in both, with the same
// group, key and type. The calls below change only the in-memory settings as far as this function
// is concerned; the explicit sync, and any error report, comes when `s` is destroyed.
void MoxPreferences::saveToSettingsFile()
{
    MoxSettingsFile s;
    s.setValue(QStringLiteral("application/settings_version"), 1);
    s.setValue(MoxAppTheme::newSettingsName(), MoxAppTheme::themeToSettingsString(theme_type));
    // Removed after the new key is set, so that a saved file does not carry two themes. The two
    // names must differ, or this would delete the value just written.
    s.remove(MoxAppTheme::oldSettingsName());
    s.remove(QStringLiteral("misc/auto_close_accounts_window"));

    s.beginGroup(QStringLiteral("text_style"));
    writeFont(s, QStringLiteral("message_buffer"), message_buffer);
    writeFont(s, QStringLiteral("message_monospace"), message_monospace);
    writeFont(s, QStringLiteral("source_list"), source_list);
    s.setValue(QStringLiteral("use_app_override"), use_app_override);
    if (use_app_override) {
        writeFont(s, QStringLiteral("app_override"), app_override);
    } else {
        // Both halves written by writeFont() go, so switching the override off also forgets which
        // font it used.
        s.remove(QStringLiteral("app_override"));
        s.remove(QStringLiteral("app_override_style_strategy"));
    }
    s.endGroup();

    s.beginGroup(QStringLiteral("scrolling"));
    s.setValue(QStringLiteral("lock_mouse_when_scrolling"), lock_mouse_when_scrolling);
    s.setValue(QStringLiteral("invert_drag_scroll"), invert_drag_scroll);
    s.setValue(QStringLiteral("invert_wheel_scroll"), invert_wheel_scroll);
    s.setValue(QStringLiteral("mouse_drag_buffer_scroll_speed"), mouse_drag_buffer_scroll_speed);
    s.setValue(QStringLiteral("mouse_wheel_buffer_scroll_speed"), mouse_wheel_buffer_scroll_speed);
    s.setValue(QStringLiteral("mouse_middle_click_scroll_speed"), mouse_middle_click_scroll_speed);
    s.setValue(QStringLiteral("high_visibility_chat_scrollbar"), high_visibility_chat_scrollbar);
    s.setValue(QStringLiteral("auto_hide_sidebar_scrollbar"), auto_hide_sidebar_scrollbar);
    s.endGroup();

    s.beginGroup(QStringLiteral("audio"));
    s.setValue(QStringLiteral("input_device"), input_device);
    s.setValue(QStringLiteral("outout_device"), outout_device);
    s.setValue(QStringLiteral("input_gain"), input_gain);
    s.setValue(QStringLiteral("input_gate_threshold"), input_gate_threshold);
    s.setValue(QStringLiteral("input_mix_mono"), input_mix_mono);
    s.setValue(QStringLiteral("buggy_audio_device"), buggy_audio_device);
    // Stored only when on. When the key is absent, a load leaves the member at the value it
    // already has.
    if (input_encoding_force_music_signal)
        s.setValue(QStringLiteral("input_encoding_force_music_signal"), true);
    else
        s.remove(QStringLiteral("input_encoding_force_music_signal"));
    s.endGroup();

    s.setValue(QStringLiteral("voice/use_push_to_talk"), use_push_to_talk);
    s.beginGroup(QStringLiteral("bindings"));
    // Clearing a binding removes its key, and the next load reads that as an empty string.
    writeOrRemove(s, QStringLiteral("push_to_talk"), push_to_talk);
    writeOrRemove(s, QStringLiteral("toggle_mic_mute"), toggle_mic_mute);
    writeOrRemove(s, QStringLiteral("mute_mic"), mute_mic);
    writeOrRemove(s, QStringLiteral("unmute_mic"), unmute_mic);
    s.endGroup();

    s.beginGroup(QStringLiteral("misc"));
    s.setValue(QStringLiteral("use_chat_icons_as_window_icons"), use_chat_icons_as_window_icons);
    s.setValue(QStringLiteral("display_discord_nicknames"), display_discord_nicknames);
    s.setValue(QStringLiteral("display_discriminator"), display_discriminator);
    s.setValue(QStringLiteral("display_user_status_in_chat"), display_user_status_in_chat);
    s.setValue(QStringLiteral("timestamps_on_each_message"), timestamps_on_each_message);
    s.setValue(QStringLiteral("close_button_on_channel_tabs"), close_button_on_channel_tabs);
    s.setValue(QStringLiteral("show_status_bar"), show_status_bar);
    s.setValue(QStringLiteral("restore_tabs"), restore_tabs);
    s.setValue(QStringLiteral("use_existing_chat_tab"), use_existing_chat_tab);
    s.setValue(QStringLiteral("show_images_in_chat"), show_images_in_chat);
    s.setValue(QStringLiteral("show_link_previews_in_chat"), show_link_previews_in_chat);
    s.setValue(QStringLiteral("show_typing_indicators"), show_typing_indicators);
    s.setValue(QStringLiteral("return_creates_new_line_in_code_blocks"), return_creates_new_line_in_code_blocks);
    s.setValue(QStringLiteral("extra_message_group_padding"), extra_message_group_padding);
    s.setValue(QStringLiteral("chat_emoji_size"), chat_emoji_size);
    s.endGroup();

    s.beginGroup(QStringLiteral("discord"));
    s.setValue(QStringLiteral("avatars_in_chat"), avatars_in_chat);
    s.setValue(QStringLiteral("chat_avatar_size"), chat_avatar_size);
    s.endGroup();
    s.setValue(QStringLiteral("network/low_bandwidth_mode"), low_bandwidth_mode);
    s.beginGroup(QStringLiteral("discord"));
    s.setValue(QStringLiteral("user_list_visible"), user_list_visible);
    s.setValue(QStringLiteral("user_list_width"), user_list_width);
    s.setValue(QStringLiteral("user_list_row_size"), user_list_row_size);
    s.setValue(QStringLiteral("show_own_typing_indicators"), show_own_typing_indicators);
    s.endGroup();

    s.beginGroup(QStringLiteral("slack"));
    s.setValue(QStringLiteral("join_leave_messages_mode"), int(join_leave_messages_mode));
    s.setValue(QStringLiteral("chat_avatar_mode"), int(chat_avatar_mode));
    s.setValue(QStringLiteral("emoji_reaction_size_mode"), int(emoji_reaction_size_mode));
    s.endGroup();

    s.beginGroup(QStringLiteral("application"));
    s.setValue(QStringLiteral("show_system_tray_icon"), show_system_tray_icon);
    s.setValue(QStringLiteral("stay_running_with_no_windows"), stay_running_with_no_windows);
    s.setValue(QStringLiteral("automatic_check_updates"), automatic_check_updates);
    s.endGroup();
    s.beginGroup(QStringLiteral("notifications"));
    s.setValue(QStringLiteral("use_window_alerts"), use_window_alerts);
    s.setValue(QStringLiteral("use_system_tray_messages"), use_system_tray_messages);
    s.setValue(QStringLiteral("notify_on_friend_requests"), notify_on_friend_requests);
    s.endGroup();
    s.beginGroup(QStringLiteral("privacy"));
    s.setValue(QStringLiteral("use_automatic_inactivity_detection"), use_automatic_inactivity_detection);
    s.setValue(QStringLiteral("inactivity_threshold_minutes"), inactivity_threshold_minutes);
    s.setValue(QStringLiteral("send_typing_indicators"), send_typing_indicators);
    s.endGroup();

    // Switching the proxy off removes the whole group, including host, user and password, not just
    // the switch. Details written by tryWriteProxySettings() therefore last only while
    // use_network_proxy is set.
    if (use_network_proxy)
        s.setValue(QStringLiteral("experimental_proxy/use_network_proxy"), true);
    else
        s.remove(QStringLiteral("experimental_proxy"));
    s.remove(QStringLiteral("experimental/use_system_proxy_settings"));
}

MoxSettingsFile::MoxSettingsFile(QObject* parent)
    : QSettings(settingsFilePath(), QSettings::IniFormat, parent)
{
}

// Syncs while the QSettings base is still whole, because the base destructor would write pending
// changes without reporting a failure. Any instance, even one used only for reading, can thus
// create the file.
MoxSettingsFile::~MoxSettingsFile()
{
    MoxSettings::syncAndReport(*this);
}

QString MoxSettingsFile::settingsFilePath()
{
    return MoxDataPaths::appDataPath() + QDir::separator() + QLatin1String("settings.ini");
}

// Also true for the empty file that ensurePrivateFile() makes. To detect a first run, ask before
// any MoxSettingsFile has been destroyed.
bool MoxSettingsFile::settingsFileExists()
{
    return QFileInfo::exists(settingsFilePath());
}

// Gives an empty array for an unknown name. The key is relative to any open group, so the geometry
// calls belong outside beginGroup() and endGroup().
QByteArray MoxSettingsFile::getGeometry(const QString& name) const
{
    return value(geometriesPrefix() + name).toByteArray();
}

void MoxSettingsFile::setGeometry(const QString& name, const QByteArray& geometry)
{
    setValue(geometriesPrefix() + name, geometry);
}

// Tells a geometry that was never stored from one stored empty, which getGeometry() cannot do.
bool MoxSettingsFile::hasGeometry(QString name) const
{
    return contains(geometriesPrefix() + name);
}

namespace MoxSettings {

// QLatin1String does not own its characters, so the entries must be string literals:
// overrideLangOfSettings() hands them out, and callers may keep them for as long as they like.
const QVector<QLatin1String> g_langAbbrevs{QLatin1String("en")};

// Returns false after logging the reason. QSettings keeps the first error it met, so a file that
// failed to parse earlier is reported here too, not just a failed write.
bool syncAndReport(QSettings& settings)
{
    const QString path = settings.fileName();
    // Must come before sync(), which would otherwise create a missing file with default
    // permissions. Other formats are skipped because their fileName() need not be an ordinary
    // file.
    if (settings.format() == QSettings::IniFormat && !path.isEmpty())
        ensurePrivateFile(path);
    settings.sync();
    if (settings.status() == QSettings::NoError)
        return true;
    // The two-argument arg() fills both places in one pass, so a "%2" inside the path is not
    // replaced.
    const QString message = QStringLiteral("Unable to save settings to %1: %2")
                                .arg(QDir::toNativeSeparators(path), statusReason(settings));
    // The text goes through "%s" so that percent signs in a path are not read as format
    // directives.
    qWarning("%s", qPrintable(message));
    EvLogGlobal::addLogEvent(EvLog::Application, EvLog::Warn, message);
    return false;
}

QString audioDeviceInfoToString(const QAudioDeviceInfo& device)
{
    if (device.isNull())
        return QString();
    return device.deviceName();
}

// The reverse of audioDeviceInfoToString(). It lists the devices present now and returns the first
// whose name matches exactly; an empty name, or a device that has been unplugged, gives a null
// device.
QAudioDeviceInfo audioDeviceInfoFromString(const QString& name, int mode)
{
    if (name.isEmpty())
        return QAudioDeviceInfo();
    const auto devices = QAudioDeviceInfo::availableDevices(QAudio::Mode(mode));
    for (const QAudioDeviceInfo& d : devices) {
        if (audioDeviceInfoToString(d) == name)
            return d;
    }
    return QAudioDeviceInfo();
}

// Returns a default-constructed proxy when the switch is off or the type is neither "socks5" nor
// "http"; the comparison is case-sensitive. Keys are given with their full path, so no group may
// be open on `settings`.
QNetworkProxy tryReadProxySettings(const QSettings& settings)
{
    QNetworkProxy proxy;
    if (!settings.value(QStringLiteral("experimental_proxy/use_network_proxy"), false).toBool())
        return proxy;
    const QString type = settings.value(QStringLiteral("experimental_proxy/type"), QString()).toString();
    if (type == QLatin1String("socks5"))
        proxy.setType(QNetworkProxy::Socks5Proxy);
    else if (type == QLatin1String("http"))
        proxy.setType(QNetworkProxy::HttpProxy);
    else
        return proxy;
    proxy.setHostName(settings.value(QStringLiteral("experimental_proxy/hostname"), QString()).toString());
    bool ok = false;
    const int port = settings.value(QStringLiteral("experimental_proxy/port"), 0).toInt(&ok);
    // The cast covers both ends of the range with one comparison: -1 becomes 4294967295 and is
    // rejected, as is 70000. A rejected or unreadable port leaves the proxy's port at its initial
    // 0, and the other fields are still filled in.
    if (ok && unsigned(port) <= 65535u)
        proxy.setPort(quint16(port));
    proxy.setUser(settings.value(QStringLiteral("experimental_proxy/user"), QString()).toString());
    proxy.setPassword(settings.value(QStringLiteral("experimental_proxy/password"), QString()).toString());
    return proxy;
}

// Stores the details but not the use_network_proxy switch, without which tryReadProxySettings()
// ignores them; saveToSettingsFile() writes that one.
void tryWriteProxySettings(QSettings& settings, const QNetworkProxy& proxy)
{
    QString type;
    if (proxy.type() == QNetworkProxy::HttpProxy)
        type = QStringLiteral("http");
    else if (proxy.type() == QNetworkProxy::Socks5Proxy)
        type = QStringLiteral("socks5");
    if (type.isEmpty()) {
        // A proxy of another type, such as a default-constructed one, clears the group, and the
        // switch goes with it.
        settings.remove(QStringLiteral("experimental_proxy"));
        return;
    }
    settings.beginGroup(QStringLiteral("experimental_proxy"));
    settings.setValue(QStringLiteral("type"), type);
    settings.setValue(QStringLiteral("hostname"), proxy.hostName());
    settings.setValue(QStringLiteral("port"), int(proxy.port()));
    settings.setValue(QStringLiteral("user"), proxy.user());
    settings.setValue(QStringLiteral("password"), proxy.password());
    settings.endGroup();
}

// Returns the table's own entry, not the stored text, because a QLatin1String pointing into the
// local string would dangle. A stored "EN" therefore comes back as "en", and an unsupported
// language as empty.
QLatin1String overrideLangOfSettings(const QSettings& settings)
{
    const QString stored = settings.value(QStringLiteral("locale/language_override")).toString();
    if (stored.isEmpty())
        return QLatin1String();
    for (const QLatin1String& lang : g_langAbbrevs) {
        if (stored.compare(lang, Qt::CaseInsensitive) == 0)
            return lang;
    }
    return QLatin1String();
}

// An empty language removes the override. The value is not checked against the table here, so an
// unsupported one is stored but reads back as no override.
void writeOverrideLangToSettings(QSettings& settings, QLatin1String lang)
{
    if (lang.size() < 1)
        settings.remove(QStringLiteral("locale/language_override"));
    else
        settings.setValue(QStringLiteral("locale/language_override"), QString(lang));
}

QVector<QLatin1String> supportedLangs()
{
    return g_langAbbrevs;
}

}

namespace MoxSettingsImpl {

// Raised by setAppFontBeforeOverride(). Until then appFontBeforeOverride() yields only a
// default-constructed font, so test this first.
bool usingAppOverrideFont = false;

namespace {
// Created on first use rather than as a global, so that no QFont is built before the application
// object exists.
QFont& fontBeforeOverride()
{
    static QFont font;
    return font;
}
}

// Call it with the original font before the override is applied. A second call replaces the
// remembered font, so passing the font already in force would lose the original.
void setAppFontBeforeOverride(const QFont& font)
{
    fontBeforeOverride() = font;
    usingAppOverrideFont = true;
}

const QFont& appFontBeforeOverride()
{
    return fontBeforeOverride();
}

}

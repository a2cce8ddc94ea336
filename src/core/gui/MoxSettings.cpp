/*
 * Moves user preferences between memory and an INI file, and flushes that file so that it stays
 * private to its owner and a failed write is logged. Loading and saving both open a short-lived
 * MoxSettingsFile, let one table drive the keys without special rules, and treat fonts, modes and
 * the proxy switch by hand; the destructor then flushes through syncAndReport. Proxy details and
 * the language override use free functions that work on the caller's QSettings and leave the flush
 * to it. The proxy switch and the proxy details share one key group, so removing that group from
 * either side clears both.
 */
#include "core/gui/MoxSettings.h"

#include "core/EvLogCore.h"
#include "core/MoxCredFile.h"
#include "core/MoxDataPaths.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtGui/QFontDatabase>

#include <variant>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Null until it is assigned elsewhere, so code that can run earlier than that must not dereference
// it.
MoxPreferences* g_preferences = nullptr;

namespace {

// Prefix shared by the three geometry methods, so that reading, writing and testing agree on the
// key: the name "main" becomes "geometries/main".
const QString& geometriesPrefix()
{
    static const QString prefix = QStringLiteral("geometries/");
    return prefix;
}

// The file can hold the proxy password. QSettings writes through QSaveFile,
// which keeps the permissions of an existing file, so the file is created
// empty with owner-only access just before the first write, and a file left
// readable by an older version is tightened.
void makePrivate(const QString& path, bool create)
{
    // encodeName gives the path in the byte encoding the system calls below expect.
    const QByteArray native = QFile::encodeName(path);
    if (create) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        // O_EXCL makes the call fail if the file has appeared in the meantime; control then falls
        // through to the permission check below. Mode 0600 applies from the moment of creation, so
        // there is no interval in which others could open the file.
        const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return;
        }
    }
    // Touches regular files only, and only when a group or other bit is set. The mask keeps the
    // owner's bits as they were: 0644 becomes 0600, and 0444 becomes 0400 rather than gaining
    // write access.
    struct stat st;
    if (::stat(native.constData(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077))
        ::chmod(native.constData(), st.st_mode & 0700);
}

// Called after a failed sync to turn the bare access error into words. The checks go from the file
// to its folder, and the first that matches wins; the last text covers causes that permissions do
// not show, such as a full disk.
QString statusReason(const QSettings& settings)
{
    const QFileInfo info(settings.fileName());
    if (info.exists() && !info.isWritable())
        return QStringLiteral("the file is not writable");
    const QFileInfo dir(info.absolutePath());
    if (!dir.exists())
        return QStringLiteral("its folder does not exist and could not be created");
    if (!dir.isWritable())
        return QStringLiteral("its folder is not writable");
    return QStringLiteral("the file could not be written");
}

// Reads a font from two keys: the font itself and its style strategy as an integer under the same
// name plus "_style_strategy". Without the second key the strategy stays as the font value or the
// fallback brought it.
QFont readFont(QSettings& s, const QString& key, const QFont& fallback)
{
    QFont font = s.value(key, fallback).value<QFont>();
    const QString strategyKey = key + QLatin1String("_style_strategy");
    if (s.contains(strategyKey))
        font.setStyleStrategy(QFont::StyleStrategy(s.value(strategyKey).toInt()));
    return font;
}

// Counterpart of readFont; the suffix must stay the same in both, or a saved strategy is not found
// again.
void writeFont(QSettings& s, const QString& key, const QFont& font)
{
    s.setValue(key, font);
    s.setValue(key + QLatin1String("_style_strategy"), int(font.styleStrategy()));
}

// Maps 0 and 1 to themselves and everything else to 2, so -1 and 7 both give 2. The range test
// comes before the narrowing cast, which would otherwise turn 256 into 0.
quint8 slackModeOf(int value)
{
    return (value < 0 || value > 1) ? 2 : quint8(value);
}

// The keys that load and save without further rules, in loading order. Each
// is read with Qt's plain conversion, so a stored value that does not convert
// gives false, 0 or an empty text rather than the default.
using PrefField = std::variant<bool MoxPreferences::*, qint32 MoxPreferences::*, float MoxPreferences::*,
    double MoxPreferences::*, QString MoxPreferences::*>;

// Ties a settings key to the member it fills. The variant's member pointer carries the field's
// type, so loading and saving pick the right conversion at compile time for each alternative.
struct PlainKey {
    const char* key;
    PrefField field;
    // Saved only while true or non-empty; otherwise the key is removed.
    bool onlyWhenSet = false;
};

// Walked by both loading and saving, so a new plain preference needs a field and one entry here.
// Keys are full paths and must be used while no group is open, otherwise they would land below
// that group.
const PlainKey kPlainKeys[] = {
    {"scrolling/lock_mouse_when_scrolling", &MoxPreferences::lock_mouse_when_scrolling},
    {"scrolling/invert_drag_scroll", &MoxPreferences::invert_drag_scroll},
    {"scrolling/invert_wheel_scroll", &MoxPreferences::invert_wheel_scroll},
    {"scrolling/mouse_drag_buffer_scroll_speed", &MoxPreferences::mouse_drag_buffer_scroll_speed},
    {"scrolling/mouse_wheel_buffer_scroll_speed", &MoxPreferences::mouse_wheel_buffer_scroll_speed},
    {"scrolling/mouse_middle_click_scroll_speed", &MoxPreferences::mouse_middle_click_scroll_speed},
    {"scrolling/high_visibility_chat_scrollbar", &MoxPreferences::high_visibility_chat_scrollbar},
    {"scrolling/auto_hide_sidebar_scrollbar", &MoxPreferences::auto_hide_sidebar_scrollbar},
    {"audio/input_device", &MoxPreferences::input_device},
    {"audio/outout_device", &MoxPreferences::outout_device},
    {"audio/input_gain", &MoxPreferences::input_gain},
    {"audio/input_gate_threshold", &MoxPreferences::input_gate_threshold},
    {"audio/input_mix_mono", &MoxPreferences::input_mix_mono},
    {"audio/buggy_audio_device", &MoxPreferences::buggy_audio_device},
    {"audio/input_encoding_force_music_signal", &MoxPreferences::input_encoding_force_music_signal, true},
    {"voice/use_push_to_talk", &MoxPreferences::use_push_to_talk},
    {"bindings/push_to_talk", &MoxPreferences::push_to_talk, true},
    {"bindings/toggle_mic_mute", &MoxPreferences::toggle_mic_mute, true},
    {"bindings/mute_mic", &MoxPreferences::mute_mic, true},
    {"bindings/unmute_mic", &MoxPreferences::unmute_mic, true},
    {"misc/use_chat_icons_as_window_icons", &MoxPreferences::use_chat_icons_as_window_icons},
    {"misc/display_discord_nicknames", &MoxPreferences::display_discord_nicknames},
    {"misc/display_discriminator", &MoxPreferences::display_discriminator},
    {"misc/display_user_status_in_chat", &MoxPreferences::display_user_status_in_chat},
    {"misc/timestamps_on_each_message", &MoxPreferences::timestamps_on_each_message},
    {"misc/close_button_on_channel_tabs", &MoxPreferences::close_button_on_channel_tabs},
    {"misc/show_status_bar", &MoxPreferences::show_status_bar},
    {"misc/restore_tabs", &MoxPreferences::restore_tabs},
    {"misc/use_existing_chat_tab", &MoxPreferences::use_existing_chat_tab},
    {"misc/show_images_in_chat", &MoxPreferences::show_images_in_chat},
    {"misc/show_link_previews_in_chat", &MoxPreferences::show_link_previews_in_chat},
    {"misc/show_typing_indicators", &MoxPreferences::show_typing_indicators},
    {"misc/return_creates_new_line_in_code_blocks", &MoxPreferences::return_creates_new_line_in_code_blocks},
    {"misc/extra_message_group_padding", &MoxPreferences::extra_message_group_padding},
    {"misc/chat_emoji_size", &MoxPreferences::chat_emoji_size},
    {"discord/avatars_in_chat", &MoxPreferences::avatars_in_chat},
    {"discord/chat_avatar_size", &MoxPreferences::chat_avatar_size},
    {"network/low_bandwidth_mode", &MoxPreferences::low_bandwidth_mode},
    {"discord/user_list_visible", &MoxPreferences::user_list_visible},
    {"discord/user_list_width", &MoxPreferences::user_list_width},
    {"discord/user_list_row_size", &MoxPreferences::user_list_row_size},
    {"discord/show_own_typing_indicators", &MoxPreferences::show_own_typing_indicators},
    {"application/show_system_tray_icon", &MoxPreferences::show_system_tray_icon},
    {"application/stay_running_with_no_windows", &MoxPreferences::stay_running_with_no_windows},
    {"application/automatic_check_updates", &MoxPreferences::automatic_check_updates},
    {"notifications/use_window_alerts", &MoxPreferences::use_window_alerts},
    {"notifications/use_system_tray_messages", &MoxPreferences::use_system_tray_messages},
    {"notifications/notify_on_friend_requests", &MoxPreferences::notify_on_friend_requests},
    {"privacy/use_automatic_inactivity_detection", &MoxPreferences::use_automatic_inactivity_detection},
    {"privacy/inactivity_threshold_minutes", &MoxPreferences::inactivity_threshold_minutes},
};

// The convert overloads are chosen by the type of the output field, which lets one generic lambda
// in loadPlain serve every alternative of PrefField. A new field type needs its own overload here.
void convert(const QVariant& v, bool& out)
{
    out = v.toBool();
}
void convert(const QVariant& v, qint32& out)
{
    out = v.toInt();
}
void convert(const QVariant& v, float& out)
{
    out = v.toFloat();
}
void convert(const QVariant& v, double& out)
{
    out = v.toDouble();
}
void convert(const QVariant& v, QString& out)
{
    out = v.toString();
}

// Scalars default to the field's current value, texts to empty.
template <typename T>
QVariant defaultOf(const T& current)
{
    return QVariant(current);
}
// Preferred over the template for texts because a non-template wins an equal match. A missing text
// key therefore clears the field on a reload, which fits savePlain removing the key of an empty
// binding.
QVariant defaultOf(const QString&)
{
    return QVariant(QString());
}

// Fallback for numbers, which count as set even at 0. The bool and QString overloads below win for
// their own types, while an integer matches this template exactly and is not converted to bool.
template <typename T>
bool isUnset(const T&)
{
    return false;
}
bool isUnset(bool value)
{
    return !value;
}
bool isUnset(const QString& value)
{
    return value.isEmpty();
}

// A missing key leaves a number or bool as it is, because the field's current value is passed as
// the default. On a fresh object that is the initializer from the class.
void loadPlain(QSettings& s, MoxPreferences& p, const PlainKey& k)
{
    const QString key = QLatin1String(k.key);
    std::visit([&](auto field) { convert(s.value(key, defaultOf(p.*field)), p.*field); }, k.field);
}

// With onlyWhenSet, an empty "bindings/push_to_talk" is removed from the file; without it, an
// empty "audio/input_device" is written as an empty text.
void savePlain(QSettings& s, const MoxPreferences& p, const PlainKey& k)
{
    const QString key = QLatin1String(k.key);
    std::visit(
        [&](auto field) {
            const auto& value = p.*field;
            if (k.onlyWhenSet && isUnset(value))
                s.remove(key);
            else
                s.setValue(key, value);
        },
        k.field);
}

}

MoxPreferences::~MoxPreferences() = default;

// Fields double as their own defaults, so for most keys a missing entry keeps what the object
// already holds. Some steps depend on fields loaded earlier, so the order matters.
void MoxPreferences::loadFromSettingsFile()
{
    MoxSettingsFile s;
    theme_type = MoxAppTheme::settingsToThemeType(s);

    s.beginGroup(QStringLiteral("text_style"));
    // Must be read before the monospace font, which borrows this font's size when none is stored.
    message_buffer = readFont(s, QStringLiteral("message_buffer"), message_buffer);
    if (s.contains(QStringLiteral("message_monospace"))) {
        message_monospace = readFont(s, QStringLiteral("message_monospace"), message_monospace);
    } else {
        // Without a stored font the system's fixed-width font is used at the message font's size,
        // for example 11 points for both. A font sized in pixels reports -1 points, and the size
        // is then left alone.
        message_monospace = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        if (message_buffer.pointSizeF() > 0)
            message_monospace.setPointSizeF(message_buffer.pointSizeF());
        // The strategy can be stored without the font, so it is looked up separately in this
        // branch.
        const QString strategyKey = QStringLiteral("message_monospace_style_strategy");
        if (s.contains(strategyKey))
            message_monospace.setStyleStrategy(QFont::StyleStrategy(s.value(strategyKey).toInt()));
    }
    source_list = readFont(s, QStringLiteral("source_list"), source_list);
    // The override font is read only while the switch is on; otherwise app_override keeps its
    // present value.
    use_app_override = s.value(QStringLiteral("use_app_override"), false).toBool();
    if (use_app_override)
        app_override = readFont(s, QStringLiteral("app_override"), app_override);
    // The group has to be closed here, since the keys that follow are full paths.
    s.endGroup();

    // Legacy key, dropped unread; the removal reaches the file when s goes.
    s.remove(QStringLiteral("misc/use_chat_icons_in_window_manager"));
    for (const PlainKey& k : kPlainKeys)
        loadPlain(s, *this, k);

    s.beginGroup(QStringLiteral("slack"));
    join_leave_messages_mode = slackModeOf(
        s.value(QStringLiteral("join_leave_messages_mode"), int(join_leave_messages_mode)).toInt());
    chat_avatar_mode = slackModeOf(s.value(QStringLiteral("chat_avatar_mode"), int(chat_avatar_mode)).toInt());
    // Clamps to the nearest end, unlike slackModeOf: -3 becomes 0 and 5 becomes 1.
    emoji_reaction_size_mode = quint8(
        qBound(0, s.value(QStringLiteral("emoji_reaction_size_mode"), int(emoji_reaction_size_mode)).toInt(), 1));
    s.endGroup();

    // Falls back to show_typing_indicators, which the table loop has just loaded, so this line
    // must stay after that loop. Someone who had turned the display off and has no separate entry
    // for sending starts with sending off too.
    send_typing_indicators = s.value(QStringLiteral("privacy/send_typing_indicators"), show_typing_indicators).toBool();
    use_network_proxy = s.value(QStringLiteral("experimental_proxy/use_network_proxy"), false).toBool();
}

void MoxPreferences::saveToSettingsFile()
{
    MoxSettingsFile s;
    s.setValue(QStringLiteral("application/settings_version"), 1);
    // The theme goes under its new key and the old key is removed, so the file does not keep two
    // entries that could disagree.
    s.setValue(MoxAppTheme::newSettingsName(), MoxAppTheme::themeToSettingsString(theme_type));
    s.remove(MoxAppTheme::oldSettingsName());
    s.remove(QStringLiteral("misc/auto_close_accounts_window"));

    s.beginGroup(QStringLiteral("text_style"));
    writeFont(s, QStringLiteral("message_buffer"), message_buffer);
    // Written even when the font was derived from the system's, so after a save the next load
    // takes the stored font and no longer follows the system font or the message font's size.
    writeFont(s, QStringLiteral("message_monospace"), message_monospace);
    writeFont(s, QStringLiteral("source_list"), source_list);
    s.setValue(QStringLiteral("use_app_override"), use_app_override);
    if (use_app_override) {
        writeFont(s, QStringLiteral("app_override"), app_override);
    } else {
        // Both keys of the pair go together; a strategy left behind would be applied to the next
        // override font read without one.
        s.remove(QStringLiteral("app_override"));
        s.remove(QStringLiteral("app_override_style_strategy"));
    }
    s.endGroup();

    for (const PlainKey& k : kPlainKeys)
        savePlain(s, *this, k);

    s.beginGroup(QStringLiteral("slack"));
    // The three modes are stored as plain integers, since quint8 is a character type; loading
    // reads them back through toInt and checks the range.
    s.setValue(QStringLiteral("join_leave_messages_mode"), int(join_leave_messages_mode));
    s.setValue(QStringLiteral("chat_avatar_mode"), int(chat_avatar_mode));
    s.setValue(QStringLiteral("emoji_reaction_size_mode"), int(emoji_reaction_size_mode));
    s.endGroup();
    s.setValue(QStringLiteral("privacy/send_typing_indicators"), send_typing_indicators);

    // Switching the proxy off forgets its details too.
    if (use_network_proxy)
        s.setValue(QStringLiteral("experimental_proxy/use_network_proxy"), true);
    else
        s.remove(QStringLiteral("experimental_proxy"));
    s.remove(QStringLiteral("experimental/use_system_proxy_settings"));
}

namespace {

// QSettings reads the file whole: one far larger than any real settings file
// is set aside as unreadable before it is read, and the defaults apply.
QString settingsPathWithinBounds()
{
    // Runs while the constructor's base initializer is evaluated, which is the last moment before
    // QSettings opens the file.
    const QString path = MoxSettingsFile::settingsFilePath();
    const QFileInfo info(path);
    // A missing path or a directory passes through, as does a file of exactly the limit.
    if (!info.isFile() || info.size() <= MoxCredFile::MaxWholeFileBytes)
        return path;
    const QString aside = MoxDataPaths::moveUnreadableAside(path);
    const QString message = aside.isEmpty()
        ? QStringLiteral("The settings file %1 is too large to be read and could not be moved aside").arg(path)
        : QStringLiteral("The settings file %1 is too large to be read; it was kept as %2").arg(path, aside);
    qWarning("%s", qPrintable(message));
    EvLogGlobal::addLogEvent(EvLog::Application, EvLog::Warn, message);
    // The path stays the same after a move: it then names a missing file, so QSettings starts
    // empty and a later write creates a new one.
    return path;
}

}

MoxSettingsFile::MoxSettingsFile(QObject* parent) : QSettings(settingsPathWithinBounds(), QSettings::IniFormat, parent)
{
}

// Flushes here rather than leaving it to the QSettings destructor, which would write without
// setting the permissions first or logging a failure.
MoxSettingsFile::~MoxSettingsFile()
{
    // Group and key queries are relative to the open group, so groups are closed first to let
    // syncAndReport see the whole file.
    while (!group().isEmpty())
        endGroup();
    MoxSettings::syncAndReport(*this);
}

QString MoxSettingsFile::settingsFilePath()
{
    return MoxDataPaths::appDataPath() + QDir::separator() + QLatin1String("settings.ini");
}

bool MoxSettingsFile::settingsFileExists()
{
    return QFileInfo::exists(settingsFilePath());
}

// A missing entry gives an empty array; hasGeometry tells that apart from a stored empty one.
QByteArray MoxSettingsFile::getGeometry(const QString& name) const
{
    return value(geometriesPrefix() + name).toByteArray();
}

void MoxSettingsFile::setGeometry(const QString& name, const QByteArray& geometry)
{
    setValue(geometriesPrefix() + name, geometry);
}

bool MoxSettingsFile::hasGeometry(QString name) const
{
    return contains(geometriesPrefix() + name);
}

namespace MoxSettings {

// Lists the languages an override may name. Lookups return entries of this list, whose text lives
// in string literals.
const QVector<QLatin1String> g_langAbbrevs{QLatin1String("en")};

// The permissions are settled before the sync, because the write keeps those of the existing file.
// An open group counts as something to write, since allKeys then lists that group's keys alone and
// cannot prove the rest empty.
bool syncAndReport(QSettings& settings)
{
    const QString path = settings.fileName();
    const QFileInfo info(path);
    // Taken before makePrivate can create the file, so that the later test still knows whether
    // there was one to read.
    const bool existed = info.exists();
    if (settings.format() == QSettings::IniFormat && !path.isEmpty()) {
        // Only a write creates the file: a missing file with nothing to
        // write stays missing, as on a first run that only reads.
        if (existed || !settings.group().isEmpty() || !settings.allKeys().isEmpty())
            makePrivate(path, !existed);
    }
    // Reads and writes in one step; the status is meaningful for this flush only after it.
    settings.sync();
    // An unreadable file loads as defaults without a word; a format error
    // does not stop QSettings from writing what it holds.
    if (settings.status() != QSettings::AccessError || (existed && !info.isReadable()))
        return true;
    const QString message =
        QStringLiteral("Unable to save settings to %1: %2").arg(QDir::toNativeSeparators(path), statusReason(settings));
    qWarning("%s", qPrintable(message));
    EvLogGlobal::addLogEvent(EvLog::Application, EvLog::Warn, message);
    return false;
}

// Gives a default-constructed proxy, whose type makes Qt use the application's proxy, when the
// switch is off or the type is unknown. The type is compared with case, so "SOCKS5" counts as
// unknown.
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
    // The unsigned cast covers both ends in one comparison: -1 becomes 4294967295 and fails like
    // 70000 does. A port that fails or is not a number leaves the proxy's port at 0.
    const int port = settings.value(QStringLiteral("experimental_proxy/port"), 0).toInt(&ok);
    if (ok && unsigned(port) <= 65535u)
        proxy.setPort(quint16(port));
    proxy.setUser(settings.value(QStringLiteral("experimental_proxy/user"), QString()).toString());
    proxy.setPassword(settings.value(QStringLiteral("experimental_proxy/password"), QString()).toString());
    return proxy;
}

// Stores the details but not the use_network_proxy switch, which tryReadProxySettings also
// requires. Keys are relative to the caller's open group, so call it with none open.
void tryWriteProxySettings(QSettings& settings, const QNetworkProxy& proxy)
{
    QString type;
    if (proxy.type() == QNetworkProxy::HttpProxy)
        type = QStringLiteral("http");
    else if (proxy.type() == QNetworkProxy::Socks5Proxy)
        type = QStringLiteral("socks5");
    if (type.isEmpty()) {
        // A proxy of another type removes the whole group, which takes the switch and an earlier
        // host, user and password with it.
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

// Returns the list's own entry, not the stored text: "EN" gives "en", and a language outside the
// list gives an empty result. QLatin1String does not own its characters, so a view of the local
// string would dangle after the return.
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

void writeOverrideLangToSettings(QSettings& settings, QLatin1String lang)
{
    // An empty language means no override, expressed by removing the key, which
    // overrideLangOfSettings reads back as empty.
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

bool usingAppOverrideFont = false;

namespace {
// Built on first use instead of during static initialization, when a QFont would be constructed
// before the application object exists.
QFont& fontBeforeOverride()
{
    static QFont font;
    return font;
}
}

// Has to be given the application font before the override replaces it, as the old font is kept
// nowhere else here.
void setAppFontBeforeOverride(const QFont& font)
{
    fontBeforeOverride() = font;
    usingAppOverrideFont = true;
}

// Before the first call of the setter this is a default-constructed font, so check
// usingAppOverrideFont first. The reference stays valid, but a later set changes what it shows.
const QFont& appFontBeforeOverride()
{
    return fontBeforeOverride();
}

}

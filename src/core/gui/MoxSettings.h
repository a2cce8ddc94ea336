#pragma once

#include "core/gui/MoxAppTheme.h"

#include <QtCore/QByteArray>
#include <QtCore/QLatin1String>
#include <QtCore/QSettings>
#include <QtCore/QString>
#include <QtCore/QVector>
#include <QtGui/QFont>
#include <QtNetwork/QNetworkProxy>

// Every user preference. One instance, g_preferences, owned by the application
// object; read and written on the GUI thread only. Fields are named after their
// keys in "settings.ini".
class MoxPreferences {
public:
    MoxPreferences() = default;
    MoxPreferences(const MoxPreferences&) = default;
    MoxPreferences& operator=(const MoxPreferences&) = default;
    ~MoxPreferences();

    void loadFromSettingsFile();
    // Writes every stored field; emits nothing (callers announce the change).
    void saveToSettingsFile();

    QFont message_buffer;
    QFont message_monospace;
    QFont source_list;
    QFont app_override;
    MoxAppTheme::ThemeType theme_type = MoxAppTheme::Carbon;
    bool use_chat_icons_as_window_icons = false;
    bool display_discord_nicknames = true;
    bool display_discriminator = false;
    bool display_user_status_in_chat = false;
    bool avatars_in_chat = true;
    bool show_images_in_chat = true;
    bool show_link_previews_in_chat = true;
    bool timestamps_on_each_message = false;
    bool close_button_on_channel_tabs = true;
    bool show_status_bar = true;
    bool restore_tabs = true;
    bool use_existing_chat_tab = false;
    bool user_list_visible = false;
    bool show_typing_indicators = true;
    bool return_creates_new_line_in_code_blocks = false;
    // Not stored anywhere: the sidebar always offers its notifications entry.
    bool show_notifications_in_sidebar = true;
    bool send_typing_indicators = true;
    bool show_own_typing_indicators = true;
    bool use_app_override = false;
    bool lock_mouse_when_scrolling = false;
    bool invert_drag_scroll = false;
    bool invert_wheel_scroll = false;
    bool high_visibility_chat_scrollbar = false;
    bool auto_hide_sidebar_scrollbar = false;
    double mouse_drag_buffer_scroll_speed = 2.0;
    double mouse_wheel_buffer_scroll_speed = 0.5;
    double mouse_middle_click_scroll_speed = 1.0;
    // 2 like normal messages, 1 not counted as unread, 0 hidden.
    quint8 join_leave_messages_mode = 2;
    // 2 large at the left, 1 small beside the name, 0 none.
    quint8 chat_avatar_mode = 2;
    // 0 one line tall, 1 one and a half lines.
    quint8 emoji_reaction_size_mode = 0;
    QString input_device;
    QString outout_device; // the key really is spelled this way
    float input_gain = 1.0f;
    float input_gate_threshold = 0.015848933f; // -36 dB
    bool input_mix_mono = false;
    bool buggy_audio_device = false;
    bool input_encoding_force_music_signal = false;
    bool low_bandwidth_mode = false;
    bool use_network_proxy = false;
    bool automatic_check_updates = true;
    bool use_automatic_inactivity_detection = true;
    bool use_window_alerts = true;
    bool show_system_tray_icon = false;
    bool stay_running_with_no_windows = false;
    bool use_system_tray_messages = false;
    bool notify_on_friend_requests = true;
    QString push_to_talk;
    QString toggle_mic_mute;
    QString mute_mic;
    QString unmute_mic;
    bool use_push_to_talk = false;
    qint32 user_list_width = 165;
    qint32 user_list_row_size = 0;
    qint32 chat_avatar_size = 32;
    qint32 chat_emoji_size = 28;
    qint32 extra_message_group_padding = 0;
    qint32 inactivity_threshold_minutes = 5;
};

extern MoxPreferences* g_preferences;

// "settings.ini" in the data directory. Short-lived: make one on the stack,
// use it, let it go. Pending changes are written when it is destroyed (a
// read-only use never creates the file); the file is kept readable by its
// owner only, since it can hold the proxy password.
class MoxSettingsFile : public QSettings {
    Q_OBJECT
public:
    explicit MoxSettingsFile(QObject* parent = nullptr);
    ~MoxSettingsFile() override;

    static QString settingsFilePath();
    static bool settingsFileExists();

    QByteArray getGeometry(const QString& name) const;
    void setGeometry(const QString& name, const QByteArray& geometry);
    bool hasGeometry(QString name) const;
};

namespace MoxSettings {

extern const QVector<QLatin1String> g_langAbbrevs;

QNetworkProxy tryReadProxySettings(const QSettings& settings);
void tryWriteProxySettings(QSettings& settings, const QNetworkProxy& proxy);

QLatin1String overrideLangOfSettings(const QSettings& settings);
void writeOverrideLangToSettings(QSettings& settings, QLatin1String lang);
QVector<QLatin1String> supportedLangs();

// Flushes a settings object, creating a missing INI file owner-only when
// there is something to write, and logs a write that failed with its reason.
// Returns false only for such a failure.
bool syncAndReport(QSettings& settings);
}

namespace MoxSettingsImpl {
extern bool usingAppOverrideFont;
void setAppFontBeforeOverride(const QFont& font);
const QFont& appFontBeforeOverride();
}

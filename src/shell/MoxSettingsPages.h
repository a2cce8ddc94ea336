#pragma once

#include "core/gui/MoxSettings.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

class MoxPrefsCheckBox;
class MoxPrefsGroupCheckBox;
class MoxPrefsEnumCombo;
class MoxSettingsSizeSpinner;
class QComboBox;
class QDoubleSpinBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

// The pages of the preferences window. Each edits the window's working copy
// of the preferences through the bound controls; pages other than General
// are built the first time their tab is shown.

// Scrolling, display, tabs, notifications and tray, privacy, misc.
class MoxSettingsGeneral : public QWidget {
    Q_OBJECT
public:
    MoxSettingsGeneral(MoxPreferences* record, QWidget* parent);

private:
    void followTrayIcon();
    void idleModeChanged(int index);
    void idleMinutesChanged(int minutes);
    void testNotification();

    MoxPreferences* m_record;
    // Usable only while the tray icon is on.
    QWidget* m_trayMessages = nullptr;
    QWidget* m_testNotification = nullptr;
    QWidget* m_stayRunning = nullptr;
    QSpinBox* m_idleMinutes = nullptr;
    QLabel* m_idleMinutesLabel = nullptr;
};

class MoxSettingsDiscord : public QWidget {
    Q_OBJECT
public:
    MoxSettingsDiscord(MoxPreferences* record, QWidget* parent);

private:
    void followAvatars();

    MoxPreferences* m_record;
    QLabel* m_avatarSizeLabel = nullptr;
    MoxSettingsSizeSpinner* m_avatarSize = nullptr;
};

class MoxSettingsSlack : public QWidget {
    Q_OBJECT
public:
    MoxSettingsSlack(MoxPreferences* record, QWidget* parent);

private:
    MoxPreferences* m_record;
};

// Theme (kept at OK or Apply) and the three text fonts.
class MoxSettingsStyle : public QWidget {
    Q_OBJECT
public:
    MoxSettingsStyle(MoxPreferences* record, QWidget* parent);

private:
    void themeChosen(int index);

    MoxPreferences* m_record;
};

// The interface language, written to "settings.ini" at once.
class MoxSettingsLocale : public QWidget {
    Q_OBJECT
public:
    MoxSettingsLocale(MoxPreferences* record, QWidget* parent);

    // The text of a language's item: its native name with the English name
    // beside it, or the English name alone.
    static QString languageItemText(QLatin1String code);

private:
    void languageChosen(int index);

    QComboBox* m_languages = nullptr;
};

class MoxSettingsAudio : public QWidget {
    Q_OBJECT
public:
    MoxSettingsAudio(MoxPreferences* record, QWidget* parent);

    // The "Devices" group's rows: input and output device, then the rest.
    QFormLayout* devicesForm() const { return m_devicesForm; }

private:
    MoxPreferences* m_record;
    QFormLayout* m_devicesForm = nullptr;
};

// Network proxy (written at OK or Apply), music encoding and the UI font.
class MoxSettingsExperimental : public QWidget {
    Q_OBJECT
public:
    MoxSettingsExperimental(MoxPreferences* record, QWidget* parent);

    // Writes the proxy of the page to "settings.ini".
    void saveToDisk();

private:
    void proxyTypeIndexChanged(int index);
    void updateEnabledWidgets();

    MoxPreferences* m_record;
    QComboBox* m_proxyType = nullptr;
    QLineEdit* m_proxyHost = nullptr;
    QLineEdit* m_proxyPort = nullptr;
    QLineEdit* m_proxyUser = nullptr;
    QLineEdit* m_proxyPassword = nullptr;
    QFormLayout* m_proxyForm = nullptr;
};

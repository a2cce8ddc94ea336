/*
 * Builds two preferences pages, one for sound devices and microphone behaviour, one for the
 * network proxy and a UI font override, and keeps the hook that supplies device pickers. Controls
 * write into the record given to the constructor, then pass the changed field to MoxPrefsEdit,
 * which brings it to the program. Proxy details take another path: they are read from the settings
 * file during construction, live only in the widgets and go back to the file in saveToDisk(). Just
 * the proxy's on or off state is also a field of the record.
 */
#include "shell/MoxPrefsControls.h"
#include "shell/MoxSettingsHooks.h"
#include "shell/MoxSettingsPages.h"

#include <QtGui/QIntValidator>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace {

// A two-choice combo box on one bool: index 1 is on. Published at once.
QComboBox* addSwitchCombo(MoxPreferences* record, QFormLayout* form, const QString& label, bool* field,
    const QString& off, const QString& on)
{
    auto* combo = new QComboBox(form->parentWidget());
    combo->addItem(off);
    combo->addItem(on);
    // Set before the signal is connected, so showing the stored value doesn't count as an edit.
    combo->setCurrentIndex(*field ? 1 : 0);
    QObject::connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), combo, [record, field](int index) {
        const bool value = index == 1;
        // Picking the entry that matches the record ends here, so no field is noted and no change
        // is announced.
        if (*field == value)
            return;
        *field = value;
        MoxPrefsEdit::publish(record, MoxPrefsField::at(record, field));
    });
    form->addRow(label, combo);
    return combo;
}

// Null until setDevicePickerFactory() is called. Device rows read it once, while they are built,
// so a factory set later doesn't change rows that already exist.
MoxSettingsHooks::DevicePickerFactory g_devicePickerFactory = nullptr;

// A device row storing the picked device's name in `field` and publishing it.
void addDeviceRow(MoxPreferences* record, QFormLayout* form, const QString& label, int mode, QString* field)
{
    QWidget* picker = nullptr;
    if (g_devicePickerFactory) {
        // The picker starts from the stored name and reports a choice through the callback, which
        // keeps raw pointers: the record has to stay alive for as long as the picker can call
        // back. Each call publishes, even when the name is the same as before.
        picker = g_devicePickerFactory(mode, *field, form->parentWidget(), [record, field](const QString& name) {
            *field = name;
            MoxPrefsEdit::publish(record, MoxPrefsField::at(record, field));
        });
    } else {
        // Without a factory, an empty disabled box keeps the row in place, and the stored device
        // name is left as it was.
        picker = new QComboBox(form->parentWidget());
        picker->setEnabled(false);
    }
    form->addRow(label, picker);
}

// The proxy port of the page's text: a whole number from 0 to 65535.
bool parsePort(const QString& text, quint16* port)
{
    // The output is written only on success, so the caller's initial value survives bad text:
    // "8080" gives 8080, while "", "abc" and "65536" return false. The range check has to come
    // before the cast, since quint16 would wrap 65536 to 0.
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (!ok || value < 0 || value > 65535)
        return false;
    *port = quint16(value);
    return true;
}

}

MoxSettingsAudio::MoxSettingsAudio(MoxPreferences* record, QWidget* parent) : QWidget(parent), m_record(record)
{
    auto* column = new QVBoxLayout(this);
    m_devicesForm = moxPrefsAddGroup(column, moxPrefsTr("Devices"));
    QFormLayout* mixing = moxPrefsAddGroup(column, moxPrefsTr("Mixing"));
    QFormLayout* behavior = moxPrefsAddGroup(column, moxPrefsTr("Behavior"));
    column->addStretch(1);

    // Built with the tab, so devices are listed only when it is first shown.
    addDeviceRow(record, m_devicesForm, moxPrefsTr("Input Device"), 0, &record->input_device);
    // The mode tells the factory which kind of device to offer: 0 for the input row above, 1 for
    // this output row.
    addDeviceRow(record, m_devicesForm, moxPrefsTr("Output Device"), 1, &record->outout_device);
    addGroupCheck<&MoxPreferences::buggy_audio_device>(record, m_devicesForm, moxPrefsTr("My audio devices are buggy"));
    // The second text stands for true, so "Mono" sets input_mix_mono and "Stereo" clears it.
    addSwitchCombo(record, mixing, moxPrefsTr("Input Channels"), &record->input_mix_mono, moxPrefsTr("Stereo"),
        moxPrefsTr("Mono"));
    addSwitchCombo(record, behavior, moxPrefsTr("Microphone Mode"), &record->use_push_to_talk, moxPrefsTr("Open Mic"),
        moxPrefsTr("Push to Talk"));
    behavior->addRow(
        new QLabel(moxPrefsTr("Global hotkeys for push-to-talk, etc. are not yet available on this OS."), this));
}

void MoxSettingsHooks::setDevicePickerFactory(DevicePickerFactory factory)
{
    g_devicePickerFactory = factory;
}

MoxSettingsHooks::DevicePickerFactory MoxSettingsHooks::devicePickerFactory()
{
    return g_devicePickerFactory;
}

MoxSettingsExperimental::MoxSettingsExperimental(MoxPreferences* record, QWidget* parent)
    : QWidget(parent), m_record(record)
{
    auto* column = new QVBoxLayout(this);
    m_proxyForm = moxPrefsAddGroup(column, moxPrefsTr("Proxy (experimental)"), Qt::AlignLeft);
    QFormLayout* audio = moxPrefsAddGroup(column, moxPrefsTr("Audio (experimental)"), Qt::AlignLeft);
    // The title's check box is itself the use_app_override switch, and a checkable group box
    // disables its contents while unchecked.
    auto* fontGroup = new MoxPrefsGroupCheckBox(record, &MoxPrefsAccess::get<&MoxPreferences::use_app_override>,
        &MoxPrefsAccess::set<&MoxPreferences::use_app_override>, this);
    fontGroup->setTitle(moxPrefsTr("Override System UI Font"));
    auto* fontForm = new QFormLayout(fontGroup);
    column->addWidget(fontGroup, 0, Qt::AlignLeft);
    column->addStretch(1);

    // Proxy: what is saved, not the working copy, fills the fields.
    m_proxyForm->addRow(new QLabel(moxPrefsTr("Application restart required to take effect") + QLatin1Char('\n')
            + moxPrefsTr("Password is saved in settings file"),
        this));
    m_proxyType = new QComboBox(this);
    m_proxyType->addItem(moxPrefsTr("No Proxy"));
    m_proxyType->addItem(moxPrefsTr("SOCKS5"));
    m_proxyType->addItem(moxPrefsTr("HTTP"));
    m_proxyHost = new QLineEdit(this);
    m_proxyPort = new QLineEdit(this);
    // The validator still lets unfinished text such as an empty field stay in the edit, which is
    // why saveToDisk() parses the port again.
    m_proxyPort->setValidator(new QIntValidator(0, 65535, m_proxyPort));
    m_proxyUser = new QLineEdit(this);
    m_proxyPassword = new QLineEdit(this);
    m_proxyPassword->setEchoMode(QLineEdit::Password);
    m_proxyForm->addRow(moxPrefsTr("Type"), m_proxyType);
    m_proxyForm->addRow(moxPrefsTr("Host name"), m_proxyHost);
    m_proxyForm->addRow(moxPrefsTr("Port"), m_proxyPort);
    m_proxyForm->addRow(moxPrefsTr("User"), m_proxyUser);
    m_proxyForm->addRow(moxPrefsTr("Password"), m_proxyPassword);

    // A default-constructed proxy is neither SOCKS5 nor HTTP, so if the read leaves it untouched
    // the type stays at "No Proxy".
    QNetworkProxy saved;
    {
        const MoxSettingsFile settings;
        saved = MoxSettings::tryReadProxySettings(settings);
    }
    if (saved.type() == QNetworkProxy::Socks5Proxy)
        m_proxyType->setCurrentIndex(1);
    else if (saved.type() == QNetworkProxy::HttpProxy)
        m_proxyType->setCurrentIndex(2);
    // The details are filled in only for the two types the list offers; with any other type the
    // four fields start empty.
    if (m_proxyType->currentIndex() != 0) {
        m_proxyHost->setText(saved.hostName());
        m_proxyPort->setText(QString::number(saved.port()));
        m_proxyUser->setText(saved.user());
        m_proxyPassword->setText(saved.password());
    }
    updateEnabledWidgets();
    // Connected after the saved type is selected; otherwise opening the page would run
    // proxyTypeIndexChanged() and could note an edit nobody made. The first enabling of the fields
    // is therefore called by hand above.
    connect(m_proxyType, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
        &MoxSettingsExperimental::proxyTypeIndexChanged);

    addGroupCheck<&MoxPreferences::input_encoding_force_music_signal>(record, audio,
        moxPrefsTr("Force Opus codec to encode in music mode"));
    audio->addRow(new QLabel(
        moxPrefsTr("Do not enable this unless you are broadcasting music.\nEnabling this will decrease voice quality."),
        this));

    QPushButton* fontReset = nullptr;
    addFontButton(this, record, fontForm, moxPrefsTr("UI Font"), &record->app_override, moxPrefsReferenceFont(),
        &fontReset);
    // Resetting the font also unchecks the group, so the override is switched off along with the
    // font choice.
    connect(fontReset, &QPushButton::clicked, fontGroup, [fontGroup] { fontGroup->setChecked(false); });
    fontForm->addRow(new QLabel(moxPrefsTr("UI Font changes will be applied after restarting"), this));
    fontForm->addRow(new QLabel(moxPrefsTr("Note: if you reset this font back to the system defaults,\nyou should "
                                           "uncheck the option to enable it, because it may\nprevent menus from "
                                           "using the correct font size."),
        this));
}

void MoxSettingsExperimental::proxyTypeIndexChanged(int index)
{
    updateEnabledWidgets();
    const bool used = index != 0;
    // Only a move between "No Proxy" and a real type changes the record. Going from SOCKS5 (1) to
    // HTTP (2) leaves `used` true and returns here; the new type is still picked up by
    // saveToDisk(), which reads the combo box itself.
    if (m_record->use_network_proxy == used)
        return;
    m_record->use_network_proxy = used;
    // Deferred, so the switch reaches g_preferences on OK or Apply, the same moment the proxy
    // details are written.
    MoxPrefsEdit::defer(m_record, MoxPrefsField::at(m_record, &m_record->use_network_proxy));
}

void MoxSettingsExperimental::updateEnabledWidgets()
{
    const bool on = m_proxyType->currentIndex() != 0;
    for (QLineEdit* edit : {m_proxyHost, m_proxyPort, m_proxyUser, m_proxyPassword}) {
        edit->setEnabled(on);
        // The row's label is greyed together with its field; labelForField() gives null for a
        // field that has no label.
        if (QWidget* label = m_proxyForm->labelForField(edit))
            label->setEnabled(on);
    }
}

void MoxSettingsExperimental::saveToDisk()
{
    // Starts as "no proxy", so saving with index 0 writes a proxy without host, user or password,
    // whatever the disabled fields still hold.
    QNetworkProxy proxy(QNetworkProxy::NoProxy);
    const int type = m_proxyType->currentIndex();
    if (type == 1 || type == 2) {
        proxy.setType(type == 1 ? QNetworkProxy::Socks5Proxy : QNetworkProxy::HttpProxy);
        proxy.setHostName(m_proxyHost->text());
        // If the text isn't a valid port, setPort() is skipped and the proxy keeps its default
        // port, 0.
        quint16 port = 0;
        if (parsePort(m_proxyPort->text(), &port))
            proxy.setPort(port);
        proxy.setUser(m_proxyUser->text());
        proxy.setPassword(m_proxyPassword->text());
    }
    MoxSettingsFile settings;
    MoxSettings::tryWriteProxySettings(settings, proxy);
}

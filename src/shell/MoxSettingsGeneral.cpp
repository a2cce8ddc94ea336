/*
 * Builds the General page as two columns of grouped rows and keeps its controls in step with the
 * working copy of the preferences. Plain on/off settings go through addGroupCheck, which binds a
 * checkbox to a field. The scrolling speeds write their field and publish it, while the idle
 * settings write theirs and hand it to MoxPrefsEdit::defer. Each hand-made control is given its
 * stored value before its signal is connected, so building the page changes nothing. Afterwards
 * preferencesChanged drives followTrayIcon, which greys the rows that depend on the tray icon.
 */
#include "core/MoxGlobalEvents.h"
#include "shell/MoxAppUpdates.h"
#include "shell/MoxGo.h"
#include "shell/MoxPrefsControls.h"
#include "shell/MoxSettingsPages.h"
#include "shell/MoxTextNotif.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QVBoxLayout>

namespace {

// A scrolling speed: published at once like every bound control.
struct SpeedRange {
    double minimum;
    double maximum;
    double step;
    int decimals;
    // Null leaves the number without a suffix.
    const char* suffix;
};

// `field` must point into `*record`, because MoxPrefsField::at works out which preference changed
// from the two pointers. Both are captured raw by the handler, so the record has to outlive the
// spin box. `range` is only read during the call, so a temporary will do.
void addSpeedRow(MoxPreferences* record, QFormLayout* form, const QString& label, double* field,
    const SpeedRange& range)
{
    auto* spin = new QDoubleSpinBox(form->parentWidget());
    spin->setRange(range.minimum, range.maximum);
    spin->setSingleStep(range.step);
    spin->setDecimals(range.decimals);
    if (range.suffix)
        spin->setSuffix(QString::fromUtf8(range.suffix));
    // Set after the range and decimals, which clamp and round what is shown, and before the
    // connection, so a stored 0.1 in a row starting at 0.25 shows as 0.25 but stays 0.1 in the
    // record until the user edits it.
    spin->setValue(*field);
    // The spin box is also the context object, so the handler goes away with it.
    QObject::connect(spin, QOverload<double>::of(&QDoubleSpinBox::valueChanged), spin, [record, field](double v) {
        if (*field == v)
            return;
        *field = v;
        // The field is already written here, so listeners that read the record see the new speed.
        MoxPrefsEdit::publish(record, MoxPrefsField::at(record, field));
    });
    form->addRow(label, spin);
}

}

MoxSettingsGeneral::MoxSettingsGeneral(MoxPreferences* record, QWidget* parent) : QWidget(parent), m_record(record)
{
    const auto [left, right] = moxPrefsAddColumns(this);

    // The groups are created in the order they appear on screen. Rows are added further down,
    // where only the order within one group matters.
    QFormLayout* display = moxPrefsAddGroup(left, moxPrefsTr("Display Features"));
    QFormLayout* tabs = moxPrefsAddGroup(left, moxPrefsTr("Tabs"));
    QFormLayout* scrolling = moxPrefsAddGroup(left, moxPrefsTr("Scrolling"));
    // Keeps the speed boxes at their natural width instead of stretching them across the column.
    scrolling->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    // The stretch comes last and takes the spare height, which packs the groups at the top.
    left->addStretch(1);
    QFormLayout* privacy = moxPrefsAddGroup(right, moxPrefsTr("Privacy"));
    // The doubled ampersand shows as one; a single one would mark a keyboard shortcut.
    QFormLayout* windowing = moxPrefsAddGroup(right, moxPrefsTr("Notifications && Windowing"));
    QFormLayout* misc = moxPrefsAddGroup(right, moxPrefsTr("Misc"));
    right->addStretch(1);

    using P = MoxPreferences;
    addGroupCheck<&P::high_visibility_chat_scrollbar>(record, scrolling, moxPrefsTr("High visibility chat scrollbar"));
    addGroupCheck<&P::invert_drag_scroll>(record, scrolling, moxPrefsTr("Invert mouse drag on chat scrollbar"));
    addGroupCheck<&P::invert_wheel_scroll>(record, scrolling, moxPrefsTr("Invert scroll wheel in chat log"));
    addGroupCheck<&P::auto_hide_sidebar_scrollbar>(record, scrolling, moxPrefsTr("Auto-hide sidebar scrollbar"));
    addSpeedRow(record, scrolling, moxPrefsTr("Chat Scrolling Speed (Dragging)"),
        &record->mouse_drag_buffer_scroll_speed, {0.25, 10.0, 0.25, 2, nullptr});
    addSpeedRow(record, scrolling, moxPrefsTr("Chat Scrolling Speed (Wheel)"), &record->mouse_wheel_buffer_scroll_speed,
        {0.1, 10.0, 0.1, 2, nullptr});
    // One decimal is enough for steps of 0.1, and the suffix makes 1.5 read as "1.5x".
    addSpeedRow(record, scrolling, moxPrefsTr("Chat Scrolling Speed (Middle Click)"),
        &record->mouse_middle_click_scroll_speed, {0.1, 10.0, 0.1, 1, "x"});

    addGroupCheck<&P::show_images_in_chat>(record, display, moxPrefsTr("Show images in chat"));
    addGroupCheck<&P::show_link_previews_in_chat>(record, display, moxPrefsTr("Show link previews in chat"));
    display->addRow(moxPrefsTr("Extra message spacing"),
        new MoxSettingsSizeSpinner(record, &record->extra_message_group_padding, 0, 0, 100, 1, this));

    addGroupCheck<&P::automatic_check_updates>(record, misc, moxPrefsTr("Automatically check for updates"));
    // Only a note is added below the checkbox; the stored preference is left as it is.
    if (MoxAppUpdates::isForcefullyDisabled)
        misc->addRow(new QLabel(moxPrefsTr("* Currently disabled by environment"), this));
    addGroupCheck<&P::use_chat_icons_as_window_icons>(record, misc,
        moxPrefsTr("Use chat and tab icons as window icons"));
    addGroupCheck<&P::show_status_bar>(record, misc, moxPrefsTr("Show status bar"));
    addGroupCheck<&P::return_creates_new_line_in_code_blocks>(record, misc,
        moxPrefsTr("Return creates new lines in code blocks"));
    addGroupCheck<&P::low_bandwidth_mode>(record, misc, moxPrefsTr("Absolutely minimize network data usage"));

    addGroupCheck<&P::close_button_on_channel_tabs>(record, tabs, moxPrefsTr("Show close button on tabs"));
    addGroupCheck<&P::restore_tabs>(record, tabs, moxPrefsTr("Restore tabs from previous session"));
    addGroupCheck<&P::use_existing_chat_tab>(record, tabs, moxPrefsTr("Avoid creating redundant tabs"));

    addGroupCheck<&P::use_window_alerts>(record, windowing, moxPrefsTr("Flash task manager for notifications"));
    addGroupCheck<&P::show_system_tray_icon>(record, windowing, moxPrefsTr("Show icon in system tray"));
    // This row, the test button and the "Stay running" row are kept in members so that
    // followTrayIcon can reach them.
    m_trayMessages = addGroupCheck<&P::use_system_tray_messages>(record, windowing,
        moxPrefsTr("Create tray icon popup messages"));
    auto* test = new QPushButton(moxPrefsTr("Test Notification"), this);
    connect(test, &QPushButton::clicked, this, &MoxSettingsGeneral::testNotification);
    windowing->addRow(test);
    m_testNotification = test;
    m_stayRunning = addGroupCheck<&P::stay_running_with_no_windows>(record, windowing,
        moxPrefsTr("Stay running in system tray"));

    auto* idleMode = new QComboBox(this);
    idleMode->addItem(moxPrefsTr("Automatic Idle Detection"));
    idleMode->addItem(moxPrefsTr("No Idle Detection"));
    // Item 0 is automatic and item 1 is off. idleModeChanged relies on this order.
    idleMode->setCurrentIndex(record->use_automatic_inactivity_detection ? 0 : 1);
    privacy->addRow(moxPrefsTr("Idle Detection"), idleMode);
    m_idleMinutes = new QSpinBox(this);
    // The only limit applied to the threshold on this page. A stored 1 is shown as 3, and the
    // record keeps 1 until the user changes the box.
    m_idleMinutes->setRange(3, 240);
    m_idleMinutes->setSingleStep(1);
    m_idleMinutes->setSuffix(moxPrefsTr(" minutes"));
    m_idleMinutes->setValue(record->inactivity_threshold_minutes);
    m_idleMinutesLabel = new QLabel(moxPrefsTr("Become idle after…"), this);
    m_idleMinutesLabel->setBuddy(m_idleMinutes);
    privacy->addRow(m_idleMinutesLabel, m_idleMinutes);
    m_idleMinutes->setEnabled(record->use_automatic_inactivity_detection);
    m_idleMinutesLabel->setEnabled(record->use_automatic_inactivity_detection);
    // Both idle handlers are connected after the initial values are in place, so filling the
    // controls defers no write.
    connect(idleMode, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &MoxSettingsGeneral::idleModeChanged);
    connect(m_idleMinutes, QOverload<int>::of(&QSpinBox::valueChanged), this, &MoxSettingsGeneral::idleMinutesChanged);
    addGroupCheck<&P::send_typing_indicators>(record, privacy, moxPrefsTr("Report typing status to servers"));
    addGroupCheck<&P::show_typing_indicators>(record, privacy, moxPrefsTr("Show when users are typing"));

    // The initial state is set by hand because the signal only reports later changes.
    const bool tray = record->show_system_tray_icon;
    for (QWidget* w : {m_trayMessages, m_testNotification, m_stayRunning})
        w->setEnabled(tray);
    // Without the global events object the rows keep the state they were built with.
    if (g_globalEvents)
        connect(g_globalEvents, &MoxGlobalEvents::preferencesChanged, this, &MoxSettingsGeneral::followTrayIcon);
}

// Runs after any preference change and is not told which one, so it reads the tray setting again
// and touches only widgets whose state differs.
void MoxSettingsGeneral::followTrayIcon()
{
    const bool tray = m_record->show_system_tray_icon;
    for (QWidget* w : {m_trayMessages, m_testNotification, m_stayRunning}) {
        if (w->isEnabled() != tray)
            w->setEnabled(tray);
    }
}

// Index 0 turns detection on and any other index turns it off. The minutes row is greyed here
// directly rather than in response to a preferences signal.
void MoxSettingsGeneral::idleModeChanged(int index)
{
    const bool automatic = index == 0;
    // Nothing is deferred when the choice matches the record.
    if (m_record->use_automatic_inactivity_detection == automatic)
        return;
    m_record->use_automatic_inactivity_detection = automatic;
    m_idleMinutes->setEnabled(automatic);
    m_idleMinutesLabel->setEnabled(automatic);
    MoxPrefsEdit::defer(m_record, MoxPrefsField::at(m_record, &m_record->use_automatic_inactivity_detection));
}

// The spin box has already limited `minutes` to 3 to 240, so the value is stored unchecked.
void MoxSettingsGeneral::idleMinutesChanged(int minutes)
{
    if (m_record->inactivity_threshold_minutes == minutes)
        return;
    m_record->inactivity_threshold_minutes = minutes;
    MoxPrefsEdit::defer(m_record, MoxPrefsField::at(m_record, &m_record->inactivity_threshold_minutes));
}

// Each press makes a separate notification, which lives until it is dismissed.
void MoxSettingsGeneral::testNotification()
{
    const QString text = moxPrefsTr("Test notification");
    // It has no parent, so closing the preferences window does not take it away.
    auto* notif = new MoxTextNotif(nullptr);
    notif->setText(text);
    // Deletion waits for the event loop because the signal is relayed from the item that the
    // notification's destructor deletes.
    connect(notif, &MoxTextNotif::dismissed, notif, &QObject::deleteLater);
    connect(notif, &MoxTextNotif::trayMessageClicked, notif,
        [] { MoxGo::openNavLocAsIfFromNotification(MoxNavLoc::notifications()); });
    // Listed only after its text and connections are in place, so the first visual already has
    // something to measure and paint.
    notif->setEnabled(true);
    // The tray popup comes in addition to the listed notification and is skipped when tray
    // messages are off.
    if (notif->trayMessagesEnabled())
        notif->showTrayMessage(text, text, MoxGuiIcons::qiconOfShape(235));
}

/*
 * Builds the preference pages for the two chat services out of controls bound to the shared
 * working copy. The Discord page is mostly checkboxes, with an avatar size row that followAvatars
 * greys whenever avatars are switched off. The Slack page uses combo boxes over integer modes,
 * each created by addModeCombo, filled with value and text pairs and then closed with
 * finishOptions. Service-specific wording is translated in a context of its own, while shared
 * titles go through moxPrefsTr.
 */
#include "core/MoxGlobalEvents.h"
#include "shell/MoxPrefsControls.h"
#include "shell/MoxSettingsPages.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace {

// Looks the text up in the Discord translation context. Qt returns the source text when there is
// no translation, so the literal must be presentable English.
QString trDiscord(const char* text)
{
    return QCoreApplication::translate("Discord_Preferences", text);
}

QString trSlack(const char* text)
{
    return QCoreApplication::translate("Slack_Preferences", text);
}

// The member is a template argument, so the getter and setter are ordinary functions that carry no
// state. The combo starts without options, and the caller adds them.
template <auto Member>
MoxPrefsEnumCombo* addModeCombo(MoxPreferences* record, QWidget* parent)
{
    return new MoxPrefsEnumCombo(record, &MoxPrefsAccess::getInt<Member>, &MoxPrefsAccess::setInt<Member>, parent);
}

}

MoxSettingsDiscord::MoxSettingsDiscord(MoxPreferences* record, QWidget* parent) : QWidget(parent), m_record(record)
{
    const auto [left, right] = moxPrefsAddColumns(this);
    QFormLayout* display = moxPrefsAddGroup(left, moxPrefsTr("Display Features"));
    left->addStretch(1);
    QFormLayout* privacy = moxPrefsAddGroup(right, moxPrefsTr("Privacy"));
    QFormLayout* notifications = moxPrefsAddGroup(right, moxPrefsTr("Notifications"));
    right->addStretch(1);

    using P = MoxPreferences;
    addGroupCheck<&P::display_discord_nicknames>(record, display, trDiscord("Show nicknames in chat"));
    addGroupCheck<&P::display_discriminator>(record, display, trDiscord("Show tag numbers in chat and user list"));
    addGroupCheck<&P::display_user_status_in_chat>(record, display, trDiscord("Show user status indicators in chat"));
    addGroupCheck<&P::avatars_in_chat>(record, display, trDiscord("Show avatars in chat"));
    // The label is created separately, not by addRow, so that it can be greyed together with its
    // spinner.
    m_avatarSizeLabel = new QLabel(trDiscord("Chat avatar size"), this);
    m_avatarSize = new MoxSettingsSizeSpinner(record, &record->chat_avatar_size, 32, 8, 256, 8, this);
    display->addRow(m_avatarSizeLabel, m_avatarSize);
    display->addRow(trDiscord("Chat emoji size"),
        new MoxSettingsSizeSpinner(record, &record->chat_emoji_size, 28, 8, 128, 4, this));
    addGroupCheck<&P::show_own_typing_indicators>(record, privacy, trDiscord("Show own typing indicators"));
    addGroupCheck<&P::notify_on_friend_requests>(record, notifications,
        trDiscord("Notify on incoming friend requests"));

    // Called once by hand for the initial state; the signal covers only changes made after the
    // page is built.
    followAvatars();
    if (g_globalEvents)
        connect(g_globalEvents, &MoxGlobalEvents::preferencesChanged, this, &MoxSettingsDiscord::followAvatars);
}

// Reads the record rather than the checkbox, so it also follows changes made elsewhere. The stored
// size is kept while the row is disabled.
void MoxSettingsDiscord::followAvatars()
{
    const bool on = m_record->avatars_in_chat;
    m_avatarSizeLabel->setEnabled(on);
    m_avatarSize->setEnabled(on);
}

MoxSettingsSlack::MoxSettingsSlack(MoxPreferences* record, QWidget* parent) : QWidget(parent), m_record(record)
{
    auto* columns = new QHBoxLayout(this);
    // Top alignment lets the shorter group keep its own height beside the taller one.
    QFormLayout* display = moxPrefsAddGroup(columns, moxPrefsTr("Display Features"), Qt::AlignTop);
    QFormLayout* messages = moxPrefsAddGroup(columns, moxPrefsTr("Messages"), Qt::AlignTop);

    using P = MoxPreferences;
    MoxPrefsEnumCombo* joinLeave = addModeCombo<&P::join_leave_messages_mode>(record, this);
    // The number is the stored mode, not the position in the list: the first entry here stores 2
    // and the last stores 0. Reordering the lines is harmless, but renumbering them changes what
    // saved preferences mean.
    joinLeave->addEnumOption(2, QIcon(), trSlack("…are treated like normal messages"));
    joinLeave->addEnumOption(1, QIcon(), trSlack("…don't affect unread counting"));
    joinLeave->addEnumOption(0, QIcon(), trSlack("…are completely hidden"));
    joinLeave->finishOptions();
    // The label has a row of its own because each option below completes its sentence.
    messages->addRow(new QLabel(trSlack("Join & leave messages…"), this));
    messages->addRow(joinLeave);

    MoxPrefsEnumCombo* avatars = addModeCombo<&P::chat_avatar_mode>(record, this);
    avatars->addEnumOption(2, QIcon(), trSlack("Large, to the left"));
    avatars->addEnumOption(1, QIcon(), trSlack("Small, in-line with names"));
    avatars->addEnumOption(0, QIcon(), trSlack("Not shown"));
    avatars->finishOptions();
    display->addRow(trSlack("Avatars in Chat"), avatars);

    MoxPrefsEnumCombo* reactions = addModeCombo<&P::emoji_reaction_size_mode>(record, this);
    // Here the stored values happen to run in display order.
    reactions->addEnumOption(0, QIcon(), trSlack("Small (1 line tall)"));
    reactions->addEnumOption(1, QIcon(), trSlack("Large (1.5 lines tall)"));
    reactions->finishOptions();
    display->addRow(trSlack("Emoji Reaction Size"), reactions);
}

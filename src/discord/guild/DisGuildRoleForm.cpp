/*
 * Maps one role onto widgets and back. loadRoleData fills the widgets and remembers the stored
 * role, whose id marks the form as occupied. From then on a user edit collects the whole widget
 * state into a Role and hands it to the page's model, while clear() empties the id so that nothing
 * is sent. Which permission boxes can be clicked depends on the user's own permissions, set
 * separately through setUserPermissions.
 */
#include "discord/guild/DisGuildRoleForm.h"

#include "discord/guild/DisGuildRoles.h"
#include "discord/guild/DisGuildRolesTableModel.h"
#include "toolkit/MoxColorPickerButton.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace {

using namespace DisPerms;

constexpr int GroupSpacing = 1;
constexpr int GroupMargin = 3;

// The order here is the order of the boxes in the group. A flag listed in neither this array nor
// voiceFlags ends up under General.
const Flag textFlags[] = {ReadMessages, SendMessages, SendTtsMessages, ManageMessages, EmbedLinks, AttachFiles,
    ReadMessageHistory, MentionEveryone, UseExternalEmojis, AddReactions};
const Flag voiceFlags[] = {Connect, Speak, MuteMembers, DeafenMembers, MoveMembers, UseVad, PrioritySpeaker};

// Gives the position shared by flagsArray and m_flagBoxes, or -1 for a flag that flagsArray lacks.
// flagBox turns -1 into null, but the group builder uses the result directly, so each flag in the
// lists above must also be in flagsArray.
int flagIndex(Flag flag)
{
    for (int i = 0; i < FlagCount; ++i) {
        if (flagsArray[i] == flag)
            return i;
    }
    return -1;
}

QString editText(const char* text)
{
    return QCoreApplication::translate("Discord_Guild_Role_Edit", text);
}

} // namespace

DisGuildRoleForm::DisGuildRoleForm(DisGuildRoles* page, QWidget* parent) : QWidget(parent), m_page(page)
{
    m_name = new QLineEdit(this);
    m_color = new MoxColorPickerButton(this);
    m_clearColor = new QPushButton(editText("Clear"), this);
    m_hoist = new QCheckBox(editText("Display role members separately"), this);
    m_mentionable = new QCheckBox(editText("Allow anyone to @mention this role"), this);

    auto* form = new QFormLayout;
    form->addRow(editText("Name"), m_name);
    auto* colorRow = new QHBoxLayout;
    colorRow->addWidget(m_color, 1);
    colorRow->addWidget(m_clearColor);
    form->addRow(editText("Color"), colorRow);
    form->addRow(m_hoist);
    form->addRow(m_mentionable);

    // The boxes are made in flagsArray order before any grouping, so index i means the same flag
    // in both arrays however the layout arranges them.
    m_flagBoxes.resize(FlagCount);
    for (int i = 0; i < FlagCount; ++i) {
        m_flagBoxes[i] = new QCheckBox(flagDisplayName(flagsArray[i]), this);
        // clicked is emitted for user action but not by setChecked, so loading a role does not
        // write back to the model.
        connect(m_flagBoxes[i], &QCheckBox::clicked, this, [this] { sendToModel(); });
    }
    QVector<bool> placed(FlagCount, false);
    // Moves the existing boxes into a titled group and records them in placed, which the General
    // list below uses to find what is left over.
    auto group = [&](const char* title, const QVector<Flag>& flags) {
        auto* box = new QGroupBox(QCoreApplication::translate("Discord_Guild_Permission_Misc", title), this);
        auto* layout = new QVBoxLayout(box);
        layout->setSpacing(GroupSpacing);
        layout->setContentsMargins(GroupMargin, GroupMargin, GroupMargin, GroupMargin);
        for (Flag flag : flags) {
            const int i = flagIndex(flag);
            layout->addWidget(m_flagBoxes[i]);
            placed[i] = true;
        }
        return box;
    };
    QGroupBox* text = group(QT_TRANSLATE_NOOP("Discord_Guild_Permission_Misc", "Text"),
        QVector<Flag>(std::begin(textFlags), std::end(textFlags)));
    QGroupBox* voice = group(QT_TRANSLATE_NOOP("Discord_Guild_Permission_Misc", "Voice"),
        QVector<Flag>(std::begin(voiceFlags), std::end(voiceFlags)));
    // Administrator leads the General group. It is marked as placed before the loop, which would
    // otherwise append it a second time.
    QVector<Flag> general{Administrator};
    placed[flagIndex(Administrator)] = true;
    for (int i = 0; i < FlagCount; ++i) {
        if (!placed[i])
            general.append(flagsArray[i]);
    }
    QGroupBox* generalBox = group(QT_TRANSLATE_NOOP("Discord_Guild_Permission_Misc", "General"), general);

    auto* left = new QVBoxLayout;
    left->addWidget(generalBox);
    left->addStretch(1);
    auto* right = new QVBoxLayout;
    right->addWidget(text);
    right->addWidget(voice);
    right->addStretch(1);
    auto* columns = new QHBoxLayout;
    columns->addLayout(left);
    columns->addLayout(right);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(form);
    layout->addLayout(columns);

    // textEdited, unlike textChanged, stays quiet on setText, so loadRoleData and clear do not
    // trigger an edit.
    connect(m_name, &QLineEdit::textEdited, this, [this] { sendToModel(); });
    connect(m_color, &MoxColorPickerButton::colorPicked, this, &DisGuildRoleForm::colorPicked);
    connect(m_clearColor, &QPushButton::clicked, this, [this] {
        m_color->clear();
        m_clearColor->setEnabled(false);
        sendToModel();
    });
    connect(m_hoist, &QCheckBox::clicked, this, [this] { sendToModel(); });
    connect(m_mentionable, &QCheckBox::clicked, this, [this] { sendToModel(); });
    // Starts in the empty state, with the inputs disabled until a role is loaded.
    clear();
}

DisGuildRoleForm::~DisGuildRoleForm() = default;

QCheckBox* DisGuildRoleForm::flagBox(DisPerms::Flag flag) const
{
    const int i = flagIndex(flag);
    return i < 0 ? nullptr : m_flagBoxes[i];
}

// base is the stored role and shown is the same role with pending edits. The widgets take their
// values from shown, while base supplies the id for later edits and is what baseRole returns.
void DisGuildRoleForm::loadRoleData(const DisRoles::Role& base, const DisRoles::Role& shown)
{
    // Must come before updateClearButton, which asks showsRole() and so needs the new id.
    m_base = base;
    m_name->setText(shown.name);
    m_hoist->setChecked(shown.hoist);
    m_mentionable->setChecked(shown.mentionable);
    for (int i = 0; i < FlagCount; ++i)
        m_flagBoxes[i]->setChecked((shown.permissions & flagsArray[i]) != 0);
    if (shown.color.isValid())
        m_color->setColor(shown.color);
    else
        m_color->clear();
    for (QWidget* w : {static_cast<QWidget*>(m_name), static_cast<QWidget*>(m_hoist),
             static_cast<QWidget*>(m_mentionable), static_cast<QWidget*>(m_color)})
        w->setEnabled(true);
    updateClearButton();
    enableFlagBoxes();
}

void DisGuildRoleForm::clear()
{
    // The default role has a null id, so showsRole() is false from here on and sendToModel does
    // nothing.
    m_base = DisRoles::Role();
    m_name->clear();
    m_color->clear();
    m_hoist->setChecked(false);
    m_mentionable->setChecked(false);
    for (QCheckBox* box : qAsConst(m_flagBoxes))
        box->setChecked(false);
    for (QWidget* w : {static_cast<QWidget*>(m_name), static_cast<QWidget*>(m_color),
             static_cast<QWidget*>(m_clearColor), static_cast<QWidget*>(m_hoist), static_cast<QWidget*>(m_mentionable)})
        w->setEnabled(false);
    for (QCheckBox* box : qAsConst(m_flagBoxes))
        box->setEnabled(false);
}

// Takes the id from m_base and the edited values from the widgets. The permission value starts at
// 0 and gains one flag per checked box: with only Connect and Speak checked it is Connect | Speak.
DisRoles::Role DisGuildRoleForm::roleDataFromWidgetState() const
{
    DisRoles::Role r;
    r.id = m_base.id;
    r.name = m_name->text();
    r.color = m_color->color();
    quint32 permissions = 0;
    for (int i = 0; i < FlagCount; ++i) {
        if (m_flagBoxes[i]->isChecked())
            permissions |= flagsArray[i];
    }
    r.permissions = Flag(permissions);
    r.hoist = m_hoist->isChecked();
    r.mentionable = m_mentionable->isChecked();
    return r;
}

void DisGuildRoleForm::setUserPermissions(DisPerms::Flag permissions)
{
    if (permissions == m_userPermissions)
        return;
    m_userPermissions = permissions;
    // Without a role the boxes stay disabled. The new value is kept, and loadRoleData applies it
    // when a role arrives.
    if (showsRole())
        enableFlagBoxes();
}

void DisGuildRoleForm::enableFlagBoxes()
{
    // Administrator unlocks each box. Otherwise a user can switch only flags they hold: with just
    // SendMessages and Connect, those two boxes are enabled and the rest are greyed but still show
    // the role's state.
    const bool all = (m_userPermissions & Administrator) != 0;
    for (int i = 0; i < FlagCount; ++i)
        m_flagBoxes[i]->setEnabled(all || (m_userPermissions & flagsArray[i]));
}

void DisGuildRoleForm::updateClearButton()
{
    m_clearColor->setEnabled(showsRole() && m_color->color().isValid());
}

// Sends the full role rather than the one field that changed. Working out the differences is left
// to the page when it applies the edits.
void DisGuildRoleForm::sendToModel()
{
    if (showsRole())
        m_page->model()->applyRoleEditFromOtherWidget(roleDataFromWidgetState());
}

void DisGuildRoleForm::colorPicked(const QColor& color)
{
    // The picker can return a colour that storableColor alters. The picker is corrected before
    // sendToModel, because the role is read back from the widgets.
    const QColor storable = DisRoles::storableColor(color);
    if (storable != color)
        m_color->setColor(storable);
    updateClearButton();
    sendToModel();
}

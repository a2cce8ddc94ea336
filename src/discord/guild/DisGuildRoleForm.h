#pragma once

// The form beside the role list: one role's name, colour, switches and
// permission flags. Edits go straight to the page's model.

#include "discord/guild/DisRoles.h"

#include <QtCore/QVector>
#include <QtWidgets/QWidget>

class DisGuildRoles;
class MoxColorPickerButton;
class QCheckBox;
class QLineEdit;
class QPushButton;

class DisGuildRoleForm : public QWidget {
    Q_OBJECT
public:
    DisGuildRoleForm(DisGuildRoles* page, QWidget* parent);
    ~DisGuildRoleForm() override;

    void loadRoleData(const DisRoles::Role& base, const DisRoles::Role& shown);
    void clear();
    DisRoles::Role roleDataFromWidgetState() const;
    // The stored copy of the role shown; id null when none is.
    DisRoles::Role baseRole() const { return m_base; }

    DisPerms::Flag userPermissions() const { return m_userPermissions; }
    void setUserPermissions(DisPerms::Flag permissions);

    // For the page's tests and the gallery.
    QLineEdit* nameEdit() const { return m_name; }
    MoxColorPickerButton* colorPicker() const { return m_color; }
    QCheckBox* flagBox(DisPerms::Flag flag) const;

private:
    bool showsRole() const { return !m_base.id.isNull(); }
    void enableFlagBoxes();
    void updateClearButton();
    void sendToModel();
    void colorPicked(const QColor& color);

    DisGuildRoles* m_page;
    DisRoles::Role m_base;
    QLineEdit* m_name = nullptr;
    MoxColorPickerButton* m_color = nullptr;
    QPushButton* m_clearColor = nullptr;
    QCheckBox* m_hoist = nullptr;
    QCheckBox* m_mentionable = nullptr;
    QVector<QCheckBox*> m_flagBoxes; // indexed like DisPerms::flagsArray
    DisPerms::Flag m_userPermissions = DisPerms::Flag(0);
};

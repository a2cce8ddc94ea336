#pragma once

// Channel operations that need a dialog or a confirmation: creating a
// channel or a permission overwrite, deleting channels or overwrites.
// Requests are sent and forgotten; the views follow the store.

#include "core/FlakeId.h"

#include <QtCore/QVector>
#include <QtGui/QIcon>
#include <QtWidgets/QDialog>

#include <memory>

namespace DisGuildChannelActions {

enum ChanCreationType { TextChannel = 0, VoiceChannel = 1, Category = 2 };
enum PermCreationType { RolePermission = 0, UserPermission = 1 };

QString creationTypeName(ChanCreationType type);
QIcon creationTypeIcon(ChanCreationType type);
QString permCreationTypeName(PermCreationType type);
QIcon permCreationTypeIcon(PermCreationType type);

bool userCanDeleteChannels(FlakeId user, const QVector<FlakeId>& channels);
// Both ask first, without blocking, and send only after "Delete".
void deleteChannelsWithConfirmation(FlakeId user, const QVector<FlakeId>& channels, QWidget* parent);
void deleteChannelPermissionsWithConfirmation(FlakeId user, FlakeId channel, const QVector<FlakeId>& targets,
    QWidget* parent);

struct CreatePriv;
struct PermCreatePriv;

} // namespace DisGuildChannelActions

// "Create Channel": a text or voice channel or a category, named by the
// rules of its kind.
class DisGuildChannelCreateDialog : public QDialog {
    Q_OBJECT
public:
    explicit DisGuildChannelCreateDialog(QWidget* parent);
    ~DisGuildChannelCreateDialog() override;

    void setParameters(FlakeId ownUser, FlakeId guild, FlakeId parentCategory,
        DisGuildChannelActions::ChanCreationType type);

private:
    std::unique_ptr<DisGuildChannelActions::CreatePriv> d;
};

// "Create Channel Permission": a new, all-neutral overwrite on a channel for
// a role or a member that has none yet.
class DisGuildChannelPermCreateDialog : public QDialog {
    Q_OBJECT
public:
    explicit DisGuildChannelPermCreateDialog(QWidget* parent);
    ~DisGuildChannelPermCreateDialog() override;

    void setParameters(FlakeId ownUser, FlakeId channel, DisGuildChannelActions::PermCreationType type);

private:
    std::unique_ptr<DisGuildChannelActions::PermCreatePriv> d;
};

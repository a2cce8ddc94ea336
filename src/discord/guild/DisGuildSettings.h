#pragma once

// The server settings window's body: the guild's icon and name above seven
// pages (Channels, Roles, Members, Invites, Bans, Emoji, Audit Log), each
// built the first time it is looked at.

#include "core/FlakeId.h"
#include "discord/ui/DisWindowHooks.h"

#include <QtWidgets/QWidget>

#include <memory>

class QMainWindow;

namespace DisGuildSettingsImpl {
struct Priv;
}

class DisGuildSettings : public QWidget {
    Q_OBJECT
public:
    explicit DisGuildSettings(QWidget* parent);
    ~DisGuildSettings() override;

    FlakeId guildId() const;
    void setGuildId(FlakeId guild);
    // The name shown in the header.
    QString title() const;
    // Builds and shows the target's page and goes to its member or channel.
    void goToTarget(const DisGuildSettingsTarget& target);

    // A new window per call, deleted when closed.
    static QMainWindow* openGuildSettingsWindow(FlakeId guild, const DisGuildSettingsTarget& target);

Q_SIGNALS:
    // The guild's name, whenever the header changes to a non-empty name.
    void titleChanged(const QString& title);

private:
    void refreshName();
    void refreshIcon();

    std::unique_ptr<DisGuildSettingsImpl::Priv> d;
};

/*
 * Fills the window hooks with functions that open this library's windows, and empties them again.
 * The two dialog hooks build a parentless dialog that deletes itself on close and pass it to
 * trackWindow, so that unregisterViews can delete those still open.
 */
#include "discord/guild/DisGuildAdmin.h"

#include "discord/guild/DisGuildBanAddDialog.h"
#include "discord/guild/DisGuildMemberNickDialog.h"
#include "discord/guild/DisGuildSettings.h"
#include "discord/ui/DisWindowHooks.h"

#include <QtCore/QPointer>
#include <QtCore/QVector>
#include <QtWidgets/QWidget>

namespace {

// A closed window's QPointer turns null by itself once the window is deleted.
QVector<QPointer<QWidget>>& openWindows()
{
    static QVector<QPointer<QWidget>> windows;
    return windows;
}

} // namespace

void DisGuildAdmin::registerViews()
{
    DisGuildAdminWindows::setOpenGuildSettingsWindowHook([](FlakeId guild, const DisGuildSettingsTarget& target) {
        DisGuildSettings::openGuildSettingsWindow(guild, target);
    });
    DisGuildAdminWindows::setOpenGuildBanAddDialogHook([](FlakeId own, FlakeId guild, FlakeId user) {
        auto* dialog = new DisGuildBanAddDialog(nullptr);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setParams(own, guild, user);
        trackWindow(dialog);
        dialog->show();
    });
    DisGuildAdminWindows::setOpenGuildMemberNickDialogHook(
        [](const QString& name, const QString& nick, DisGuildAdminWindows::NickAccepted accepted) {
            auto* dialog = new DisGuildMemberNickDialog(nullptr);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->setName(name);
            dialog->setNick(nick);
            // The dialog is also the connection's context, so the lambda cannot run after the
            // dialog is gone.
            QObject::connect(dialog, &QDialog::accepted, dialog, [dialog, accepted] {
                if (accepted)
                    accepted(dialog->nick());
            });
            trackWindow(dialog);
            dialog->show();
        });
}

void DisGuildAdmin::unregisterViews()
{
    DisGuildAdminWindows::setOpenGuildSettingsWindowHook({});
    DisGuildAdminWindows::setOpenGuildBanAddDialogHook({});
    DisGuildAdminWindows::setOpenGuildMemberNickDialogHook({});
    // The list is taken out before the deletes, so the loop walks a copy that nothing else
    // changes. Deleting a null pointer does nothing.
    const QVector<QPointer<QWidget>> windows = std::exchange(openWindows(), {});
    for (const QPointer<QWidget>& w : windows)
        delete w.data();
}

void DisGuildAdmin::trackWindow(QWidget* window)
{
    QVector<QPointer<QWidget>>& windows = openWindows();
    // Drops the entries of deleted windows, so the list does not grow with each window opened.
    windows.removeAll(QPointer<QWidget>());
    windows.append(window);
}

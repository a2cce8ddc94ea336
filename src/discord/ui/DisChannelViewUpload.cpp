// The channel tab's uploads: the file chooser, pasted data and dropped files.

#include "discord/ui/DisChannelViewImpl.h"

#include "discord/client/DisClient.h"
#include "discord/ui/DisChannelView.h"
#include "discord/ui/DisChannelViewPriv.h"
#include "discord/ui/DisFileChooser.h"
#include "discord/ui/DisFileUploadDialog.h"
#include "discord/ui/DisManager.h"
#include "discord/ui/DisUploadCheck.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMimeData>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDropEvent>
#include <QtWidgets/QMessageBox>

namespace {

// Read once per action: the dialog sends as the account the tab showed.
FlakeId actingUser()
{
    return g_disManager ? g_disManager->activeUserId() : FlakeId();
}

// Shows the dialog without waiting for it. The caller supplies the channel and account, read
// before the dialog is made, and the view is its parent.
void openUploadDialog(DisChannelView* view, FlakeId user, FlakeId channel, const QMimeData* data)
{
    auto* dialog = new DisFileUploadDialog(view);
    dialog->setChannelId(channel);
    dialog->setOwnUserId(user);
    dialog->setFilesFromMimeData(data);
    dialog->show();
}

} // namespace

// Without a shown channel or an active account the paste is dropped and no dialog opens.
void DisChannelViewImpl::inputPastingUploadableData(DisChannelView* view, const QMimeData* mime)
{
    const FlakeId channel = view->channelId();
    const FlakeId user = actingUser();
    if (channel.isNull() || user.isNull())
        return;
    openUploadDialog(view, user, channel, mime);
}

void DisChannelViewImpl::fileUploadButtonClicked(DisChannelView* view)
{
    // Channel and account are read before the chooser opens, so the files go where the button was
    // clicked even if the tab changes meanwhile.
    const FlakeId channel = view->channelId();
    const FlakeId user = actingUser();
    if (channel.isNull() || user.isNull() || !g_disClient)
        return;
    DisFileChooser::Request request;
    request.caption = QCoreApplication::translate("Discord_Chatting", "Upload");
    request.multiple = true;
    const QStringList paths = DisFileChooser::choose(view, request);
    QStringList refused;
    // Each accepted file is sent as a message of its own with no text, and a refused one does not
    // stop the rest. Three files with one refused give two messages and one line in the warning.
    for (const QString& path : paths) {
        const QString reason = DisUploadCheck::refusalReason(path);
        // An empty reason means the file may be sent.
        if (reason.isEmpty())
            g_disClient->sendMessageAndFileAsUser(user, channel, QString(), path);
        else
            refused << DisUploadCheck::refusalLine(path, reason);
    }
    // Also the quiet way out when the chooser returned no paths.
    if (refused.isEmpty())
        return;
    auto* box = new QMessageBox(QMessageBox::Warning, QCoreApplication::translate("Discord_Chatting", "Upload"),
        refused.join(QLatin1Char('\n')), QMessageBox::Ok, view);
    // The lines contain file paths; as plain text, characters that look like markup are shown
    // literally.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

// Qt delivers a drop only after the drag was accepted, so this must say yes first. It looks just
// for URLs; dropEvent() then decides whether the data can be uploaded.
void DisChannelView::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData() && event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void DisChannelView::dropEvent(QDropEvent* event)
{
    const FlakeId channel = channelId();
    const FlakeId user = actingUser();
    // Tested before the drop is accepted, so a drop with no channel, no account or unsuitable data
    // is not reported to its source as taken.
    if (channel.isNull() || user.isNull() || !DisFileUploadDialog::mimeDataIsAcceptableForUpload(event->mimeData()))
        return;
    event->acceptProposedAction();
    openUploadDialog(this, user, channel, event->mimeData());
}

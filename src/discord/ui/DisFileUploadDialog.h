#pragma once

#include "core/FlakeId.h"

#include <QtWidgets/QDialog>

class DisFileUploadDialogPriv;
class QMimeData;

// Confirms an upload of pasted or dropped data to a channel: the local files
// the data names, or else an image it carries. Each file goes as a message of
// its own on "Upload". Shown without being modal; deletes itself when done.
class DisFileUploadDialog : public QDialog {
    Q_OBJECT
public:
    explicit DisFileUploadDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~DisFileUploadDialog() override;

    FlakeId ownUserId() const;
    FlakeId channelId() const;
    void setOwnUserId(FlakeId user);
    void setChannelId(FlakeId channel);

    void setFilesFromMimeData(const QMimeData* data);
    void clearFiles();

    // The local files that will be sent, in the data's order.
    QVector<QString> filePaths() const;
    // "Cannot upload: …" for each named file that may not be sent.
    QStringList refusedLines() const;
    QPixmap image() const;

    static bool mimeDataIsAcceptableForUpload(const QMimeData* data);

    DisFileUploadDialogPriv* priv() const { return d; }

private:
    DisFileUploadDialogPriv* d;
};

namespace DisFileUploadDialogImpl::Fns {
void updateVis(DisFileUploadDialog* dialog);
void finished(DisFileUploadDialog* dialog, int result);
} // namespace DisFileUploadDialogImpl::Fns

#pragma once

// Imports a Slack account's credentials from a browser's network capture
// (HAR) that the user drops on the dialog or picks with a file dialog. It
// only collects credentials; the caller reads them after success() and
// closes the dialog.

#include "core/SkCore.h"
#include "slack/model/SkManualAuth.h"

#include <QtCore/QList>
#include <QtNetwork/QNetworkCookie>
#include <QtWidgets/QDialog>

class MoxDropZone;
class QMimeData;
class QPushButton;
class QTimer;
class SkManualAuthDialog;

namespace SkManualAuthImpl {
// Captures larger than this are refused before they are read.
constexpr qint64 kMaxHarFileBytes = qint64(1) << 30;
// The local HAR file of a drag's first URL, or empty.
QString getHarFilePathFromMimeData(const QMimeData* mime);
// Reads the capture into the dialog, or explains in a message box why not and
// offers a rejected file for deletion.
void tryLoadHarFromFilePath(SkManualAuthDialog* dialog, const QString& path);
}

class SkManualAuthDialog : public QDialog {
    Q_OBJECT
public:
    explicit SkManualAuthDialog(QWidget* parent);
    ~SkManualAuthDialog() override;

    QString token() const { return m_record.token; }
    QList<QNetworkCookie> cookies() const { return m_record.cookies; }
    QString workspaceDomain() const { return m_record.workspaceDomain; }
    SkId userId() const { return m_record.userId; }
    SkId teamId() const { return m_record.teamId; }
    QString prelimUserName() const { return m_record.userName; }
    QString prelimTeamName() const { return m_record.teamName; }
    QString importedFilePath() const { return m_importedFilePath; }

    // Closes through a queued call, so a drop or load on the stack finishes first.
    void reject() override;

Q_SIGNALS:
    void success();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    friend void SkManualAuthImpl::tryLoadHarFromFilePath(SkManualAuthDialog*, const QString&);
    void browse();

    MoxDropZone* m_dropZone;
    QPushButton* m_browseButton;
    QTimer* m_dropLoadTimer;
    QString m_droppedPath;
    SkManualAuthImpl::ReadHarJsonOutput m_record;
    QString m_importedFilePath;
};

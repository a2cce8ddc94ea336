#pragma once

// The window through which one file is uploaded to a Slack conversation: a
// file on disk or a pasted image, with its declared name, an optional title
// and message, and whether it is shared into the conversation. Nothing is
// sent until the user confirms; the upload itself runs in the session.

#include "core/SkCore.h"

#include <QtWidgets/QDialog>

class QCheckBox;
class QGroupBox;
class QImage;
class QLabel;
class QLineEdit;
class QPushButton;
class SkChatTextInput;
struct SkUploadFileDialogPriv;

class SkUploadFileDialog : public QDialog {
    Q_OBJECT
public:
    explicit SkUploadFileDialog(QWidget* parent = nullptr);
    ~SkUploadFileDialog() override;

    SkWorld world() const;
    void setWorld(SkWorld world);
    SkId channel() const;
    void setChannel(SkId chan);
    SkTs thread() const;
    void setThread(SkTs thread);
    bool shareToChannel() const;
    void setShareToChannel(bool share);

    QString filePath() const;
    void setFilePath(const QString& path);
    QByteArray dataByteArray() const;
    void setDataByteArray(const QByteArray& data);
    // The image as PNG bytes, named after the time it was pasted.
    void setDataByteArrayFromPastedImage(const QImage& image);

    // Uploads only when the Upload button would allow it.
    void accept() override;

    // The parts, for the channel tab's tests and the gallery.
    QLineEdit* sourceField() const;
    QLabel* sizeLabel() const;
    QLineEdit* nameField() const;
    QLineEdit* titleField() const;
    QCheckBox* shareBox() const;
    SkChatTextInput* messageInput() const;
    QGroupBox* previewGroup() const;
    QLabel* previewLabel() const;
    QPushButton* uploadButton() const;

protected:
    void focusInEvent(QFocusEvent* event) override;

private:
    SkUploadFileDialogPriv* d;
};

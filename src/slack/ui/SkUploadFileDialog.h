#pragma once

// The window through which one file is uploaded to a Slack conversation:
// a file on disk or a pasted image. Nothing is sent until the user confirms.
// This first form offers the declared name and the share choice; the upload
// itself runs in the session.

#include "core/SkCore.h"

#include <QtWidgets/QDialog>

class QCheckBox;
class QImage;
class QLineEdit;
class QPushButton;

class SkUploadFileDialog : public QDialog {
    Q_OBJECT
public:
    explicit SkUploadFileDialog(QWidget* parent = nullptr);
    ~SkUploadFileDialog() override;

    SkWorld world() const { return m_world; }
    void setWorld(SkWorld world);
    SkId channel() const { return m_chan; }
    void setChannel(SkId chan);
    SkTs thread() const { return m_thread; }
    void setThread(SkTs thread);
    bool shareToChannel() const;
    void setShareToChannel(bool share);

    QString filePath() const { return m_path; }
    void setFilePath(const QString& path);
    QByteArray dataByteArray() const { return m_data; }
    void setDataByteArray(const QByteArray& data);
    // The image as PNG bytes, declared as a PNG file.
    void setDataByteArrayFromPastedImage(const QImage& image);

    void accept() override;

private:
    void updateSource();
    void updateButton();

    SkWorld m_world = 0;
    SkId m_chan;
    SkTs m_thread;
    QString m_path;
    QByteArray m_data;
    QLineEdit* m_source;
    QLineEdit* m_name;
    QCheckBox* m_share;
    QPushButton* m_upload;
};

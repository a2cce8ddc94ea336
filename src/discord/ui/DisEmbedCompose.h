#pragma once

#include "discord/client/DisEmbedCreation.h"

#include <QtCore/QPointer>
#include <QtCore/QVector>
#include <QtGui/QColor>
#include <QtWidgets/QColorDialog>
#include <QtWidgets/QWidget>

class QCheckBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;
class MoxToolButton;

// One image entry of an embed: a file path or an http(s) URL.
class DisEmbedImagePicker : public QWidget {
    Q_OBJECT
public:
    explicit DisEmbedImagePicker(QWidget* parent = nullptr);

    // A QUrl for text beginning "http://" or "https://" (case-sensitive), a
    // QString path for other text, null when empty.
    QVariant variant() const;
    QString text() const;
    void setText(const QString& text);

    // Checks a path entry before sending and shows the reason beside the
    // entry; true when the entry may be sent.
    bool checkBeforeSend();
    QString refusalText() const;

    QLineEdit* lineEdit() const { return m_line; }
    QPushButton* fileButton() const { return m_button; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QLineEdit* m_line = nullptr;
    QPushButton* m_button = nullptr;
    QLabel* m_reason = nullptr;
};

// One named field of an embed.
class DisEmbedFieldEdit : public QWidget {
    Q_OBJECT
public:
    explicit DisEmbedFieldEdit(QWidget* parent = nullptr);

    QString name() const;
    QString value() const;
    bool isInline() const;

    QLineEdit* nameEdit() const { return m_name; }
    QPlainTextEdit* valueEdit() const { return m_value; }
    QCheckBox* inlineBox() const { return m_inline; }
    MoxToolButton* removeButton() const { return m_remove; }

Q_SIGNALS:
    void removeRequested();

private:
    QLineEdit* m_name = nullptr;
    QPlainTextEdit* m_value = nullptr;
    QCheckBox* m_inline = nullptr;
    MoxToolButton* m_remove = nullptr;
};

// The form of a rich embed.
class DisEmbedCompose : public QWidget {
    Q_OBJECT
public:
    explicit DisEmbedCompose(QWidget* parent = nullptr);

    DisEmbedCreation embedCreation() const;
    // Checks every image entry, showing the reasons; true when all may be sent.
    bool checkImagesBeforeSend();

    void colorChooseButtonClicked(bool checked);
    void addFieldButtonClicked(bool checked);

    QColor chosenColor() const { return m_color; }
    QVector<DisEmbedFieldEdit*> fieldEdits() const { return m_fields; }
    QVector<DisEmbedImagePicker*> imagePickers() const;

    QLineEdit* titleEdit() const { return m_title; }
    QPlainTextEdit* descriptionEdit() const { return m_description; }
    QLineEdit* urlEdit() const { return m_url; }
    QCheckBox* timestampBox() const { return m_includeTimestamp; }
    QDateTimeEdit* timestampEdit() const { return m_timestamp; }
    QPushButton* colorButton() const { return m_colorButton; }
    QPushButton* addFieldButton() const { return m_addField; }
    DisEmbedImagePicker* thumbnailPicker() const { return m_thumbnail; }
    DisEmbedImagePicker* imagePicker() const { return m_image; }
    QLineEdit* authorNameEdit() const { return m_authorName; }
    QLineEdit* authorUrlEdit() const { return m_authorUrl; }
    DisEmbedImagePicker* authorIconPicker() const { return m_authorIcon; }
    QLineEdit* footerTextEdit() const { return m_footerText; }
    DisEmbedImagePicker* footerIconPicker() const { return m_footerIcon; }
    QColorDialog* colorDialog() const { return m_colorDialog; }

private:
    void setChosenColor(const QColor& color);

    QLineEdit* m_title = nullptr;
    QPlainTextEdit* m_description = nullptr;
    QLineEdit* m_url = nullptr;
    QCheckBox* m_includeTimestamp = nullptr;
    QDateTimeEdit* m_timestamp = nullptr;
    QPushButton* m_colorButton = nullptr;
    DisEmbedImagePicker* m_thumbnail = nullptr;
    DisEmbedImagePicker* m_image = nullptr;
    QLineEdit* m_authorName = nullptr;
    QLineEdit* m_authorUrl = nullptr;
    DisEmbedImagePicker* m_authorIcon = nullptr;
    QLineEdit* m_footerText = nullptr;
    DisEmbedImagePicker* m_footerIcon = nullptr;
    QPushButton* m_addField = nullptr;

    QVector<DisEmbedFieldEdit*> m_fields;
    QVBoxLayout* m_fieldsLayout = nullptr;
    QPointer<QColorDialog> m_colorDialog;
    QColor m_color;
};

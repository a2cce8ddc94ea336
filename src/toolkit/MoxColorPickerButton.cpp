/*
 * Holds one colour and mirrors it onto the button's text and palette through refreshFace. A click
 * opens a modeless dialog; the colour accepted there is stored and drawn before the signal goes
 * out, so a slot that calls color() already gets the new value.
 */
#include "toolkit/MoxColorPickerButton.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QColorDialog>

namespace MoxColorPickerButtonImpl {
struct Priv {
    QColor color;
    // Becomes null when the closed dialog deletes itself, which lets the next click open a new
    // one.
    QPointer<QColorDialog> dialog;
    QString placeholder;
};
}

MoxColorPickerButton::MoxColorPickerButton(QWidget* parent) : QPushButton(parent), d(new MoxColorPickerButtonImpl::Priv)
{
    connect(this, &QPushButton::clicked, this, &MoxColorPickerButton::openDialog);
    refreshFace();
}

MoxColorPickerButton::~MoxColorPickerButton() = default;

QColor MoxColorPickerButton::color() const
{
    return d->color;
}

void MoxColorPickerButton::setColor(const QColor& color)
{
    if (color == d->color)
        return;
    d->color = color;
    refreshFace();
}

void MoxColorPickerButton::clear()
{
    d->color = QColor();
    refreshFace();
}

QString MoxColorPickerButton::placeholderText() const
{
    return d->placeholder;
}

void MoxColorPickerButton::setPlaceholderText(const QString& text)
{
    if (text == d->placeholder)
        return;
    d->placeholder = text;
    if (!d->color.isValid())
        setText(text);
}

void MoxColorPickerButton::refreshFace()
{
    // Starting from the application palette drops the colours of an earlier pick once the colour
    // is invalid.
    QPalette pal = QGuiApplication::palette();
    if (d->color.isValid()) {
        setText(d->color.name());
        // White text is for dark colours: (0, 0, 128) has a lightness of about 0.25 and gets
        // white, while (0, 0, 255) has 0.5 and gets black.
        const QColor text = d->color.lightnessF() < 0.3 ? QColor(255, 255, 255) : QColor(0, 0, 0);
        pal.setColor(QPalette::Button, d->color);
        pal.setColor(QPalette::ButtonText, text);
    } else {
        setText(QCoreApplication::translate("Mox_Color_Picker_Button", "No Color"));
    }
    setPalette(pal);
}

void MoxColorPickerButton::openDialog()
{
    // A click while the dialog is still open does nothing, so one button has at most one dialog.
    if (d->dialog)
        return;
    auto* dialog = new QColorDialog(d->color, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(false);
    connect(dialog, &QColorDialog::colorSelected, this, [this](const QColor& c) {
        d->color = c;
        refreshFace();
        Q_EMIT colorPicked(c);
    });
    d->dialog = dialog;
    dialog->show();
}

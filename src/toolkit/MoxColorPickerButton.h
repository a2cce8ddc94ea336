#pragma once

#include <QtCore/QScopedPointer>
#include <QtGui/QColor>
#include <QtWidgets/QPushButton>

namespace MoxColorPickerButtonImpl {
struct Priv;
}

// A push button whose face shows a colour and its name; a click opens the
// colour dialog. colorPicked fires only for a colour the user picked.
class MoxColorPickerButton : public QPushButton {
    Q_OBJECT
public:
    explicit MoxColorPickerButton(QWidget* parent);
    ~MoxColorPickerButton() override;

    QColor color() const;
    void setColor(const QColor& color);
    void clear();
    QString placeholderText() const;
    void setPlaceholderText(const QString& text);

Q_SIGNALS:
    void colorPicked(const QColor& color);

private:
    void openDialog();
    void refreshFace();
    QScopedPointer<MoxColorPickerButtonImpl::Priv> d;
};

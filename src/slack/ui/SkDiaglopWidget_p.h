/*
 * Declares what the dialog form is assembled from: an abstract input with its text, text area and
 * select versions, the record kept per row, and the form's state with the free functions that work
 * on it. An input is set up by filling world, dialogId and element and then calling paramsChanged;
 * from then on value() and hasValidInput() answer for it. The form functions take the
 * SkDiaglopWidget and reach the shared state through priv().
 */
#pragma once

// The element widgets of SkDiaglopWidget and the form's steps.

#include "slack/ui/SkDiaglopWidget.h"
#include "slack/ui/SkPlainString.h"

#include <QtCore/QBasicTimer>
#include <QtCore/QPointer>
#include <QtCore/QVector>

class QDialogButtonBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace Sk {
class SelPickerWidget;
}

// One element's input.
class SkDiaglopElmWidget : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

    // What is submitted for the element.
    virtual QString value() const = 0;
    virtual bool hasValidInput() const = 0;
    // Rebuilds the input from world, dialog id and element.
    virtual void paramsChanged() = 0;

    // Writing these fields changes nothing on screen until paramsChanged is called.
    SkWorld world = 0;
    QByteArray dialogId;
    Sk::DiaglopElm element;

signals:
    // Says that validity may have changed, not what it is now: the text inputs emit it on every
    // edit, the select only when the answer flips. Listeners must ask hasValidInput.
    void validityChanged();
};

namespace SkDiaglopWidgetImpl {

class TextElmWidget : public SkDiaglopElmWidget {
    Q_OBJECT
public:
    explicit TextElmWidget(QWidget* parent = nullptr);
    QString value() const override;
    bool hasValidInput() const override;
    void paramsChanged() override;
    QLineEdit* edit;
};

class TextAreaElmWidget : public SkDiaglopElmWidget {
    Q_OBJECT
public:
    explicit TextAreaElmWidget(QWidget* parent = nullptr);
    QString value() const override;
    bool hasValidInput() const override;
    void paramsChanged() override;
    void updateLimitLabel();
    QPlainTextEdit* edit;
    QLabel* limit;
};

class SelectElmWidget : public SkDiaglopElmWidget {
    Q_OBJECT
public:
    explicit SelectElmWidget(QWidget* parent = nullptr);
    QString value() const override { return m_value; }
    bool hasValidInput() const override;
    void paramsChanged() override;
    void buttonClicked();
    void selPickerAccepted();
    Sk::SelPickerWidget* picker() const { return m_picker; }

    QPushButton* button;

private:
    // Adds the owner so that the static callback can get from the string to the button.
    struct Plain : Sk::PlainString {
        SelectElmWidget* owner = nullptr;
    };
    static void plstrChanged(Sk::PlainString* s);
    // Becomes null by itself when the picker is deleted, as after a rejection.
    QPointer<Sk::SelPickerWidget> m_picker;
    QString m_value;
    Plain m_plain;
};

// Plain pointers with no destructor: remakeWidgets deletes all three before it drops the record.
struct ElmItem {
    QVBoxLayout* layout = nullptr;
    SkDiaglopElmWidget* widget = nullptr;
    QLabel* label = nullptr;
};

struct Priv {
    SkWorld world = 0;
    QByteArray dialogId;
    Sk::Diaglop dialog;
    QFormLayout* form = nullptr;
    QDialogButtonBox* buttons = nullptr;
    QPushButton* submit = nullptr;
    QVector<ElmItem> elements;
    // Active only while a check is pending.
    QBasicTimer checkTimer;
};

SkDiaglopElmWidget* makeElmWidget(SkWorld world, const QByteArray& dialogId, const Sk::DiaglopElm& element);
// The submission: one member per element in element order, name to value.
QByteArray makePayloadJs(const QVector<ElmItem>& elements);
void checkCanSubmit(SkDiaglopWidget* w);
void startCheckSubmitTimer(SkDiaglopWidget* w);
void remakeWidgets(SkDiaglopWidget* w);
void accepted(SkDiaglopWidget* w);
// The first option's text, across the groups, whose value is `value`.
QString findDefaultSelTextForVal(const QVector<Sk::SelOptionGroup>& groups, const QString& value);
void setSelValStr(Sk::PlainString* s, SkWorld world, quint8 dataSrc, const QString& placeholder, const QString& text,
    const QString& value);

} // namespace SkDiaglopWidgetImpl

#pragma once

// Windows that answer an app's interactive elements in a message. The select
// picker is SkSelPick.h.

#include "core/SkCore.h"
#include "slack/session/SkBup.h"

#include <QtWidgets/QDialog>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QWidget>

#include <memory>

class QDateTimeEdit;
class QDialogButtonBox;
class QLabel;
class QPushButton;

namespace Sk {

namespace OpenUrlConfirmDialogImpl {
// The URL, as small as its box allows: long ones wrap.
class TextEdit : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;
    QSize sizeHint() const override { return minimumSizeHint(); }
};

// The URL an app's link may open, parsed strictly; invalid when it is not
// one of the schemes message links open.
QUrl openableUrl(const QString& url);
} // namespace OpenUrlConfirmDialogImpl

// Asks before opening a URL that an app supplied. Deletes itself when closed.
class OpenUrlConfirmDialog : public QDialog {
public:
    explicit OpenUrlConfirmDialog(QWidget* parent);
    ~OpenUrlConfirmDialog() override;
    void setUrl(const QString& url);
    QString url() const;
    // Opens the URL when it is openable, then closes as accepted.
    void accept() override;

    QLabel* label() const;
    QPushButton* openButton() const;

private:
    struct Priv;
    std::unique_ptr<Priv> d;
};

namespace DatePickerImpl {
class Priv;
}

// A date element's picker; sends the chosen date itself, then closes.
class DatePickerWidget : public QWidget {
public:
    explicit DatePickerWidget(QWidget* parent);
    ~DatePickerWidget() override;
    // `serviceId`: the app the action goes to.
    void setParams(SkWorld world, SkId channel, SkId serviceId, SkTs ts, bool ephemeral, const TopBup& block,
        const BupWagDatePicker& picker);

    QDateTimeEdit* dateEdit() const;
    QDialogButtonBox* buttonBox() const;

private:
    DatePickerImpl::Priv* d;
};

} // namespace Sk

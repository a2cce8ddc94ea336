#pragma once

// Windows that answer an app's interactive elements in a message.
//
// Least forms: they keep their final interfaces and titles; the date picker
// offers a plain date editor, and the URL confirmation shows the URL as plain
// text with "Open URL" and Cancel. The select picker is SkSelPick.h.

#include "core/SkCore.h"
#include "slack/session/SkBup.h"
#include "slack/session/SkMisc.h"

#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>

class QDateEdit;
class QPlainTextEdit;

namespace Sk {

// Asks before opening a URL that an app supplied.
class OpenUrlConfirmDialog : public QDialog {
public:
    explicit OpenUrlConfirmDialog(QWidget* parent);
    ~OpenUrlConfirmDialog() override;
    void setUrl(const QString& url);
    QString url() const { return m_url; }
    void accept() override;

private:
    QString m_url;
    QPlainTextEdit* m_box;
};

// A date element's picker; sends the chosen date itself.
class DatePickerWidget : public QWidget {
public:
    explicit DatePickerWidget(QWidget* parent);
    ~DatePickerWidget() override;
    void setParams(SkWorld world, SkId chan, SkId service, SkTs ts, bool ephemeral, const TopBup& block,
                   const BupWagDatePicker& picker);

private:
    void submit();

    SkWorld m_world = 0;
    SkId m_chan, m_service;
    SkTs m_ts;
    bool m_ephemeral = false;
    TopBup m_block;
    BupWagDatePicker m_picker;
    QDateEdit* m_edit;
};

} // namespace Sk

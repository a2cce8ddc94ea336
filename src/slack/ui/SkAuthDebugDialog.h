#pragma once

// One saved Slack account record as text, for diagnosis. The token and the
// raw cookies show only while "Show Sensitive Data" is checked.

#include "slack/session/SkNet.h"

#include <QtWidgets/QDialog>

class QPlainTextEdit;

class SkAuthDebugDialog : public QDialog {
    Q_OBJECT
public:
    explicit SkAuthDebugDialog(QWidget* parent);
    ~SkAuthDebugDialog() override;

    void setAcct(const Sk::LocalAccount& acct);
    const Sk::LocalAccount& acct() const { return m_acct; }

private:
    void redraw();

    Sk::LocalAccount m_acct;
    bool m_showSensitive = false;
    QPlainTextEdit* m_view;
};

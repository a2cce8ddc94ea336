#pragma once

// The window of a Slack app's dialog. First form: it shows the dialog's
// title and lets the user close it; the inputs and submitting come later.

#include "slack/session/SkMisc.h"

#include <QtWidgets/QWidget>

class QLabel;

class SkDiaglopWidget : public QWidget {
    Q_OBJECT
public:
    explicit SkDiaglopWidget(QWidget* parent = nullptr);

    SkWorld world() const { return m_world; }
    void setWorld(SkWorld world) { m_world = world; }
    QByteArray diaglopId() const { return m_id; }
    void setDiaglopId(const QByteArray& id) { m_id = id; }
    Sk::Diaglop diaglop() const { return m_diaglop; }
    void setDiaglop(const Sk::Diaglop& diaglop);

signals:
    void finished();

private:
    SkWorld m_world = 0;
    QByteArray m_id;
    Sk::Diaglop m_diaglop;
    QLabel* m_title;
};

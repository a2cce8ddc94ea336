#pragma once

// The window of a Slack app's dialog: one row per element of the form, Ok
// enabled while every element holds valid input, and the submission sent
// back to the app. Its opener closes it on finished().

#include "slack/session/SkMisc.h"

#include <QtCore/QScopedPointer>
#include <QtWidgets/QWidget>

namespace SkDiaglopWidgetImpl {
struct Priv;
}

class SkDiaglopWidget : public QWidget {
    Q_OBJECT
public:
    explicit SkDiaglopWidget(QWidget* parent = nullptr);
    ~SkDiaglopWidget() override;

    // World and dialog id go before the dialog: the element widgets take
    // them when they are built.
    SkWorld world() const;
    void setWorld(SkWorld world);
    QByteArray diaglopId() const;
    void setDiaglopId(const QByteArray& id);
    Sk::Diaglop diaglop() const;
    void setDiaglop(const Sk::Diaglop& diaglop);

    SkDiaglopWidgetImpl::Priv* priv() const { return d.data(); }

signals:
    // Submitted or cancelled.
    void finished();

protected:
    void timerEvent(QTimerEvent* e) override;

private:
    QScopedPointer<SkDiaglopWidgetImpl::Priv> d;
};

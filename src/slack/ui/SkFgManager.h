#pragma once

// The registry of the conversations the user looks at: message logs register
// as candidates, and the conversations of those in the active chat window's
// current tab are in the foreground. One per process, made through the
// model's factory. GUI thread only.

#include "slack/model/SkFgRegistry.h"

#include <QtCore/QBasicTimer>
#include <QtCore/QVector>

class QWidget;

namespace SkFgImpl {
struct Candidate {
    QWidget* widget = nullptr;
    SkWorld world = 0;
    Sk::HistKey key;
};
} // namespace SkFgImpl

namespace Sk {

class FgManager : public FgManagerBase {
    Q_OBJECT
public:
    explicit FgManager(QObject* parent);
    ~FgManager() override;

    void applicationStateChanged();
    void addCandidateWidget(QWidget* widget, SkWorld world, Sk::HistKey key);
    void removeCandidateWidget(QWidget* widget);
    FgChans makeFgChans() const override;
    void openDiaglop(SkWorld world, const QByteArray& diaglopId, const Sk::Diaglop& diaglop) override;

    int refreshTimerId() const { return m_timer.timerId(); }
    int candidateCount() const { return m_candidates.size(); }

protected:
    void timerEvent(QTimerEvent* e) override;

private:
    void startRefresh();

    QVector<SkFgImpl::Candidate> m_candidates;
    QBasicTimer m_timer;
};

extern FgManager* g_fgManager;

} // namespace Sk

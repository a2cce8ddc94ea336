#pragma once

// History observers: a message log tells the model which conversation it
// shows, whether it wants the newest messages and which span it is scrolled
// to; the manager folds the wishes of all logs into the pages it fetches.
// GUI thread only.

#include "slack/model/SkHist.h"
#include "slack/model/SkModelKeys.h"
#include "slack/session/SkValues.h"

#include <QtCore/QString>
#include <QtCore/QVarLengthArray>

namespace Sk {

class HistObs {
public:
    enum Prop : quint8 { KeepNewest = 1, ReportFetching = 4, ReportPending = 8 };
    using Props = quint8;
    struct Callbacks {
        // A page of this key was stored; the range is the span it covered.
        void (*fetchFinished)(HistObs*, const TsRange&);
        void (*fetchingChanged)(HistObs*);
        void (*pendingMsgsChanged)(HistObs*);
    };

    HistObs() = default;
    ~HistObs();
    HistObs(const HistObs&) = delete;
    HistObs& operator=(const HistObs&) = delete;

    void setCallbacks(const Callbacks* cbs) { m_cbs = cbs; }
    void setParams(SkWorld world, SkId chan, SkTs thread, Props props);
    void setTsRange(const TsRange& range);
    TsRange tsRange() const { return m_range; }
    bool isFetching() const;
    HistPendingMsgList pendingMsgs() const;

    SkWorld world() const { return m_world; }
    SkId chan() const { return m_chan; }
    SkTs thread() const { return m_thread; }
    Props props() const { return m_props; }
    const Callbacks* callbacks() const { return m_cbs; }

private:
    SkWorld m_world = 0;
    SkId m_chan;
    SkTs m_thread;
    TsRange m_range;
    const Callbacks* m_cbs = nullptr;
    quint32 m_slot = 0xFFFFFFFFu;
    Props m_props = 0;
};

// The first pending message of the world's session with that id.
bool hack_getHistPendingMsg(SkWorld world, PendMsgId id, HistPendingMsg* out);
// The signed-in user's newest message of the conversation, once its newest
// page is loaded.
bool hack_getQuickEditMessage(SkWorld world, SkId chan, SkTs thread, SkTs* ts, QString* text);

} // namespace Sk

#pragma once

#include "slack/session/SkNet.h"
#include "slack/session/SkSession.h"
#include "slack/session/SkValues.h"

#include <QtCore/QObject>
#include <QtCore/QVector>

class SkImageDispenser;
class SkManagerPrivate;
namespace Sk {
class FgManagerBase;
class TextNotifBase;
}

// What the manager needs of the layers above the model, filled at start-up
// before the manager exists. Empty hooks give the least forms: an image
// dispenser without images, no foreground conversations, notification items
// that show nothing, and join and leave messages counted like any other.
namespace SkManagerHooks {
using ImageDispenserFactory = SkImageDispenser* (*)(QObject* parent);
using FgManagerFactory = Sk::FgManagerBase* (*)(QObject* parent);
using TextNotifFactory = Sk::TextNotifBase* (*)(QObject* parent);
// The preference "join_leave_messages_mode" (0, 1 or 2).
using JoinLeaveModeReader = int (*)();
void setImageDispenserFactory(ImageDispenserFactory factory);
void setFgManagerFactory(FgManagerFactory factory);
void setTextNotifFactory(TextNotifFactory factory);
void setJoinLeaveModeReader(JoinLeaveModeReader reader);
// A message box for the user (title, text, modal or not); the model has no
// widgets. Unset, the notice is only logged.
using NoticeShower = void (*)(const QString& title, const QString& text, bool modal);
void setNoticeShower(NoticeShower shower);
void showNotice(const QString& title, const QString& text, bool modal);
}

// The owner of every Slack session on the GUI thread. It decides which
// session serves each world (one user in one workspace) and is the registry
// through which every Slack view is told about changes.
class SkManager : public QObject {
    Q_OBJECT
public:
    explicit SkManager(QObject* parent);
    ~SkManager() override;

    // 0 without a user or team id, or when a session that knows its account
    // already serves the world.
    Sk::MngSessId sessCreate(const Sk::AuthInfo& auth);
    void sessDelete(Sk::MngSessId id);
    void sessSetAuthInfo(Sk::MngSessId id, const Sk::AuthInfo& auth);
    int sessCount() const;
    Sk::MngSessId sessIdAt(int index) const;
    Sk::ConnState sessConnState(Sk::MngSessId id) const;
    Sk::AuthInfo sessAuthInfo(Sk::MngSessId id) const;
    SkWorld sessWorld(Sk::MngSessId id) const;
    void sessOpenConn(Sk::MngSessId id);
    void sessCloseConn(Sk::MngSessId id);

    int worldCount() const;
    SkWorld worldAt(int index) const;
    QVector<SkWorld> worlds() const;

Q_SIGNALS:
    void sessConnStateChanged(const Sk::MngSessId& sessId, const Sk::ConnState& connState);
    void sessUserTeamChanged(const Sk::MngSessId& sessId, const SkId& userId, const SkId& teamId);
    void sessUserNameMaybeChanged(const Sk::MngSessId& sessId, const QString& userName);
    void sessAuthFailed(const Sk::MngSessId& sessId);
    void sessConnFailed(const Sk::MngSessId& sessId);
    void worldsAddedRemoved(const QVector<SkWorld>& added, const QVector<SkWorld>& removed);
    // A text's copy changed: it may be on its way no longer (Sk::QuitSends).
    void sendsProgressed();

private:
    SkManagerPrivate* d;
};

namespace Sk {
extern SkManager* g_manager;
}

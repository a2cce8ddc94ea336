#pragma once

// What the model needs of the Slack conversation views: the registry of the
// conversations shown in the foreground, and desktop notification items.
// Both live above the model and derive from these classes, made through
// SkManagerHooks. The bases are the least forms: nothing is in the
// foreground, dialogs are only logged, and a notification item shows nothing
// and lives until it is dismissed.

#include "slack/model/SkModelKeys.h"
#include "slack/session/SkMisc.h"

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVarLengthArray>

namespace Sk {

struct FgChan {
    SkWorld world = 0;
    HistKey key;
    bool operator==(const FgChan& o) const noexcept { return world == o.world && key == o.key; }
};
using FgChans = QVarLengthArray<FgChan, 2>;

class FgManagerBase : public QObject {
    Q_OBJECT
public:
    explicit FgManagerBase(QObject* parent) : QObject(parent) {}
    ~FgManagerBase() override;

    // The distinct conversations shown in the active chat window's tab.
    virtual FgChans makeFgChans() const;
    virtual void openDiaglop(SkWorld world, const QByteArray& dialogId, const Sk::Diaglop& dialog);

Q_SIGNALS:
    // The foreground may have changed.
    void refreshTriggered();
};

class TextNotifBase : public QObject {
    Q_OBJECT
public:
    explicit TextNotifBase(QObject* parent) : QObject(parent) {}
    ~TextNotifBase() override;

    SkWorld world() const { return m_world; }
    SkId chan() const { return m_chan; }
    SkTs thread() const { return m_thread; }
    QString text() const { return m_text; }
    bool isDismissable() const { return m_dismissable; }
    bool isEnabled() const { return m_enabled; }

    virtual void setWorld(SkWorld world) { m_world = world; }
    virtual void setChan(SkId chan) { m_chan = chan; }
    virtual void setThread(SkTs thread) { m_thread = thread; }
    virtual void setText(const QString& text) { m_text = text; }
    virtual void setDismissable(bool on) { m_dismissable = on; }
    virtual void setEnabled(bool on) { m_enabled = on; }
    // Alerts and shows a tray message as far as the preferences allow.
    virtual void showPopupIfAllowed() {}

Q_SIGNALS:
    void dismissed();

private:
    SkWorld m_world = 0;
    SkId m_chan;
    SkTs m_thread;
    QString m_text;
    bool m_dismissable = false;
    bool m_enabled = false;
};

} // namespace Sk

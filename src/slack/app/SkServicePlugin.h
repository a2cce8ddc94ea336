#pragma once

#include "core/IMoxService.h"

#include <QtCore/QObject>

class SkManager;

// The Slack service root. It fills the model's hooks with the views'
// implementations, then creates the service's process-wide objects as its
// children: the Slack manager, the saved accounts and the quick switcher's
// providers. At quit it closes the open sessions, waits until all are
// disconnected, deletes the manager and then itself. The application object
// owns it.
class SkServicePlugin : public QObject, public IMoxService {
    Q_OBJECT
    Q_INTERFACES(IMoxService)
public:
    explicit SkServicePlugin(QObject* parent);
    ~SkServicePlugin() override;

    void deinit() override;
    SkManager* manager() const { return m_manager; }

private:
    void onManagerDestroyed();
    void deleteManagerWhenAllClosed();

    SkManager* m_manager = nullptr;
    bool deinitCalled = false;
};

#pragma once

#include "core/IMoxService.h"

#include <QtCore/QObject>

class SkManager;

// The Slack service root. It fills the model's image hook, then creates the
// Slack manager as its child; when the manager is gone it clears the hook
// and deletes itself. The accounts manager and the quick-switcher providers
// manager join as they arrive. The application object owns it.
class SkServicePlugin : public QObject, public IMoxService {
    Q_OBJECT
    Q_INTERFACES(IMoxService)
public:
    explicit SkServicePlugin(QObject* parent);
    ~SkServicePlugin() override;

    // Schedules the manager's deletion; the plug-in follows it.
    void deinit() override;
    SkManager* manager() const { return m_manager; }

private:
    void onManagerDestroyed();

    SkManager* m_manager = nullptr;
    bool deinitCalled = false;
};

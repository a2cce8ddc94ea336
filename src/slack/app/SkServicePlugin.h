#pragma once

#include "core/IMoxService.h"

#include <QtCore/QObject>

class SkManager;

// The Slack service root. It creates the Slack manager first and destroys it
// last; the accounts manager and the quick-switcher providers manager join
// as they arrive. The application object owns it.
class SkServicePlugin : public QObject, public IMoxService {
    Q_OBJECT
    Q_INTERFACES(IMoxService)
public:
    explicit SkServicePlugin(QObject* parent);
    ~SkServicePlugin() override;

    void deinit() override;
    SkManager* manager() const { return m_manager; }

private:
    SkManager* m_manager = nullptr;
    bool deinitCalled = false;
};

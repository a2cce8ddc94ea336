#pragma once

#include "core/IMoxService.h"

#include <QtCore/QObject>

// The Slack service root. It creates the Slack manager, the accounts manager
// and the quick-switcher providers manager as they arrive; the application
// object owns it.
class SkServicePlugin : public QObject, public IMoxService {
    Q_OBJECT
    Q_INTERFACES(IMoxService)
public:
    explicit SkServicePlugin(QObject* parent);
    ~SkServicePlugin() override;

    void deinit() override;

private:
    bool deinitCalled = false;
};

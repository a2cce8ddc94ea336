#pragma once

#include "core/IMoxService.h"

#include <QtCore/QObject>

// The Discord service root. It owns the service's process-wide objects,
// which arrive with the Discord views; the application object owns it.
class DisServicePlugin : public QObject, public IMoxService {
    Q_OBJECT
    Q_INTERFACES(IMoxService)
public:
    explicit DisServicePlugin(QObject* parent);
    ~DisServicePlugin() override;

    void deinit() override;

private:
    void destroyGlobals();

    bool deinitCalled = false;
};

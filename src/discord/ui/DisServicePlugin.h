#pragma once

#include "core/IMoxService.h"

#include <QtCore/QObject>

// The Discord service root. It creates the service's process-wide objects
// in a fixed order and destroys them in reverse once every session is gone;
// the application object owns it.
class DisServicePlugin : public QObject, public IMoxService {
    Q_OBJECT
    Q_INTERFACES(IMoxService)
public:
    explicit DisServicePlugin(QObject* parent);
    ~DisServicePlugin() override;

    void deinit() override;

    // Deletes the service's globals in reverse order of creation; harmless
    // when they are already gone.
    void destroyGlobals();

private:
    void finish();

    bool deinitCalled = false;
    bool finishPosted = false;
};

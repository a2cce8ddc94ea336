#pragma once

#include <QtCore/QObject>

// A chat-service plug-in. deinit() is called once, during the quit, on the GUI
// thread; the plug-in then ends its service and deletes itself through
// deleteLater, possibly long after deinit() returned.
class IMoxService {
public:
    virtual ~IMoxService() = default;
    virtual void deinit() = 0;
};

#define IMoxService_iid "Moxtrel.IMoxService"
Q_DECLARE_INTERFACE(IMoxService, IMoxService_iid)

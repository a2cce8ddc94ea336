#pragma once

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/Qt>

namespace MoxHotkeyId {
enum Type {
    PushToTalk = 1,
    ToggleMicrophoneMute = 2,
    MuteMicrophone = 3,
    UnmuteMicrophone = 4,
};
}

// System-wide hotkeys for a call. This platform registers none: setHotkey
// does nothing, nothing is bindable and pressedChanged never fires, so the
// call view's connections simply stay quiet.
class MoxDesktopHotkeys : public QObject {
    Q_OBJECT
public:
    explicit MoxDesktopHotkeys(QObject* parent = nullptr);
    ~MoxDesktopHotkeys() override;

    void setHotkey(MoxHotkeyId::Type hotkeyId, bool alt, bool control, bool shift, Qt::Key key);
    QList<Qt::Key> bindableKeys() const;

signals:
    void pressedChanged(MoxHotkeyId::Type hotkeyId, bool newIsPressed);
};

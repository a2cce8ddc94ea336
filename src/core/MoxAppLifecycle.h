#pragma once

// What the layers below the application object need to know of it or tell
// it. The application object implements this and registers itself at
// start-up; without one (tests, tools) the calls fall back to Qt's own state.
class IMoxAppLifecycle {
public:
    virtual ~IMoxAppLifecycle() = default;
    // True once the orderly quit has started.
    virtual bool didBeginQuit() const = 0;
    virtual void chatWindowShown() = 0;
    // At the end of every chat window's destruction.
    virtual void chatWindowClosed() = 0;
};

namespace MoxAppLifecycle {
void setInstance(IMoxAppLifecycle* lifecycle);
IMoxAppLifecycle* instance();

bool didBeginQuit();
void chatWindowShown();
void chatWindowClosed();
}

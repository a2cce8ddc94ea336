#pragma once

#include "core/FlakeId.h"

#include <QtWidgets/QWidget>

class DisVoiceLine;
struct DisCallViewPriv;

// The inside of a call window: the user's own track and microphone controls,
// one mixer lane per other participant, and the call's audio engine attached
// to the voice line. GUI thread.
class DisCallView : public QWidget {
    Q_OBJECT
public:
    explicit DisCallView(QWidget* parent);
    ~DisCallView() override;

    DisVoiceLine* voiceLine() const;
    // The channel title while it exists, else null.
    QWidget* titleWidget() const;
    // Gives the engine the line (null to detach); a line is never replaced.
    void setVoiceLine(DisVoiceLine* line);

    DisCallViewPriv* d;

private:
    // The constructor's steps, in the order it runs them.
    void startAudioEngine();
    void buildLayout();
    void connectSignals();
};

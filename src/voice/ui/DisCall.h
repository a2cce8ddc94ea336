#pragma once

#include "toolkit/MoxStyledWindow.h"

#include <QtCore/QPointer>

class DisVoiceLine;

// The window of one Discord voice call.
class DisCallWindow : public MoxStyledWindow {
    Q_OBJECT
public:
    DisCallWindow(DisVoiceLine* line, QWidget* parent);
    ~DisCallWindow() override;

    DisVoiceLine* voiceLine() const;

private:
    QPointer<DisVoiceLine> m_line;
};

namespace DisCall {
// Opens a top-level call window for the line; it deletes itself when closed.
void createCallWindow(DisVoiceLine* line);
}

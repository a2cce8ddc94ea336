#pragma once

#include "toolkit/MoxStyledWindow.h"

class DisCallView;
class DisVoiceLine;

// The window of one Discord voice call: the call view for the line. Closing
// it leaves the channel.
class DisCallWindow : public MoxStyledWindow {
    Q_OBJECT
public:
    DisCallWindow(DisVoiceLine* line, QWidget* parent);
    ~DisCallWindow() override;

    DisCallView* callView() const { return m_view; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    DisCallView* m_view;
};

namespace DisCallWindowImpl {
extern const QString callWindowGeoKey;
}

namespace DisCall {
// Opens a top-level call window for the line; it deletes itself when closed.
void createCallWindow(DisVoiceLine* line);
// Where participants' gains are stored ("user_data.moxdb"); the application
// sets it at start-up. Empty: gains are neither read nor stored.
void setMixSettingsDbPath(const QString& path);
}

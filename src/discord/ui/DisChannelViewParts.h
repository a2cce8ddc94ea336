#pragma once

// Stand-ins for the parts of the channel tab that are still being built
// elsewhere (message buffer, chat input). Each keeps the interface of the part it stands
// for, so the tab switches to the real class by changing one alias.

#include "core/FlakeId.h"

#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QWidget>

class QAction;

namespace DisChannelViewParts {

class BuffStandIn : public QWidget {
public:
    explicit BuffStandIn(QWidget* parent);

    FlakeId channelId() const { return m_channel; }
    void setChannelId(FlakeId channel) { m_channel = channel; }
    void setHighlightedMessage(int kind, FlakeId message);
    void clearHighlightedMessage() { setHighlightedMessage(0, FlakeId()); }
    bool textSelectionEnabled() const { return m_textSelection; }
    void setTextSelectionEnabled(bool on) { m_textSelection = on; }
    void scrollEnd() {}
    void scrollPageUp() {}
    void scrollPageDown() {}
    QAction* copyMessageTextAction() const { return m_copy; }

private:
    FlakeId m_channel;
    bool m_textSelection = false;
    QAction* m_copy = nullptr;
};

class InputStandIn : public QPlainTextEdit {
public:
    explicit InputStandIn(QWidget* parent) : QPlainTextEdit(parent) {}
    void setParams(FlakeId user, FlakeId channel);
    void setHintMode(int) {}
};

} // namespace DisChannelViewParts

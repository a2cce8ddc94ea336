#pragma once

// The message buffer and chat input as the channel tab holds them. The
// buffer's selection highlight, text-selection mode and copy action arrive
// with the buffer's interaction work; until then the tab keeps their state
// here so its tool pair and actions behave.

#include "core/FlakeId.h"
#include "discord/ui/DisChanBuff.h"
#include "discord/ui/DisChatInputTextEdit.h"

class QAction;

namespace DisChannelViewParts {

class ChanBuff : public DisChanBuff {
public:
    explicit ChanBuff(QWidget* parent);

    void setHighlightedMessage(int kind, FlakeId message);
    void clearHighlightedMessage() { setHighlightedMessage(0, FlakeId()); }
    bool textSelectionEnabled() const { return m_textSelection; }
    void setTextSelectionEnabled(bool on) { m_textSelection = on; }
    QAction* copyMessageTextAction() const { return m_copy; }

private:
    bool m_textSelection = false;
    QAction* m_copy = nullptr;
};

class ChatInput : public DisChatInputTextEdit {
public:
    explicit ChatInput(QWidget* parent) : DisChatInputTextEdit(parent) {}
    void setHintMode(int mode) { DisChatInputTextEdit::setHintMode(VisualHintMode(mode)); }
};

} // namespace DisChannelViewParts

/*
 * Thin subclasses that forward to the message buffer and chat input base classes, taking plain
 * ints where the base wants its own enum types.
 */
#pragma once

// The message buffer and chat input as the channel tab holds them.

#include "core/FlakeId.h"
#include "discord/ui/DisChanBuff.h"
#include "discord/ui/DisChatInputTextEdit.h"

class QAction;

namespace DisChannelViewParts {

class ChanBuff : public DisChanBuff {
public:
    explicit ChanBuff(QWidget* parent) : DisChanBuff(parent) {}

    using DisChanBuff::setHighlightedMessage;
    // kind: 0 none, 1 selected, 2 being edited.
    void setHighlightedMessage(int kind, FlakeId message)
    {
        // The cast does not check the range, so kind must be a value DisBuffHighlightType knows;
        // quick edit passes HighlightEditing (2).
        DisChanBuff::setHighlightedMessage(DisChanBuffHighlight{DisBuffHighlightType(kind), message});
    }
    void clearHighlightedMessage() { DisChanBuff::clearHighlightedMessage(); }
    bool textSelectionEnabled() const { return DisChanBuff::textSelectionEnabled(); }
    void setTextSelectionEnabled(bool on) { DisChanBuff::setTextSelectionEnabled(on); }
    QAction* copyMessageTextAction() const { return DisChanBuff::copyMessageTextAction(); }
};

class ChatInput : public DisChatInputTextEdit {
public:
    explicit ChatInput(QWidget* parent) : DisChatInputTextEdit(parent) {}
    // Quick edit passes 1 on entry and 0 on leaving; this cast is unchecked too.
    void setHintMode(int mode) { DisChatInputTextEdit::setHintMode(VisualHintMode(mode)); }
};

} // namespace DisChannelViewParts

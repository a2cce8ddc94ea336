#pragma once

#include <QtCore/QObject>
#include <QtCore/QScopedPointer>
#include <QtWidgets/QSplitter>

class QPlainTextEdit;

namespace VariChatInputImpl {
struct Priv;
}

// Keeps a plain-text chat input in the lower pane of a splitter exactly as tall
// as its text, one to five lines; beyond five lines the input scrolls.
class VariChatInputHandler : public QObject {
public:
    explicit VariChatInputHandler(QObject* parent);
    ~VariChatInputHandler() override;

    // Builds the arrangement and starts tracking `input`. Called once.
    void setup(QSplitter* splitter, QWidget* top, QPlainTextEdit* input, const QFont& font);
    void setFont(const QFont& font);
    void updateInputHeight();

    bool eventFilter(QObject* object, QEvent* event) override;

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    QScopedPointer<VariChatInputImpl::Priv> d;
};

// The splitter between a channel's messages and its chat input; under the
// program's own style its handles are flat separators.
class MoxChatInputSplitter : public QSplitter {
public:
    explicit MoxChatInputSplitter(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

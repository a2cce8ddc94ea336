#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtCore/QTimer>
#include <QtCore/QVector>

#include <functional>

class QWidget;

// Answers the next modal window (message box, dialog) or pop-up menu for a
// test: arm it before the code that opens the window, then let that code run.
// It records what the window showed and then presses a button, triggers a
// menu action or closes the window. Texts compare without '&' mnemonics.
class ModalDriver : public QObject {
    Q_OBJECT
public:
    enum class Answer { PressButton, TriggerAction, Close, Run };

    struct Seen {
        QString className;
        QString title;
        QPointer<QWidget> parent;   // the window's parent widget
        QStringList texts;          // labels, the message box text first
        QString detailedText;       // a message box's details
        QStringList buttons;        // every button, in child order
        QStringList enabledActions; // a menu's enabled actions
        QStringList actions;        // a menu's actions, enabled or not
    };

    explicit ModalDriver(QObject* parent = nullptr);
    ~ModalDriver() override;

    void pressButton(const QString& text, int timeoutMs = 5000);
    // Types `typed` into the window's first line edit, then presses the button.
    void typeAndPress(const QString& typed, const QString& text, int timeoutMs = 5000);
    void triggerAction(const QString& text, int timeoutMs = 5000);
    void closeWindow(int timeoutMs = 5000);
    // Calls `act` with the window while it is open, in its loop, instead of
    // answering it: for what happens to the window's owner meanwhile. The
    // window may be gone when `act` returns.
    void whileOpen(std::function<void(QWidget*)> act, int timeoutMs = 5000);
    // After the armed window is answered, presses `text` in the next modal
    // window too (a box, then the dialog it leads to); call after arming,
    // once per window of the chain.
    void thenPressButton(const QString& text);

    // Whether a window was found and answered; false again after arming.
    bool answered() const { return done; }
    // What went wrong, if the named button or action was missing.
    QString error() const { return problem; }
    Seen seen;             // the last window answered
    QVector<Seen> seenAll; // every window answered since arming, in order

private:
    void arm(Answer answer, const QString& text, int timeoutMs);
    void poll();
    void answer(QWidget* w);

    QTimer timer;
    Answer how = Answer::Close;
    QString target;
    QString typing; // null: type nothing
    std::function<void(QWidget*)> whileOpenAct;
    QStringList followUps;
    int timeoutPolls = 0;
    int remainingPolls = 0;
    bool done = false;
    QString problem;
};

/*
 * Answers modal windows and pop-up menus from a timer, which keeps firing inside the nested event
 * loop that blocks the calling code. A request goes through arm, which clears the previous results
 * and starts polling. poll waits for a visible window and hands it to answer, which records what
 * it shows and then acts on it. Requests must therefore be made before the window is opened.
 */
#include "ModalDriver.h"

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <utility>

namespace {
constexpr int kPollMs = 10;

// Drops mnemonic markers, so "&Save" matches a request for "Save".
QString plain(QString s)
{
    return s.remove(QLatin1Char('&'));
}
}

ModalDriver::ModalDriver(QObject* parent) : QObject(parent)
{
    timer.setInterval(kPollMs);
    connect(&timer, &QTimer::timeout, this, &ModalDriver::poll);
}

ModalDriver::~ModalDriver() = default;

void ModalDriver::pressButton(const QString& text, int timeoutMs)
{
    arm(Answer::PressButton, text, timeoutMs);
}

void ModalDriver::typeAndPress(const QString& typed, const QString& text, int timeoutMs)
{
    arm(Answer::PressButton, text, timeoutMs);
    // Set after arm, which clears it.
    typing = typed;
}

void ModalDriver::triggerAction(const QString& text, int timeoutMs)
{
    arm(Answer::TriggerAction, text, timeoutMs);
}

void ModalDriver::closeWindow(int timeoutMs)
{
    arm(Answer::Close, QString(), timeoutMs);
}

void ModalDriver::whileOpen(std::function<void(QWidget*)> act, int timeoutMs)
{
    arm(Answer::Run, QString(), timeoutMs);
    whileOpenAct = std::move(act);
}

void ModalDriver::thenPressButton(const QString& text)
{
    // Call this after the request for the first window, since arm empties the list.
    followUps << plain(text);
}

void ModalDriver::arm(Answer answer, const QString& text, int timeoutMs)
{
    how = answer;
    target = plain(text);
    // At least one poll is made: 1000 ms gives 100 polls, 5 ms gives 1.
    timeoutPolls = qMax(1, timeoutMs / kPollMs);
    remainingPolls = timeoutPolls;
    done = false;
    problem.clear();
    seen = Seen();
    seenAll.clear();
    followUps.clear();
    typing = QString();
    whileOpenAct = nullptr;
    timer.start();
}

void ModalDriver::poll()
{
    // The pop-up is looked for first because a menu can be open on top of a modal dialog.
    QWidget* w = QApplication::activePopupWidget();
    if (!w)
        w = QApplication::activeModalWidget();
    if (w && w->isVisible()) {
        // Stopped before answering, since the answer may run an event loop of its own or start the
        // timer again.
        timer.stop();
        answer(w);
        return;
    }
    if (--remainingPolls <= 0) {
        timer.stop();
        problem = QStringLiteral("no modal window or pop-up menu appeared");
    }
}

void ModalDriver::answer(QWidget* w)
{
    seen = Seen();
    seen.className = QString::fromLatin1(w->metaObject()->className());
    seen.title = w->windowTitle();
    seen.parent = w->parentWidget();
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
        seen.texts << box->text();
        seen.detailedText = box->detailedText();
    }
    for (QLabel* label : w->findChildren<QLabel*>()) {
        // A message box shows its text in a label too, so texts already noted are skipped.
        if (!label->text().isEmpty() && !seen.texts.contains(label->text()))
            seen.texts << label->text();
    }
    QAbstractButton* button = nullptr;
    for (QAbstractButton* b : w->findChildren<QAbstractButton*>()) {
        seen.buttons << plain(b->text());
        if (!button && plain(b->text()) == target)
            button = b;
    }
    QAction* action = nullptr;
    if (auto* menu = qobject_cast<QMenu*>(w)) {
        for (QAction* a : menu->actions()) {
            if (!a->isSeparator())
                seen.actions << plain(a->text());
            // Disabled actions are listed in seen.actions but can never be chosen.
            if (a->isSeparator() || !a->isEnabled())
                continue;
            seen.enabledActions << plain(a->text());
            if (!action && plain(a->text()) == target)
                action = a;
        }
    }
    // Recorded before acting, because the action may close or destroy the window.
    seenAll << seen;
    // Copied because how and target are overwritten below for the next window. Taking typing out
    // limits it to this one.
    const Answer now = how;
    const QString wanted = target;
    const QString typed = std::exchange(typing, QString());
    // The next window of a chain may open inside this answer's click (a
    // nested event loop), so polling for it starts first.
    done = followUps.isEmpty();
    if (!done) {
        how = Answer::PressButton;
        target = followUps.takeFirst();
        // Each window of a chain gets the full timeout again.
        remainingPolls = timeoutPolls;
        timer.start();
    }
    // Null means nothing to type; an empty but non-null string still clears the field.
    if (!typed.isNull()) {
        if (auto* edit = w->findChild<QLineEdit*>())
            edit->setText(typed);
        else
            problem = QStringLiteral("no line edit");
    }
    switch (now) {
    case Answer::PressButton:
        if (button)
            button->click();
        else {
            // Closing the window lets the blocked caller return although the button was not found.
            problem = QStringLiteral("no button \"%1\"").arg(wanted);
            w->close();
        }
        break;
    case Answer::TriggerAction:
        // poll prefers pop-ups, so a menu left open would hide a dialog that the action opens.
        w->close();
        if (action)
            action->trigger();
        else
            problem = QStringLiteral("no enabled action \"%1\"").arg(wanted);
        break;
    case Answer::Close:
        w->close();
        break;
    case Answer::Run:
        // The member is emptied before the call, so the function may itself make a new request
        // without losing it.
        std::exchange(whileOpenAct, nullptr)(w);
        break;
    }
}

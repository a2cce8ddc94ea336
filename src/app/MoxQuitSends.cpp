/*
 * Holds back a quit while messages are still unanswered, and shows the remaining count in each
 * chat window. start() tells the clients that a quit has begun, sets a first time limit and
 * listens for their progress. If that limit runs out, or the user presses the button, sendAllNow
 * asks for everything to be sent at once under a second limit. The wait finishes when the count
 * reaches zero or the second limit expires, and done() is emitted once.
 */
#include "app/MoxQuitSends.h"

#include "core/EvLogCore.h"
#include "core/MoxClock.h"
#include "core/MoxDueTimer.h"
#include "discord/client/DisClient.h"
#include "shell/MoxChatWindow.h"
#include "slack/model/SkManager.h"
#include "slack/model/SkQuitSends.h"

#include <QtCore/QTimer>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPushButton>

namespace {

// The sends a quit waits for: in a Discord line or on the wire unanswered,
// and Slack's texts on their way.
int sendsUnanswered()
{
    return (g_disClient ? g_disClient->sendsUnanswered() : 0) + Sk::QuitSends::onTheirWay();
}

} // namespace

bool MoxQuitSends::anyUnderway()
{
    return sendsUnanswered() > 0;
}

// Runs from finish() and again from quitWithoutWaiting, so the calls made here have to bear
// repeating.
void MoxQuitSends::nameWhatIsLeft()
{
    if (g_disClient) {
        g_disClient->beginQuitting();
        g_disClient->logSendsNotPosted();
    }
    Sk::QuitSends::begin();
    Sk::QuitSends::logNotPosted();
}

MoxQuitSends::MoxQuitSends(QObject* parent) : QObject(parent)
{
}

MoxQuitSends::~MoxQuitSends()
{
    // The notes are children of the chat windows. One deleted with its window has a null QPointer
    // here, and deleting null does nothing.
    for (const QPointer<QWidget>& note : qAsConst(m_notes))
        delete note.data();
}

void MoxQuitSends::start()
{
    // From here a send refused is one the quit leaves.
    if (g_disClient)
        g_disClient->beginQuitting();
    Sk::QuitSends::begin();
    const int count = sendsUnanswered();
    EvLogGlobal::addLogEvent(EvLog::Application, EvLog::Info,
        tr("Quitting once %n message(s) on their way are sent", nullptr, count));
    m_bound = new QTimer(this);
    m_bound->setObjectName(QStringLiteral("moxQuitSendsBound"));
    m_bound->setSingleShot(true);
    connect(m_bound, &QTimer::timeout, this, [this] {
        if (!MoxDue::reached(m_bound, m_boundAtMs))
            return;
        // One timer serves both limits: m_allSent tells whether this is the first expiry, which
        // hurries the sends, or the second, which gives up on them.
        if (m_allSent)
            finish();
        else
            sendAllNow();
    });
    startBound(DrainMs);
    if (g_disClient)
        connect(g_disClient, &DisClient::sendsProgressed, this, &MoxQuitSends::progressed);
    if (Sk::g_manager)
        connect(Sk::g_manager, &SkManager::sendsProgressed, this, &MoxQuitSends::progressed);
    showNotes(count);
    // The count may already be zero, with no further signal to come, so it is checked once by
    // hand. This can emit done() before start() returns.
    progressed();
}

void MoxQuitSends::startBound(int ms)
{
    // Monotonic time keeps a change of the system clock from stretching or cutting the wait.
    m_boundAtMs = MoxClock::monotonicMs() + ms;
    MoxDue::startUntil(m_bound, m_boundAtMs);
}

void MoxQuitSends::sendAllNow()
{
    if (m_allSent || m_finished)
        return;
    // Set before the limit is restarted, so the next expiry finishes; it also makes a second press
    // of the button do nothing.
    m_allSent = true;
    startBound(WriteMs);
    if (g_disClient)
        g_disClient->sendAllNow(WriteMs);
    progressed();
}

void MoxQuitSends::progressed()
{
    if (m_finished)
        return;
    // Done once every send written is answered; the note keeps counting.
    const int count = sendsUnanswered();
    if (count == 0)
        finish();
    else
        showNotes(count);
}

void MoxQuitSends::finish()
{
    if (m_finished)
        return;
    // Set first, so that progress reported during the calls below cannot finish a second time.
    m_finished = true;
    m_bound->stop();
    if (g_disClient)
        disconnect(g_disClient, nullptr, this, nullptr);
    if (Sk::g_manager)
        disconnect(Sk::g_manager, nullptr, this, nullptr);
    nameWhatIsLeft();
    Q_EMIT done();
}

// Reuses the note a window already has and creates one where there is none, so a window opened
// during the wait gets its note at the next progress.
void MoxQuitSends::showNotes(int count)
{
    const QString text = tr("Sending %n message(s) before quitting…", nullptr, count);
    const QVector<MoxChatWindow*> windows = MoxChatWindow::chatWindows();
    for (MoxChatWindow* window : windows) {
        QLabel* label = nullptr;
        for (const QPointer<QWidget>& note : qAsConst(m_notes)) {
            if (note && note->window() == window)
                label = note->findChild<QLabel*>();
        }
        if (!label) {
            // A row of its own above the window's bottom bar: the log above
            // it makes room, so it hides none of the messages it waits on.
            QWidget* central = window->centralWidget();
            auto* column = central ? qobject_cast<QBoxLayout*>(central->layout()) : nullptr;
            auto* note = new QFrame(column ? central : static_cast<QWidget*>(window));
            note->setObjectName(QStringLiteral("moxQuitNote"));
            note->setFrameShape(QFrame::StyledPanel);
            note->setAutoFillBackground(true);
            auto* row = new QHBoxLayout(note);
            label = new QLabel(note);
            row->addWidget(label, 1);
            auto* now = new QPushButton(tr("Quit Now"), note);
            now->setObjectName(QStringLiteral("moxQuitNow"));
            row->addWidget(now);
            connect(now, &QPushButton::clicked, this, &MoxQuitSends::sendAllNow);
            m_notes.append(note);
            // Inserts before the last item: with 3 items the index is 2. An empty column gives -1,
            // which qMax raises to 0.
            if (column)
                column->insertWidget(qMax(0, column->count() - 1), note);
        }
        label->setText(text);
        QWidget* note = label->parentWidget();
        if (note->parentWidget() == window) {
            // No column to join: over the window's bottom edge.
            note->adjustSize();
            const QSize size = note->sizeHint();
            // Centred, 16 pixels above the bottom: a 300 by 40 note in an 800 by 600 window goes
            // to x 250, y 544.
            note->setGeometry((window->width() - size.width()) / 2, window->height() - size.height() - 16, size.width(),
                size.height());
            note->raise();
        }
        note->show();
    }
}

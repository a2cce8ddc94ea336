#include "app/MoxQuitSends.h"

#include "core/EvLogCore.h"
#include "discord/client/DisClient.h"
#include "shell/MoxChatWindow.h"

#include <QtCore/QTimer>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPushButton>

bool MoxQuitSends::anyUnderway()
{
    return g_disClient && g_disClient->sendsInLines() > 0;
}

MoxQuitSends::MoxQuitSends(QObject* parent) : QObject(parent)
{
}

MoxQuitSends::~MoxQuitSends()
{
    for (const QPointer<QWidget>& note : qAsConst(m_notes))
        delete note.data();
}

void MoxQuitSends::start()
{
    const int count = g_disClient ? g_disClient->sendsInLines() : 0;
    EvLogGlobal::addLogEvent(EvLog::Application, EvLog::Info,
        tr("Quitting once %n message(s) on their way are sent", nullptr, count));
    m_bound = new QTimer(this);
    m_bound->setObjectName(QStringLiteral("moxQuitSendsBound"));
    m_bound->setSingleShot(true);
    connect(m_bound, &QTimer::timeout, this, [this] {
        if (m_allSent)
            finish();
        else
            sendAllNow();
    });
    m_bound->start(DrainMs);
    if (g_disClient)
        connect(g_disClient, &DisClient::sendsProgressed, this, &MoxQuitSends::progressed);
    showNotes(count);
    progressed();
}

void MoxQuitSends::sendAllNow()
{
    if (m_allSent || m_finished)
        return;
    m_allSent = true;
    if (g_disClient)
        g_disClient->sendAllNow(WriteMs);
    m_bound->start(WriteMs);
    progressed();
}

void MoxQuitSends::progressed()
{
    if (m_finished)
        return;
    if (!g_disClient) {
        finish();
        return;
    }
    if (m_allSent) {
        // The note keeps counting what is still to be written.
        const int unwritten = g_disClient->sendsUnwritten();
        if (unwritten == 0)
            finish();
        else
            showNotes(unwritten);
        return;
    }
    const int count = g_disClient->sendsInLines();
    if (count == 0)
        finish();
    else
        showNotes(count);
}

void MoxQuitSends::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    m_bound->stop();
    if (g_disClient) {
        disconnect(g_disClient, nullptr, this, nullptr);
        if (m_allSent)
            g_disClient->logUnwrittenSends();
    }
    Q_EMIT done();
}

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
            if (column)
                column->insertWidget(qMax(0, column->count() - 1), note);
        }
        label->setText(text);
        QWidget* note = label->parentWidget();
        if (note->parentWidget() == window) {
            // No column to join: over the window's bottom edge.
            note->adjustSize();
            const QSize size = note->sizeHint();
            note->setGeometry((window->width() - size.width()) / 2, window->height() - size.height() - 16, size.width(),
                size.height());
            note->raise();
        }
        note->show();
    }
}

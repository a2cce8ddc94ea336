/*
 * Puts an embed form above Send and Cancel and hands the filled form to the client for one
 * channel. The channel must be set before a send: while it is null, send() returns false and the
 * window stays open with its form.
 */
#include "discord/ui/DisMessageComposeWindow.h"

#include "discord/client/DisClient.h"
#include "discord/ui/DisEmbedCompose.h"
#include "discord/ui/DisManager.h"
#include "toolkit/WindowUtils.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

DisMessageComposeWindow::DisMessageComposeWindow(QWidget* parent) : QMainWindow(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    if (parent)
        setWindowFlag(Qt::Window);
    WindowUtils::addBasicWindowMenu(this);
    auto* central = new QWidget(this);
    auto* box = new QVBoxLayout(central);
    m_compose = new DisEmbedCompose(central);
    box->addWidget(m_compose);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setAlignment(Qt::AlignRight);
    m_send = new QPushButton(tr("Send"), central);
    m_cancel = new QPushButton(tr("Cancel"), central);
    buttons->addWidget(m_send);
    buttons->addWidget(m_cancel);
    box->addLayout(buttons);
    setCentralWidget(central);
    // Room for the form's columns; the platform places the window.
    resize(820, 600);
    // Deletion is deferred to the event loop, so the clicked button outlives its own signal.
    connect(m_cancel, &QPushButton::clicked, this, &QObject::deleteLater);
    connect(m_send, &QPushButton::clicked, this, [this] { send(); });
}

bool DisMessageComposeWindow::send()
{
    // One read: the embed goes from the account the views act as.
    const FlakeId user = g_disManager ? g_disManager->activeUserId() : FlakeId();
    if (m_channel.isNull() || user.isNull() || !g_disClient)
        return false;
    const DisEmbedCreation record = m_compose->embedCreation();
    if (record.isEmpty())
        return false;
    if (!m_compose->checkImagesBeforeSend())
        return false;
    g_disClient->sendEmbedMessage(user, m_channel, QString(), record);
    // Scheduled only once the client has the record, so each refusal above keeps what was typed;
    // the caller can still use the window until the event loop runs.
    deleteLater();
    return true;
}

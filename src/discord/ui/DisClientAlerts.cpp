/*
 * Turns two signals of the Discord client into modal message boxes and makes the application quit
 * after a bot account was refused. The client is both sender and context, so the connections end
 * with it.
 */
#include "discord/ui/DisClientAlerts.h"

#include "discord/client/DisClient.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtCore/QTimer>
#include <QtWidgets/QMessageBox>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("Discord_Client_Alerts", text);
}

void showCritical(const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, nullptr);
    box.exec();
}

// The application object's orderly quit when it has one; plain Qt's otherwise.
void quitInOrder()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    // Found by name, so no type of the application object is needed here; beginQuit must be
    // declared as a slot to be seen.
    if (app->metaObject()->indexOfSlot("beginQuit()") >= 0)
        QMetaObject::invokeMethod(app, "beginQuit");
    else
        QCoreApplication::quit();
}

void refuseBotAccount()
{
    showCritical(tr("No Bot Accounts"), tr("Connecting with bot accounts using the GUI is not supported"));
    // Quitting waits for the event loop, so it does not happen inside the client's signal.
    QTimer::singleShot(0, QCoreApplication::instance(), &quitInOrder);
}

void reportProtocolError()
{
    showCritical(tr("Discord protocol error"),
        tr("Discord protocol error.\nMoxtrel did not receive data that is required to operate "
           "correctly.\nThe Discord service may be experiencing an outage, or\nMoxtrel may be out of date."));
}

}

void DisClientAlerts::install(DisClient* client)
{
    QObject::connect(client, &DisClient::botAccountRefused, client, [] { refuseBotAccount(); });
    QObject::connect(client, &DisClient::gatewayProtocolError, client, [] { reportProtocolError(); });
}

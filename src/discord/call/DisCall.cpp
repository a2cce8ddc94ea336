/*
 * Opens the window of a voice call and remembers its place: the constructor builds the view for
 * the line and restores the stored geometry, and closing the window stores it again. The windows
 * share one settings key, so the last one closed decides where the next opens.
 */
#include "discord/call/DisCall.h"

#include "core/gui/MoxSettings.h"
#include "discord/call/DisCallView.h"

#include <QtCore/QCoreApplication>

const QString DisCallWindowImpl::callWindowGeoKey = QStringLiteral("discord_voice_chat");

DisCallWindow::DisCallWindow(DisVoiceLine* line, QWidget* parent) : MoxStyledWindow(parent)
{
    m_view = new DisCallView(this);
    m_view->setVoiceLine(line);
    setCentralWidget(m_view);
    setWindowTitle(QCoreApplication::translate("Discord_Call", "Moxtrel Voice Chat"));
    MoxSettingsFile settings;
    if (settings.hasGeometry(DisCallWindowImpl::callWindowGeoKey))
        restoreGeometry(settings.getGeometry(DisCallWindowImpl::callWindowGeoKey));
}

DisCallWindow::~DisCallWindow() = default;

void DisCallWindow::closeEvent(QCloseEvent* event)
{
    {
        // The inner scope destroys the settings object before the base class handles the close.
        MoxSettingsFile settings;
        settings.setGeometry(DisCallWindowImpl::callWindowGeoKey, saveGeometry());
    }
    MoxStyledWindow::closeEvent(event);
}

void DisCall::createCallWindow(DisVoiceLine* line)
{
    auto* w = new DisCallWindow(line, nullptr);
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->show();
}

#include "discord/ui/DisChannelViewParts.h"

#include "discord/ui/DisWindowHooks.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QAction>

using namespace DisChannelViewParts;

BuffStandIn::BuffStandIn(QWidget* parent) : QWidget(parent), m_copy(new QAction(this))
{
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    m_copy->setEnabled(false);
}

void BuffStandIn::setHighlightedMessage(int, FlakeId) {}

void InputStandIn::setParams(FlakeId, FlakeId) {}

void DisChannelViewParts::openInviteCreation(FlakeId, FlakeId, QWidget* page)
{
    DisWindowHooks::openPlaceholderWindow(page, QCoreApplication::translate("Discord_Chatting", "Invite"));
}

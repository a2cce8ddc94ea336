#include "discord/ui/DisChannelViewParts.h"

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

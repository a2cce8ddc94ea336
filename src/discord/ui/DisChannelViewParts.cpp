#include "discord/ui/DisChannelViewParts.h"

#include <QtWidgets/QAction>

using namespace DisChannelViewParts;

ChanBuff::ChanBuff(QWidget* parent) : DisChanBuff(parent), m_copy(new QAction(this))
{
    m_copy->setEnabled(false);
}

void ChanBuff::setHighlightedMessage(int, FlakeId) {}

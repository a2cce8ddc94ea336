/*
 * Supplies the fallbacks used when no view overrides them.
 */
#include "slack/model/SkFgRegistry.h"

#include "core/EvLogCore.h"

Sk::FgManagerBase::~FgManagerBase() = default;

Sk::FgChans Sk::FgManagerBase::makeFgChans() const
{
    return FgChans();
}

void Sk::FgManagerBase::openDiaglop(SkWorld world, const QByteArray& dialogId, const Sk::Diaglop&)
{
    // The world is written in hexadecimal, zero-padded to 16 digits: 0x2a becomes fourteen zeros
    // and then 2a.
    EvLogGlobal::addLogEvent(EvLog::Application, EvLog::Info,
        QStringLiteral("Slack app dialog %1 of world %2 not shown: no chat window")
            .arg(QString::fromUtf8(dialogId))
            .arg(world, 16, 16, QLatin1Char('0')));
}

Sk::TextNotifBase::~TextNotifBase() = default;

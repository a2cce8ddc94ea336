/*
 * Connects the generic manager to concrete views through two DisManagerHooks function pointers;
 * remove sets both back to null.
 */
#include "core/app/MoxViewHooks.h"

#include "discord/social/DisMentions.h"
#include "discord/ui/DisManager.h"
#include "voice/ui/DisCall.h"

namespace {

DisMentionsListModel* createMentionsModel(FlakeId ownUserId, QObject* parent)
{
    auto* model = new DisMentionsListModel(parent);
    // The own user id is set before the manager receives the model.
    model->setOwnUserId(ownUserId);
    return model;
}

} // namespace

void MoxViewHooks::install()
{
    DisManagerHooks::setMentionsModelFactory(createMentionsModel);
    DisManagerHooks::setCallWindowOpener(DisCall::createCallWindow);
}

void MoxViewHooks::remove()
{
    DisManagerHooks::setMentionsModelFactory(nullptr);
    DisManagerHooks::setCallWindowOpener(nullptr);
}

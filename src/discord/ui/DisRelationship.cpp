/*
 * Maps each relationship action to an icon and a translated label, and starts it through an
 * installed hook or, failing that, a placeholder window given the label.
 */
#include "discord/ui/DisRelationship.h"

#include "discord/ui/DisWindowHooks.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtCore/QCoreApplication>

namespace {

struct ActionInfo {
    int shape;
    const char* text;
};

// Indexed by the ActionType value, so rows must keep the enum's order: Block is 5 and takes the
// sixth row.
const ActionInfo Actions[] = {
    {99, QT_TRANSLATE_NOOP("Discord_Relationship_Actions", "Add Friend")},
    {168, QT_TRANSLATE_NOOP("Discord_Relationship_Actions", "Remove Friend")},
    {102, QT_TRANSLATE_NOOP("Discord_Relationship_Actions", "Accept Friend Request")},
    {226, QT_TRANSLATE_NOOP("Discord_Relationship_Actions", "Revoke Friend Request")},
    {226, QT_TRANSLATE_NOOP("Discord_Relationship_Actions", "Decline Friend Request")},
    {100, QT_TRANSLATE_NOOP("Discord_Relationship_Actions", "Block")},
    {101, QT_TRANSLATE_NOOP("Discord_Relationship_Actions", "Unblock")},
};

const ActionInfo* infoOf(DisRelationship::ActionType action)
{
    const int i = int(action);
    if (i < 0 || i >= int(sizeof(Actions) / sizeof(Actions[0])))
        return nullptr;
    return &Actions[i];
}

// Held in a function so that it is constructed at first use, even when the hook is installed
// during static initialisation.
DisRelationship::StartActionHook& startHook()
{
    static DisRelationship::StartActionHook h;
    return h;
}

} // namespace

QIcon DisRelationship::iconForAction(ActionType action)
{
    const ActionInfo* info = infoOf(action);
    return info ? MoxGuiIcons::qiconOfShape(Orvo::Type(info->shape)) : QIcon();
}

QString DisRelationship::textForAction(ActionType action)
{
    const ActionInfo* info = infoOf(action);
    // The table only marks its texts for translation; the lookup needs the same context string.
    return info ? QCoreApplication::translate("Discord_Relationship_Actions", info->text) : QString();
}

void DisRelationship::startAction(FlakeId own, FlakeId other, ActionType action, QWidget* parent)
{
    // The hook gets every value, also one outside the table; only the placeholder needs a label.
    if (startHook()) {
        startHook()(own, other, action, parent);
        return;
    }
    if (!infoOf(action))
        return;
    DisWindowHooks::openPlaceholderWindow(parent, textForAction(action));
}

void DisRelationship::setStartActionHook(StartActionHook hook)
{
    startHook() = std::move(hook);
}

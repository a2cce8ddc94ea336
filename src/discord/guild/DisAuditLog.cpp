/*
 * Maps audit-log action numbers to display texts through one constant table. Both public functions
 * go through find, so a number is accepted by sanitizeActionType exactly when actionTypeString has
 * a text for it. Adding an action takes one new row in the table.
 */
#include "discord/guild/DisAuditLog.h"

#include <QtCore/QCoreApplication>

namespace DisAuditLog {

namespace {

struct Known {
    int number;
    const char* text;
};

// QT_TRANSLATE_NOOP only marks the texts for extraction and leaves them untranslated. The numbers
// have gaps, so rows are matched by number and not by position.
const Known known[] = {
    {1, QT_TRANSLATE_NOOP("Discord_Audit_Log_Actions", "Update Server")},
    {10, QT_TRANSLATE_NOOP("Discord_Audit_Log_Actions", "Create Channel")},
    {11, QT_TRANSLATE_NOOP("Discord_Audit_Log_Actions", "Update Channel")},
    {12, QT_TRANSLATE_NOOP("Discord_Audit_Log_Actions", "Delete Channel")},
    {13, QT_TRANSLATE_NOOP("Discord_Audit_Log_Actions", "Create Channel Overwrite")},
    {14, QT_TRANSLATE_NOOP("Discord_Audit_Log_Actions", "Update Channel Overwrite")},
    {15, QT_TRANSLATE_NOOP("Discord_Audit_Log_Actions", "Delete Channel Overwrite")},
    {20, QT_TRANSLATE_NOOP("Discord_Audit_Log_Actions", "Kick Member")},
    {21, QT_TRANSLATE_NOOP("Discord_Audit_Log_Actions", "Prune Members")},
    {22, QT_TRANSLATE_NOOP("Discord_Audit_Log_Actions", "Ban Member")},
    {23, QT_TRANSLATE_NOOP("Discord_Audit_Log_Actions", "Unban Member")},
    {24, QT_TRANSLATE_NOOP("Discord_Audit_Log_Actions", "Update Member")},
    {25, QT_TRANSLATE_NOOP("Discord_Audit_Log_Actions", "Update Member Role")},
    {30, QT_TRANSLATE_NOOP("Discord_Audit_Log_Actions", "Create Role")},
    {31, QT_TRANSLATE_NOOP("Discord_Audit_Log_Actions", "Update Role")},
    {32, QT_TRANSLATE_NOOP("Discord_Audit_Log_Actions", "Delete Role")},
    {40, QT_TRANSLATE_NOOP("Discord_Audit_Log_Actions", "Create Invite")},
    {41, QT_TRANSLATE_NOOP("Discord_Audit_Log_Actions", "Update Invite")},
    {42, QT_TRANSLATE_NOOP("Discord_Audit_Log_Actions", "Delete Invite")},
    {50, QT_TRANSLATE_NOOP("Discord_Audit_Log_Actions", "Create WebHook")},
    {51, QT_TRANSLATE_NOOP("Discord_Audit_Log_Actions", "Update WebHook")},
    {52, QT_TRANSLATE_NOOP("Discord_Audit_Log_Actions", "Delete WebHook")},
    {60, QT_TRANSLATE_NOOP("Discord_Audit_Log_Actions", "Create Emoji")},
    {61, QT_TRANSLATE_NOOP("Discord_Audit_Log_Actions", "Update Emoji")},
    {62, QT_TRANSLATE_NOOP("Discord_Audit_Log_Actions", "Delete Emoji")},
    {72, QT_TRANSLATE_NOOP("Discord_Audit_Log_Actions", "Delete Message")},
};

// The returned pointer refers to the static table, so it stays valid and is not to be freed.
const Known* find(int value)
{
    for (const Known& k : known) {
        if (k.number == value)
            return &k;
    }
    return nullptr;
}

} // namespace

// On failure *out is left untouched, so the caller must test the result or preset the value.
bool sanitizeActionType(Action::Type* out, int value)
{
    if (!find(value))
        return false;
    *out = value;
    return true;
}

QString actionTypeString(int value)
{
    const Known* k = find(value);
    // Translation happens on each call, so it follows the translators installed at that moment.
    // The context must equal the one in the table, or the lookup falls back to the English text.
    // 72 gives "Delete Message"; 16 has no row and gives a null string.
    return k ? QCoreApplication::translate("Discord_Audit_Log_Actions", k->text) : QString();
}

} // namespace DisAuditLog

#pragma once

// What the Slack side needs of layers above the session, filled once at
// start-up before any session exists.

#include <QtCore/QChar>
#include <QtCore/QString>

namespace SkSessionHooks {

// The standard emoji text for a short name (empty when the name is not a
// standard emoji; mode 0 keeps hyphens as they are), and the modifier text of
// a skin tone.
using RepairColonUnicodeEmojiFn = QString (*)(const QChar* name, int length, int hyphensMode, int reserved);
using UnicodeStringForSkinToneFn = QString (*)(int tone);

// Unset, no name is a standard emoji. Null pointers unset them.
void setColonEmojiFns(RepairColonUnicodeEmojiFn repair, UnicodeStringForSkinToneFn skinTone);
RepairColonUnicodeEmojiFn repairColonUnicodeEmojiFn();
UnicodeStringForSkinToneFn unicodeStringForSkinToneFn();

} // namespace SkSessionHooks

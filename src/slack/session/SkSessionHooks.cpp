/*
 * Keeps two function pointers in atomics, so other threads can read what start-up code set; each
 * is stored separately, and its getter returns null until then.
 */
#include "slack/session/SkSessionHooks.h"

#include <atomic>

namespace {
std::atomic<SkSessionHooks::RepairColonUnicodeEmojiFn> g_repair{nullptr};
std::atomic<SkSessionHooks::UnicodeStringForSkinToneFn> g_skinTone{nullptr};
}

namespace SkSessionHooks {

void setColonEmojiFns(RepairColonUnicodeEmojiFn repair, UnicodeStringForSkinToneFn skinTone)
{
    g_repair = repair;
    g_skinTone = skinTone;
}

RepairColonUnicodeEmojiFn repairColonUnicodeEmojiFn()
{
    return g_repair;
}

UnicodeStringForSkinToneFn unicodeStringForSkinToneFn()
{
    return g_skinTone;
}

} // namespace SkSessionHooks

/*
 * Builds change sets and reads them back by type. addChange records a type bit and, while there is
 * room, an item; the filters test the bits first and then hand out a view that skips other types.
 * Views point into the set, so it must outlive them and stay unmodified.
 */
#include "discord/client/DisChange.h"

namespace DisChange {

namespace {

FilteredChangeItemsRange rangeFor(const DisChanges* set, quint32 mask)
{
    FilteredChangeItemsRange r;
    if (mask == 0 || (set->typeMask & mask) == 0)
        return r;
    r.items = set->items.constData();
    r.mask = mask;
    r.count = quint32(set->items.size());
    return r;
}

} // namespace

// Returns null once the set has overflowed, so callers must check before filling in ids. The
// pointer holds only until the next append, which may move the items.
Item* addChange(DisChanges* set, ChangeType type)
{
    // The bit is recorded even when the item is dropped, so filters still see the type.
    set->typeMask |= 1u << (quint32(type) & 31u);
    if (set->typeMask & OverflowMask)
        return nullptr;
    // Item 1024 still fits; the next call sets the overflow bit and keeps the earlier items.
    if (set->items.size() >= MaxItems) {
        set->typeMask |= OverflowMask;
        return nullptr;
    }
    set->items.append(Item());
    Item* it = &set->items.last();
    it->type = type;
    return it;
}

ItemSpan allItems(const DisChanges* set)
{
    ItemSpan s;
    s.data = set->items.constData();
    s.count = set->items.size();
    return s;
}

FilteredChangeItemsRange filteredItems(const DisChanges* set, ChangeType type)
{
    return rangeFor(set, 1u << (quint32(type) & 31u));
}

FilteredChangeItemsRange filteredItems(const DisChanges* set, const ChangeType* types, unsigned long n)
{
    quint32 mask = 0;
    for (unsigned long i = 0; i < n; ++i)
        mask |= 1u << (quint32(types[i]) & 31u);
    return rangeFor(set, mask);
}

FilteredChangeItemsRange filteredItems(const DisChanges* set, std::initializer_list<ChangeType> types)
{
    return filteredItems(set, types.begin(), types.size());
}

bool anyRelevantPropertyChangesForUserId(const DisChanges* set, FlakeId user)
{
    // Dropped items could have named this user, so the answer must be yes.
    if (set->typeMask & OverflowMask)
        return true;
    // One pass: sets are walked by many receivers.
    for (const Item& it : filteredItems(set,
             {UserChanged, PresenceChanged, GuildPositionsChanged, GuildMemberAdded, GuildMemberUpdated,
                 GuildMemberRemoved})) {
        // Member items carry the guild in id0: with id0 5 and id1 7, user 7 matches.
        const bool member = it.type == GuildMemberAdded || it.type == GuildMemberUpdated
            || it.type == GuildMemberRemoved;
        if ((member ? it.id1 : it.id0) == user)
            return true;
    }
    return false;
}

} // namespace DisChange

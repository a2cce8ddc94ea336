#pragma once

// Change sets: what one batch of Discord events or one local action changed,
// as typed items plus the user mentions of new messages.

#include "core/FlakeId.h"

#include <initializer_list>
#include <QtCore/QMetaType>
#include <QtCore/QtGlobal>
#include <QtCore/QVarLengthArray>

namespace DisChange {

enum ChangeType : quint32 {
    GuildChanged = 0,                     // id0 guild
    ChannelChanged = 1,                   // id0 channel, id1 the guild its row was just written in, or null
    MessageCreated = 2,                   // id0 message (or pending nonce), id1 channel, id2 author
    MessageChanged = 3,                   // id0 message, id1 channel, id2 author
    MessageDeleted = 4,                   // id0 message, id1 channel
    UserChanged = 5,                      // id0 user
    PresenceChanged = 6,                  // id0 user
    VoiceStateChanged = 7,                // id0 user
    GuildPositionsChanged = 8,            // id0 user
    GuildNotificationSettingsChanged = 9, // id0 user, id1 guild
    GuildMemberAdded = 10,                // id0 guild, id1 user
    GuildMemberUpdated = 11,              // id0 guild, id1 user
    GuildMemberRemoved = 12,              // id0 guild, id1 user
    BanAdded = 13,                        // id0 guild, id1 user
    BanRemoved = 14,                      // id0 guild, id1 user
    RoleCreated = 15,                     // id0 guild, id1 role
    RoleUpdated = 16,                     // id0 guild, id1 role
    RoleDeleted = 17,                     // id0 guild, id1 role
    GuildEmojisChanged = 18,              // id0 guild
    PrivateRecipientAdded = 19,           // id0 channel, id1 user
    PrivateRecipientRemoved = 20,         // id0 channel, id1 user
    RelationshipAdded = 21,               // id0 own user, id1 other user, id2 type in the low 32 bits
    RelationshipRemoved = 22,             // id0 own user, id1 other user, id2 type in the low 32 bits
};

constexpr quint32 OverflowBit = 23;
constexpr quint32 OverflowMask = 1u << OverflowBit;
// Every type bit and the overflow bit: "anything may have changed".
constexpr quint32 AllChangedMask = 0xFFFFFFu;
constexpr int MaxItems = 1024;
constexpr int InlineItems = 32;

struct Item {
    FlakeId id0;
    FlakeId id1;
    FlakeId id2;
    ChangeType type = GuildChanged;
};

struct MentionItem {
    quint64 messageId = 0;
    quint64 userId = 0;
    quint32 kind = 0; // 0 user mention
};

} // namespace DisChange

struct DisChanges {
    QVarLengthArray<DisChange::Item, DisChange::InlineItems> items;
    QVarLengthArray<DisChange::MentionItem, 1> mentions;
    quint32 typeMask = 0;

    bool overflowed() const { return (typeMask & DisChange::OverflowMask) != 0; }
};

Q_DECLARE_METATYPE(DisChanges)

namespace DisChange {

struct ItemSpan {
    const Item* data = nullptr;
    int count = 0;

    const Item* begin() const { return data; }
    const Item* end() const { return data + count; }
    int size() const { return count; }
};

struct FilteredChangeItemsRange {
    const Item* items = nullptr;
    quint32 mask = 0;
    quint32 count = 0;

    class iterator {
    public:
        iterator(const Item* cur, const Item* end, quint32 mask) : m_cur(cur), m_end(end), m_mask(mask) { skip(); }
        const Item& operator*() const { return *m_cur; }
        const Item* operator->() const { return m_cur; }
        iterator& operator++()
        {
            ++m_cur;
            skip();
            return *this;
        }
        bool operator==(const iterator& o) const { return m_cur == o.m_cur; }
        bool operator!=(const iterator& o) const { return m_cur != o.m_cur; }

    private:
        void skip()
        {
            while (m_cur != m_end && !((1u << (quint32(m_cur->type) & 31u)) & m_mask))
                ++m_cur;
        }
        const Item* m_cur;
        const Item* m_end;
        quint32 m_mask;
    };

    iterator begin() const { return iterator(items, items + count, mask); }
    iterator end() const { return iterator(items + count, items + count, mask); }
    bool empty() const { return begin() == end(); }
};

Item* addChange(DisChanges* set, ChangeType type);
ItemSpan allItems(const DisChanges* set);
FilteredChangeItemsRange filteredItems(const DisChanges* set, ChangeType type);
FilteredChangeItemsRange filteredItems(const DisChanges* set, const ChangeType* types, unsigned long n);
FilteredChangeItemsRange filteredItems(const DisChanges* set, std::initializer_list<ChangeType> types);
bool anyRelevantPropertyChangesForUserId(const DisChanges* set, FlakeId user);

} // namespace DisChange

/*
 * Exercises a bounded set of change items: adding to it, its type mask, filtered iteration and the
 * question whether a set concerns a given user. Most tests fill a local DisChanges through the add
 * helper and read the ids back with ids0, so insertion order shows in the results. The mask and
 * the item list are checked separately, because after an overflow the mask knows of types that
 * have no stored item.
 */
#include "discord/client/DisChange.h"

#include "support/TestMain.h"
#include <QtTest/QtTest>

namespace tst_dis_changes {
namespace {

using namespace DisChange;

namespace {

QList<quint64> ids0(const FilteredChangeItemsRange& r)
{
    QList<quint64> out;
    for (const Item& it : r)
        out << it.id0.id;
    return out;
}

// A failed QVERIFY returns from this helper alone, so the calling test would carry on with the
// item not added.
void add(DisChanges* set, ChangeType t, quint64 id0, quint64 id1 = FlakeId::NullValue)
{
    Item* it = addChange(set, t);
    QVERIFY(it);
    it->id0 = FlakeId(id0);
    it->id1 = FlakeId(id1);
}

} // namespace

class TestDisChanges : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void overflow()
    {
        DisChanges set;
        QCOMPARE(set.typeMask, 0u);
        for (int i = 0; i < MaxItems; ++i)
            QVERIFY(addChange(&set, MessageCreated));
        // Being full is not yet overflow. The first refused addition sets the flag.
        QVERIFY(!set.overflowed());
        QVERIFY(!addChange(&set, MessageCreated));
        QVERIFY(set.overflowed());
        QCOMPARE(set.items.size(), MaxItems);
        // Later additions are dropped but still leave their type bit for filters.
        QVERIFY(!addChange(&set, RoleDeleted));
        QCOMPARE(set.typeMask, (1u << MessageCreated) | (1u << RoleDeleted) | OverflowMask);
        // The mask has the RoleDeleted bit but no such item is stored, so the range must come out
        // empty by walking the items.
        QCOMPARE(ids0(filteredItems(&set, RoleDeleted)).size(), 0);
        QCOMPARE(ids0(filteredItems(&set, MessageCreated)).size(), MaxItems);
        // The stored items are message creations, which concern no user here. The answer is yes
        // because dropped items might have.
        QVERIFY(anyRelevantPropertyChangesForUserId(&set, FlakeId(1)));
    }

    void itemsStayInlineUpToThirtyTwo()
    {
        DisChanges set;
        const char* inside = reinterpret_cast<const char*>(&set);
        for (int i = 0; i < InlineItems; ++i)
            add(&set, ChannelChanged, quint64(i));
        const char* data = reinterpret_cast<const char*>(set.items.constData());
        // Storage counts as inline when the data pointer falls within the bytes of the set object
        // itself.
        QVERIFY(data >= inside && data < inside + sizeof set);
        // The 33rd item exceeds the inline room, so the data must move outside the object with the
        // earlier items intact.
        add(&set, ChannelChanged, 32);
        data = reinterpret_cast<const char*>(set.items.constData());
        QVERIFY(data < inside || data >= inside + sizeof set);
        QCOMPARE(allItems(&set).size(), 33);
        QCOMPARE(allItems(&set).begin()[32].id0.id, 32ull);
        const DisChanges copy = set;
        QCOMPARE(copy.items.size(), 33);
        QCOMPARE(copy.items.at(5).id0.id, 5ull);
    }

    void filtering()
    {
        DisChanges set;
        add(&set, GuildChanged, 1);
        add(&set, ChannelChanged, 2);
        add(&set, GuildChanged, 3);
        add(&set, MessageDeleted, 4);
        add(&set, ChannelChanged, 5);

        QCOMPARE(ids0(filteredItems(&set, GuildChanged)), (QList<quint64>{1, 3}));
        QCOMPARE(ids0(filteredItems(&set, {ChannelChanged, MessageDeleted})), (QList<quint64>{2, 4, 5}));
        const ChangeType both[] = {GuildChanged, ChannelChanged};
        QCOMPARE(ids0(filteredItems(&set, both, 2)), (QList<quint64>{1, 2, 3, 5}));
        QVERIFY(filteredItems(&set, VoiceStateChanged).empty());
        QCOMPARE(filteredItems(&set, VoiceStateChanged).count, 0u);
        // An empty type list selects nothing. It does not mean "no filter".
        QVERIFY(filteredItems(&set, std::initializer_list<ChangeType>{}).empty());
        QVERIFY(filteredItems(&set, both, 0).empty());

        // A type at the end of the set only.
        add(&set, UserChanged, 6);
        // The iterator has to step over five other items before its first match.
        QCOMPARE(ids0(filteredItems(&set, UserChanged)), (QList<quint64>{6}));
    }

    void allChangedSet()
    {
        DisChanges set;
        // With the mask assigned directly and no items added, the checks below show that the
        // overflow state lives in the mask, not in the item count.
        set.typeMask = AllChangedMask;
        QVERIFY(set.overflowed());
        QVERIFY(anyRelevantPropertyChangesForUserId(&set, FlakeId(42)));
        QVERIFY(filteredItems(&set, GuildChanged).empty());
        QVERIFY(!addChange(&set, GuildChanged));
    }

    // User, presence and guild position changes match on id0, the three member changes on id1. The
    // false rows put the user's id where that type must not look, such as a guild whose id equals
    // 77.
    void relevantForUser_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<quint64>("id0");
        QTest::addColumn<quint64>("id1");
        QTest::addColumn<bool>("relevant");
        const quint64 me = 77, other = 5;
        QTest::newRow("user changed") << int(UserChanged) << me << other << true;
        QTest::newRow("presence of other") << int(PresenceChanged) << other << me << false;
        QTest::newRow("presence") << int(PresenceChanged) << me << other << true;
        QTest::newRow("guild positions") << int(GuildPositionsChanged) << me << other << true;
        QTest::newRow("member updated") << int(GuildMemberUpdated) << other << me << true;
        QTest::newRow("member added") << int(GuildMemberAdded) << other << me << true;
        QTest::newRow("member removed") << int(GuildMemberRemoved) << other << me << true;
        QTest::newRow("member of guild with same id") << int(GuildMemberUpdated) << me << other << false;
        QTest::newRow("message authored") << int(MessageCreated) << other << other << false;
        QTest::newRow("voice state") << int(VoiceStateChanged) << me << other << false;
        QTest::newRow("ban added") << int(BanAdded) << other << me << false;
    }
    void relevantForUser()
    {
        QFETCH(int, type);
        QFETCH(quint64, id0);
        QFETCH(quint64, id1);
        QFETCH(bool, relevant);
        DisChanges set;
        // An unrelated type carrying 77 in both ids comes first, so the search must check types
        // and go on to the second item.
        add(&set, ChannelChanged, 77, 77);
        Item* it = addChange(&set, ChangeType(type));
        it->id0 = FlakeId(id0);
        it->id1 = FlakeId(id1);
        // A match on id2 would turn the false rows true.
        it->id2 = FlakeId(77);
        QCOMPARE(anyRelevantPropertyChangesForUserId(&set, FlakeId(77)), relevant);
    }
};

MOX_TEST_APPLESS_MAIN(TestDisChanges)

} // namespace
} // namespace tst_dis_changes

#include "tst_dis_changes.moc"

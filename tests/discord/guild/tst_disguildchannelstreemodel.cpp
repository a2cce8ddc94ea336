// The channel tree of the fixture server: its order, how it follows the
// store without a reset, the drop rules, and the requests a drop or a rename
// sends.

#include "support/AllocCounter.h"
#include "support/DisGuildFixture.h"

#include "discord/client/DisCache.h"
#include "discord/client/DisClient.h"
#include "discord/guild/DisGuildChannelsTreeModel.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QMimeData>
#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QtTest>
#include <QtWidgets/QLineEdit>

#include "support/TestMain.h"
#include <algorithm>
#include <memory>

namespace tst_disguildchannelstreemodel {
namespace {

using F = DisGuildFixture;
using namespace DisGuildChannelsTreeModelImpl;

namespace {

// Channel positions of guild 7000 are sent to this one path, whichever channels moved, so a test
// can count the drops that sent something.
const QByteArray PositionsPath = "/api/v6/guilds/7000/channels";

// "#off-topic afk Info(#rules stage) Chat(#general lounge)"
QString treeText(const QAbstractItemModel& m, const QModelIndex& parent = QModelIndex())
{
    // Recurses into rows that have children. A category without channels prints as its bare name,
    // without brackets.
    QStringList out;
    for (int r = 0; r < m.rowCount(parent); ++r) {
        const QModelIndex i = m.index(r, 0, parent);
        QString text = i.data().toString();
        if (m.rowCount(i) > 0)
            text += QLatin1Char('(') + treeText(m, i) + QLatin1Char(')');
        out << text;
    }
    return out.join(QLatin1Char(' '));
}

// "7221:1 7231:2@7202", by channel id; "@" only where the parent changes.
QString modsText(QVector<DisGuildChannelPositionModification> mods)
{
    // The list is taken by value and sorted here, so the expected texts do not depend on the order
    // in which the model lists its modifications.
    std::sort(mods.begin(), mods.end(), [](const auto& a, const auto& b) { return a.channelId < b.channelId; });
    QStringList out;
    for (const auto& m : mods) {
        QString text = QStringLiteral("%1:%2").arg(m.channelId.value()).arg(m.position);
        // A null parent together with changeParent means a move to the top level, written "@top".
        // Without changeParent the parent is left out, whatever parentId holds.
        if (m.changeParent)
            text += QLatin1Char('@') + (m.parentId.isNull() ? QStringLiteral("top") : m.parentId.toString());
        out << text;
    }
    return out.join(QLatin1Char(' '));
}

// The same for a sent PATCH body.
QString bodyText(const QByteArray& body)
{
    // Reads the JSON back into the model's own struct, so that a sent body and the result of
    // dropModifications() are compared in the same notation. A body that is no array gives an
    // empty text.
    QVector<DisGuildChannelPositionModification> mods;
    for (const QJsonValue& v : QJsonDocument::fromJson(body).array()) {
        const QJsonObject o = v.toObject();
        DisGuildChannelPositionModification m;
        m.channelId = FlakeId::fromJson(o.value(QLatin1String("id")));
        m.position = o.value(QLatin1String("position")).toInt();
        // The presence of the key is what counts: a "parent_id" of null moves a channel to the
        // top, a missing one leaves its parent alone.
        m.changeParent = o.contains(QLatin1String("parent_id"));
        m.parentId = FlakeId::fromJson(o.value(QLatin1String("parent_id")));
        mods.append(m);
    }
    return modsText(mods);
}

// mimeData() hands over a new object that the caller has to delete, hence the unique_ptr. Ids
// without a row go in as invalid indexes.
std::unique_ptr<QMimeData> dragOf(const DisGuildChannelsTreeModel& m, const QVector<FlakeId>& ids)
{
    QModelIndexList indexes;
    for (FlakeId id : ids)
        indexes << m.indexOfChannel(id);
    return std::unique_ptr<QMimeData>(m.mimeData(indexes));
}

} // namespace

// The tests use the model without a view: they write the store, emit the change and compare the
// whole tree as text, or they drop drag data on it and read the requests that follow. A
// QAbstractItemModelTester watches the main model in each test that builds one, so a wrong insert,
// move or remove signal fails the test even where the final tree is right.
class TestDisGuildChannelsTreeModel : public QObject {
    Q_OBJECT
private:
    // Declared in order of dependence. Model and tester come after the fixture, so they are
    // destroyed before it.
    std::unique_ptr<DisGuildFixture> f;
    std::unique_ptr<DisGuildChannelsTreeModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;

    // The tester is attached while the model is still empty, so it also sees the rows that
    // setGuildId() brings in.
    void open(FlakeId own, FlakeId guild = F::Guild)
    {
        model = std::make_unique<DisGuildChannelsTreeModel>(nullptr);
        tester = std::make_unique<QAbstractItemModelTester>(model.get(),
            QAbstractItemModelTester::FailureReportingMode::QtTest);
        model->setOwnUserId(own);
        model->setGuildId(guild);
    }

    // Only announces the change, so the store has to be written first. The change names no guild.
    void changed(FlakeId channel) { f->emitChanges(DisChangeBuilder().add(DisChange::ChannelChanged, channel)); }

private Q_SLOTS:
    void initTestCase()
    {
        // QSignalSpy can record the argument of expandableIndicesAdded only if its type is
        // registered with the meta-type system.
        qRegisterMetaType<QVector<QModelIndex>>();
        MoxGuiIcons::initGlobalData();
    }
    void cleanupTestCase() { MoxGuiIcons::deinitGlobalData(); }

    void init()
    {
        f = std::make_unique<DisGuildFixture>();
        QVERIFY(f->start());
    }

    void cleanup()
    {
        // The tester goes before the model it watches, and the fixture goes last.
        tester.reset();
        model.reset();
        f.reset();
    }

    // Follows one model through a move, an insertion, removals and changes of guild, and counts
    // resets over the whole run. A view loses its selection and expanded rows on a reset, so the
    // count must stay at zero. The model is built here and not by open(), because the spies have
    // to be in place before the first rows arrive.
    void followsTheStoreWithoutReset()
    {
        model = std::make_unique<DisGuildChannelsTreeModel>(nullptr);
        tester = std::make_unique<QAbstractItemModelTester>(model.get(),
            QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy resets(model.get(), &QAbstractItemModel::modelReset);
        QSignalSpy expandable(model.get(), &DisGuildChannelsTreeModel::expandableIndicesAdded);
        model->setOwnUserId(F::Mod);
        // A user alone brings no rows; the guild does.
        QCOMPARE(model->rowCount(), 0);
        model->setGuildId(F::Guild);

        // Loose text, loose voice, then categories; text before voice inside.
        QCOMPARE(treeText(*model), QStringLiteral("#off-topic afk Info(#rules stage) Chat(#general lounge)"));
        // Both categories come in one signal, so a view can expand them in one go.
        QCOMPARE(expandable.size(), 1);
        QCOMPARE(expandable[0][0].value<QVector<QModelIndex>>(),
            QVector<QModelIndex>({model->indexOfChannel(F::InfoCategory), model->indexOfChannel(F::ChatCategory)}));
        QCOMPARE(model->parentOfChannel(F::GeneralText), F::ChatCategory);
        QCOMPARE(model->parentOfChannel(F::LooseText), FlakeId());
        QCOMPARE(model->channelOfIndex(model->index(1, 0)), F::LooseVoice);

        const QModelIndex general = model->indexOfChannel(F::GeneralText);
        // The "#" belongs to the display text only. The edit role has the bare name, so an editor
        // does not start with the sign in it.
        QCOMPARE(general.data(Qt::DisplayRole).toString(), QStringLiteral("#general"));
        QCOMPARE(general.data(Qt::EditRole).toString(), QStringLiteral("general"));
        QVERIFY(!general.data(Qt::ToolTipRole).isValid());
        const struct {
            FlakeId id;
            Orvo::Type shape;
        } icons[] = {{F::GeneralText, 70}, {F::LoungeVoice, 162}, {F::ChatCategory, 73}};
        for (const auto& icon : icons) {
            // QIcon has no comparison operator, so the icons are drawn at the same size and
            // compared as images.
            const QIcon shown = model->indexOfChannel(icon.id).data(Qt::DecorationRole).value<QIcon>();
            QCOMPARE(shown.pixmap(16).toImage(), MoxGuiIcons::qiconOfShape(icon.shape).pixmap(16).toImage());
        }

        // The server moves #general into "Info": its row moves, kept.
        const QPersistentModelIndex kept(general);
        QSignalSpy moves(model.get(), &QAbstractItemModel::rowsMoved);
        f->store->exec("update guild_channel set parent_id = 7201, position = 1 where id = 7221");
        // At position 1 #general sorts behind #rules at 0, and it comes before "stage", also at 1,
        // because text precedes voice. The step must arrive as a single rowsMoved: a removal
        // followed by an insertion would give the same tree but invalidate the persistent index.
        changed(F::GeneralText);
        QCOMPARE(treeText(*model), QStringLiteral("#off-topic afk Info(#rules #general stage) Chat(lounge)"));
        QCOMPARE(moves.size(), 1);
        QVERIFY(kept.isValid());
        QCOMPARE(model->channelOfIndex(kept), F::GeneralText);
        QCOMPARE(model->parentOfChannel(F::GeneralText), F::InfoCategory);

        // A new category with a channel, announced for expanding.
        f->store->addGuildCategory(F::Guild, FlakeId(7203), QStringLiteral("Games"), 2);
        // Category and channel are both in the store before the one change that names only the
        // category, and the channel has to appear with it.
        f->store->addGuildTextChannel(F::Guild, FlakeId(7241), QStringLiteral("quiz"), 0, FlakeId(7203));
        expandable.clear();
        changed(FlakeId(7203));
        QCOMPARE(treeText(*model),
            QStringLiteral("#off-topic afk Info(#rules #general stage) Chat(lounge) Games(#quiz)"));
        QCOMPARE(expandable.size(), 1);
        // Only the new category is announced. Info and Chat are not listed again, so a category
        // the user has collapsed would not be opened by this.
        QCOMPARE(expandable[0][0].value<QVector<QModelIndex>>(),
            QVector<QModelIndex>({model->indexOfChannel(FlakeId(7203))}));

        // Deleted in the store: the row goes; so does a category with its channel.
        f->store->exec("update guild_channel set deleted = 1 where id = 7211");
        f->store->exec("update guild_channel_category set deleted = 1 where id = 7203");
        // The change names #rules alone, yet Games goes too, since the model goes by what the
        // store now holds. "quiz" disappears with its category although its own row is not marked
        // as deleted.
        changed(F::RulesText);
        QCOMPARE(treeText(*model), QStringLiteral("#off-topic afk Info(#general stage) Chat(lounge)"));
        QVERIFY(!model->indexOfChannel(F::RulesText).isValid());
        QVERIFY(!model->indexOfChannel(FlakeId(7241)).isValid());

        // Changes of other guilds and an overflow that changes nothing.
        f->store->exec("update guild_channel set position = 5 where id = 7231");
        f->emitChanges(DisChangeBuilder().add(DisChange::GuildChanged, FlakeId(7999)));
        // #off-topic is the only loose text channel, so its new position of 5 moves nothing even
        // if the guild is read again. The persistent index shows that the rows were kept.
        f->emitChanges(DisChangeBuilder().overflow());
        QCOMPARE(treeText(*model), QStringLiteral("#off-topic afk Info(#general stage) Chat(lounge)"));
        QVERIFY(kept.isValid());

        // Another guild keeps no row of this one.
        F::writeFlatGuild(*f->store);
        // Switching guilds takes the old rows out and puts the new ones in without a reset, which
        // is why the persistent index turns invalid here.
        model->setGuildId(F::FlatGuild);
        QCOMPARE(treeText(*model), QStringLiteral("#t1 #t2 #t3 #t4"));
        QVERIFY(!kept.isValid());
        // A null guild empties the model, again without a reset.
        model->setGuildId(FlakeId());
        QCOMPARE(model->rowCount(), 0);
        QCOMPARE(resets.size(), 0);
    }

    void channelsLandOnTheirGuildsPage()
    {
        // Each page asks for the guild of channels it does not show; those
        // answers must follow a move, a deletion and a late creation.
        using namespace DisChange;
        F::writeFlatGuild(*f->store);
        open(F::Mod);
        // A second model on the other guild. It has no tester; the expected texts alone check it.
        DisGuildChannelsTreeModel flat(nullptr);
        flat.setOwnUserId(F::Mod);
        flat.setGuildId(F::FlatGuild);
        const FlakeId quiz(7242);
        // The first set makes both models deal with channels they do not show. "quiz" is not in
        // the store yet and its change carries no guild, so the answer at this point is that it
        // has none.
        f->emitChanges(DisChangeBuilder()
                           .add(ChannelChanged, F::LooseText, F::Guild)
                           .add(ChannelChanged, F::FlatText[0], F::FlatGuild)
                           .add(ChannelChanged, quiz));
        QCOMPARE(treeText(*model), QStringLiteral("#off-topic afk Info(#rules stage) Chat(#general lounge)"));
        QCOMPARE(treeText(flat), QStringLiteral("#t1 #t2 #t3 #t4"));

        // One set each: a page reloading for its own channel would hide a
        // stale answer about another.
        f->store->exec("update guild_channel set guild_id = 7700 where id = 7231");
        // The change names only the new guild, and still the old page has to drop its row. On the
        // flat page #off-topic comes last because it keeps position 2 while the others are stored
        // at 0.
        f->emitChanges(DisChangeBuilder().add(ChannelChanged, F::LooseText, F::FlatGuild));
        QCOMPARE(treeText(*model), QStringLiteral("afk Info(#rules stage) Chat(#general lounge)"));
        QCOMPARE(treeText(flat), QStringLiteral("#t1 #t2 #t3 #t4 #off-topic"));

        // Here the row is removed outright and not just marked. The change carries no guild and
        // the store can no longer tell, but the page that showed the channel must still drop it.
        f->store->exec("delete from guild_channel where id = 7711");
        f->emitChanges(DisChangeBuilder().add(ChannelChanged, F::FlatText[0]));
        QCOMPARE(treeText(flat), QStringLiteral("#t2 #t3 #t4 #off-topic"));
        QCOMPARE(DisCache::guildIdOfChannel(F::FlatText[0]), FlakeId());

        f->store->addGuildTextChannel(F::Guild, quiz, QStringLiteral("quiz"), 1);
        // The earlier answer that this channel has no guild must not be kept. Its row now belongs
        // on the first page and not on the flat one.
        f->emitChanges(DisChangeBuilder().add(ChannelChanged, quiz, F::Guild));
        QCOMPARE(treeText(*model), QStringLiteral("#quiz afk Info(#rules stage) Chat(#general lounge)"));
        QCOMPARE(treeText(flat), QStringLiteral("#t2 #t3 #t4 #off-topic"));
    }

    // Columns: the dragged channels, the parent and row of the drop as Qt passes them, and the
    // expected modifications in the notation of modsText(). Row -1 means a drop onto the parent
    // itself. "refused" stands for a drop that is not accepted; an empty text is an accepted drop
    // with nothing to send.
    void dropRules_data()
    {
        QTest::addColumn<QVector<FlakeId>>("dragged");
        QTest::addColumn<FlakeId>("parent");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("sent");

        // Top: off-topic, afk, Info, Chat. Info: rules, stage. Chat: general,
        // lounge. Stored text positions: rules 0, general 0, off-topic 2;
        // voice: stage 1, lounge 1, afk 3; categories 0 and 1.
        const QString refused = QStringLiteral("refused");
        // The null id has no row, so indexOfChannel() gives the invalid index, which is the root.
        const FlakeId top;
        QTest::newRow("category with a channel")
            << QVector<FlakeId>{F::InfoCategory, F::GeneralText} << top << 1 << refused;
        QTest::newRow("row -1 on the root") << QVector<FlakeId>{F::GeneralText} << top << -1 << refused;
        // Row 3 lies between Info and Chat, where only a category may go.
        QTest::newRow("voice after a category") << QVector<FlakeId>{F::LooseVoice} << top << 3 << refused;
        QTest::newRow("voice before a text channel")
            << QVector<FlakeId>{F::LoungeVoice} << F::InfoCategory << 0 << refused;
        // Row 2 of Info is behind "stage", while text channels have to stay in front of voice.
        QTest::newRow("text after voice") << QVector<FlakeId>{F::GeneralText} << F::InfoCategory << 2 << refused;
        QTest::newRow("text after a category") << QVector<FlakeId>{F::GeneralText} << top << 3 << refused;
        QTest::newRow("category before a channel") << QVector<FlakeId>{F::ChatCategory} << top << 1 << refused;
        QTest::newRow("category into a category")
            << QVector<FlakeId>{F::ChatCategory} << F::InfoCategory << 0 << refused;
        QTest::newRow("category onto a category")
            << QVector<FlakeId>{F::ChatCategory} << F::InfoCategory << -1 << refused;
        QTest::newRow("onto a channel") << QVector<FlakeId>{F::LooseText} << F::GeneralText << -1 << refused;
        QTest::newRow("text and voice between top-level rows")
            << QVector<FlakeId>{F::GeneralText, F::LoungeVoice} << top << 1 << refused;
        // Each kind after the category's own of that kind.
        QTest::newRow("text and voice onto a category") << QVector<FlakeId>{F::LoungeVoice,
            F::GeneralText} << F::InfoCategory << -1 << "7211:1 7221:2@7201 7222:2@7201 7231:0 7232:0";
        // Text channels are numbered through the whole guild in tree order: #rules 0, #general 1,
        // #off-topic 2. #rules keeps its stored 0 and is left out. #off-topic is stored at 2
        // already but is sent for its new parent.
        QTest::newRow("text onto a category")
            << QVector<FlakeId>{F::LooseText} << F::ChatCategory << -1 << "7221:1 7231:2@7202";
        // Appended after "lounge", not put before it.
        QTest::newRow("row past the end of Chat")
            << QVector<FlakeId>{F::LooseVoice} << F::ChatCategory << 9 << "7212:0 7232:2@7202";
        // Moving a category renumbers the channels too. With Chat in front of Info the text order
        // is #off-topic 0, #general 1, #rules 2, and the voice order is afk 0, lounge 1, stage 2.
        // Lounge is stored at 1 and is therefore the one entry missing.
        QTest::newRow("category to the end")
            << QVector<FlakeId>{F::InfoCategory} << top << 4 << "7201:1 7202:0 7211:2 7212:2 7221:1 7231:0 7232:0";
        // The stored numbers do not match a fresh count even now, with #off-topic at 2 although it
        // comes first. A drop that keeps the order still sends nothing.
        QTest::newRow("in place") << QVector<FlakeId>{F::GeneralText} << F::ChatCategory << 0 << QString();
        // No row belongs to id 9, so there is nothing to move; the drop counts as accepted.
        QTest::newRow("unknown ids only") << QVector<FlakeId>{FlakeId(9)} << top << 0 << QString();
    }
    // canDropMimeData() and dropMimeData() have to agree on each row, or a view would offer a drop
    // that then fails. The modifications are compared only for accepted drops.
    void dropRules()
    {
        QFETCH(QVector<FlakeId>, dragged);
        QFETCH(FlakeId, parent);
        QFETCH(int, row);
        QFETCH(QString, sent);
        open(F::Mod);
        QModelIndexList indexes;
        for (FlakeId id : dragged)
            indexes << model->indexOfChannel(id);
        std::unique_ptr<QMimeData> data(model->mimeData(indexes));
        QVERIFY(data->hasFormat(QStringLiteral("application/x-channelidlist")));
        const QModelIndex parentIndex = model->indexOfChannel(parent);
        const bool accepted = sent != QLatin1String("refused");
        QCOMPARE(model->canDropMimeData(data.get(), Qt::MoveAction, row, 0, parentIndex), accepted);
        QCOMPARE(model->dropMimeData(data.get(), Qt::MoveAction, row, 0, parentIndex), accepted);
        if (accepted)
            QCOMPARE(modsText(model->dropModifications(data.get(), row, parentIndex)), sent);
        // The model never moves its own rows.
        QCOMPARE(treeText(*model), QStringLiteral("#off-topic afk Info(#rules stage) Chat(#general lounge)"));
    }

    // Checks the requests themselves: what is sent, to which guild, and that a drop without effect
    // sends none.
    void dropsSendWhatTheStoreLacks()
    {
        QVERIFY(f->signInAs(F::Mod));
        F::writeFlatGuild(*f->store);
        open(F::Mod);

        // In place: nothing sent, still accepted.
        auto data = dragOf(*model, {F::GeneralText});
        // Row 1 is the gap right behind #general, which is at row 0, so this is its own place as
        // well.
        QVERIFY(model->dropMimeData(data.get(), Qt::MoveAction, 1, 0, model->indexOfChannel(F::ChatCategory)));

        // #off-topic after #rules: its parent and the text numbers that change.
        data = dragOf(*model, {F::LooseText});
        QVERIFY(model->dropMimeData(data.get(), Qt::MoveAction, 1, 0, model->indexOfChannel(F::InfoCategory)));
        QTRY_COMPARE(f->http().requests("PATCH", PositionsPath).size(), 1);
        // New text order: #rules 0, #off-topic 1, #general 2. #rules already has 0 and stays out.
        // The voice channels are not renumbered, because none of them moved.
        QCOMPARE(bodyText(f->http().requests("PATCH", PositionsPath)[0].body), QStringLiteral("7221:2 7231:1@7201"));

        // Four channels stored at 0: every one after the moved one is sent.
        model->setGuildId(F::FlatGuild);
        QCOMPARE(treeText(*model), QStringLiteral("#t1 #t2 #t3 #t4"));
        data = dragOf(*model, {F::FlatText[1]});
        // Rows are counted with the dragged one still in place, so row 3 is the gap before #t4.
        // The order becomes #t1, #t3, #t2, #t4, numbered 0 to 3, and only #t1 keeps its stored 0.
        QVERIFY(model->dropMimeData(data.get(), Qt::MoveAction, 3, 0, QModelIndex()));
        const QByteArray flatPath = "/api/v6/guilds/7700/channels";
        QTRY_COMPARE(f->http().requests("PATCH", flatPath).size(), 1);
        QCOMPARE(bodyText(f->http().requests("PATCH", flatPath)[0].body), QStringLiteral("7712:2 7713:1 7714:3"));
        QVERIFY(f->syncRequests(F::Mod));
        // Still one request for the first guild: neither the drop in place nor the one in the flat
        // guild added another.
        QCOMPARE(f->http().requests("PATCH", PositionsPath).size(), 1);
    }

    // setData() returns true once the rename is on its way, but the row keeps the old name until
    // the store has the new one.
    void renameSendsAndWaitsForTheEcho()
    {
        QVERIFY(f->signInAs(F::Mod));
        open(F::Mod);
        const QModelIndex general = model->indexOfChannel(F::GeneralText);
        QVERIFY(model->flags(general) & Qt::ItemIsEditable);
        // An empty name is turned down, and so is a write to a role other than EditRole.
        QVERIFY(!model->setData(general, QString(), Qt::EditRole));
        QVERIFY(!model->setData(general, QStringLiteral("x"), Qt::DisplayRole));
        QVERIFY(model->setData(general, QStringLiteral("new-name"), Qt::EditRole));
        QTRY_COMPARE(f->http().requests("PATCH", "/api/v6/channels/7221").size(), 1);
        QCOMPARE(QJsonDocument::fromJson(f->http().requests("PATCH", "/api/v6/channels/7221")[0].body).object(),
            QJsonObject({{"name", "new-name"}}));
        QCOMPARE(general.data().toString(), QStringLiteral("#general"));

        QSignalSpy changedRows(model.get(), &QAbstractItemModel::dataChanged);
        f->store->exec("update guild_channel set name = 'new-name' where id = 7221");
        changed(F::GeneralText);
        QCOMPARE(general.data().toString(), QStringLiteral("#new-name"));
        // The echo of a rename touches one row and must not repaint the others.
        QCOMPARE(changedRows.size(), 1);
        QCOMPARE(changedRows[0][0].toModelIndex(), general);
    }

    // Text channels have a name validator of their own; voice channels and categories share the
    // generic one.
    void delegateUsesTheKindsNameRules()
    {
        open(F::Mod);
        DisGuildChannelsItemDelegate delegate;
        QWidget host;
        const struct {
            FlakeId id;
            const char* validator;
            const char* text;
        } rows[] = {{F::GeneralText, "DisGuildTextChanNameValidator", "general"},
            {F::LoungeVoice, "DisGuildGenericChanNameValidator", "lounge"},
            {F::ChatCategory, "DisGuildGenericChanNameValidator", "Chat"}};
        for (const auto& row : rows) {
            const QModelIndex i = model->indexOfChannel(row.id);
            // The caller owns the editor. It is released at the end of each round, before the host
            // widget that is its parent.
            std::unique_ptr<QWidget> editor(delegate.createEditor(&host, QStyleOptionViewItem(), i));
            auto* edit = qobject_cast<QLineEdit*>(editor.get());
            QVERIFY(edit);
            // For C strings QCOMPARE compares the characters, not the pointers.
            QCOMPARE(edit->validator()->metaObject()->className(), row.validator);
            delegate.setEditorData(edit, i);
            QCOMPARE(edit->text(), QString::fromLatin1(row.text));
            QStyleOptionViewItem option;
            // An uncommon rectangle, so the editor's initial geometry cannot match it by chance.
            option.rect = QRect(3, 4, 50, 20);
            delegate.updateEditorGeometry(edit, option, i);
            QCOMPARE(edit->geometry(), option.rect);
        }
    }

    // Compares the exact flags with and without the right to manage channels, then takes the right
    // away while the model is open.
    void rightsDecideDragAndDrop()
    {
        open(F::Member);
        const QModelIndex general = model->indexOfChannel(F::GeneralText);
        const QModelIndex chat = model->indexOfChannel(F::ChatCategory);
        QCOMPARE(model->flags(general), Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren);
        QCOMPARE(model->flags(chat), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        QCOMPARE(model->flags(QModelIndex()), Qt::NoItemFlags);
        auto data = dragOf(*model, {F::LooseText});
        // Drag data can be made without the right, so the drop has to check it again, in both
        // functions.
        QVERIFY(!model->canDropMimeData(data.get(), Qt::MoveAction, -1, 0, chat));
        QVERIFY(!model->dropMimeData(data.get(), Qt::MoveAction, -1, 0, chat));

        open(F::Mod);
        QCOMPARE(model->flags(model->indexOfChannel(F::ChatCategory)),
            Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled | Qt::ItemIsEditable
                | Qt::ItemIsDropEnabled);
        // The root accepts drops too, since that is where channels and categories land between
        // top-level rows.
        QCOMPARE(model->flags(QModelIndex()), Qt::ItemIsDropEnabled);

        // A role change takes the right away: every row repaints, drags stop.
        QSignalSpy changedRows(model.get(), &QAbstractItemModel::dataChanged);
        // 6 is 4 + 2 and leaves out bit 16, so the role no longer lets its members manage
        // channels.
        f->store->exec("update role set permissions = 6 where id = 7102");
        f->emitChanges(DisChangeBuilder().add(DisChange::RoleUpdated, F::Guild, F::ModRole));
        QStringList ranges;
        for (const QList<QVariant>& args : qAsConst(changedRows)) {
            ranges << args[0].toModelIndex().data().toString() + QLatin1Char('-')
                    + args[1].toModelIndex().data().toString();
        }
        // dataChanged can only span rows with the same parent, so repainting the tree takes three
        // signals: the top level, Info and Chat.
        QCOMPARE(ranges, QStringList({"#off-topic-Chat", "#rules-stage", "#general-lounge"}));
        QCOMPARE(model->flags(model->indexOfChannel(F::GeneralText)),
            Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren);
        QCOMPARE(model->flags(QModelIndex()), Qt::NoItemFlags);
    }

    // The id list arrives as bytes in drag data. The reader has to check the announced count
    // against the bytes present before it reserves memory for it.
    void idListCountIsNotTrusted()
    {
        const QVector<FlakeId> ids{F::GeneralText, F::LooseText};
        QVector<FlakeId> read;
        QVERIFY(readChannelIdList(writeChannelIdList(ids), &read));
        QCOMPARE(read, ids);
        // The same bytes as QDataStream writes them.
        QByteArray streamed;
        {
            QDataStream out(&streamed, QIODevice::WriteOnly);
            out << ids;
        }
        QCOMPARE(writeChannelIdList(ids), streamed);

        // 40 ids announced as 2^31.
        QByteArray lying = writeChannelIdList(QVector<FlakeId>(40, F::GeneralText));
        // The count is stored first, as four bytes with the highest in front. 40 is 00 00 00 28,
        // and with 0x80 in the first byte it reads as 0x80000028, which is 2^31 + 40.
        lying[0] = char(0x80);
        // Without a working counter the zero below would prove nothing.
        QVERIFY(AllocCounter::available());
        AllocCounter::start();
        const bool readLying = readChannelIdList(lying, &read);
        // Not one allocation: the list is refused before memory is taken, even for the 40 ids that
        // are really there.
        QCOMPARE(AllocCounter::stop(), int64_t(0));
        QVERIFY(!readLying);
        // The two ids from the first read are gone, so a failed read leaves an empty list and not
        // an old one.
        QVERIFY(read.isEmpty());
        // One byte short in the last id, then two bytes that cannot even hold the count. The
        // second array needs its explicit length because it consists of zero bytes.
        QVERIFY(!readChannelIdList(streamed.left(streamed.size() - 1), &read));
        QVERIFY(!readChannelIdList(QByteArray("\0\0", 2), &read));

        open(F::Mod);
        QMimeData data;
        data.setData(QStringLiteral("application/x-channelidlist"), lying);
        const QModelIndex chat = model->indexOfChannel(F::ChatCategory);
        // The same bytes through the model, on a category that this user may drop on. The refusal
        // therefore comes from the data and not from a missing right.
        QVERIFY(!model->canDropMimeData(&data, Qt::MoveAction, 0, 0, chat));
        QVERIFY(!model->dropMimeData(&data, Qt::MoveAction, 0, 0, chat));
    }
};

MOX_TEST_MAIN(TestDisGuildChannelsTreeModel)

} // namespace
} // namespace tst_disguildchannelstreemodel

#include "tst_disguildchannelstreemodel.moc"

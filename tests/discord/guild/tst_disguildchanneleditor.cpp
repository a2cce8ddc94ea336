// The channel "Properties" editor on the fixture server: the NSFW prefix
// rule, what each kind lets the user edit, following the server without
// losing the user's edits, reverting, and the topic limit.

#include "support/DisGuildFixture.h"

#include "discord/client/DisClient.h"
#include "discord/guild/DisGuildChannelEditor.h"

#include <QtTest/qtest_gui.h>
#include <QtTest/QtTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>

#include "support/TestMain.h"
#include <memory>

namespace tst_disguildchanneleditor {
namespace {

using F = DisGuildFixture;
using DisChannelEdit::Params;

// A test opens an editor on a channel, works its child widgets as a user would, then compares what
// they show with what modifications() reports. Tests that alter the channel under an open editor
// write the store row first and emit the change second, so the new values are there when the
// editor reacts.
class TestDisGuildChannelEditor : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<DisGuildFixture> f;
    // Null until a test calls open(), so the lookup helpers below must not run before that.
    std::unique_ptr<DisGuildChannelEditor> editor;

    // Lookup is by widget type alone, so these three helpers rely on the editor holding one widget
    // of each type; a second line edit could be returned instead of the name.
    QLineEdit* nameEdit() const { return editor->findChild<QLineEdit*>(); }
    QPlainTextEdit* topicEdit() const { return editor->findChild<QPlainTextEdit*>(); }
    QCheckBox* nsfwBox() const { return editor->findChild<QCheckBox*>(); }
    // Picks the counter out of the labels by its suffix. With no match it returns an empty string,
    // so the comparison fails cleanly.
    QString lengthText() const
    {
        for (QLabel* l : editor->findChildren<QLabel*>()) {
            if (l->text().endsWith(QLatin1String(" / 1024")))
                return l->text();
        }
        return QString();
    }

    void open(FlakeId channel)
    {
        editor = std::make_unique<DisGuildChannelEditor>(nullptr);
        editor->setChannelId(channel);
        editor->show();
    }

    // Replaces the name as the user would type it.
    void typeName(const QString& text)
    {
        // Key events emit textEdited, which setText() does not. The name passes through empty and
        // then grows by one character at a time, so one call can cause several change signals.
        nameEdit()->setFocus();
        nameEdit()->selectAll();
        QTest::keyClick(nameEdit(), Qt::Key_Backspace);
        QTest::keyClicks(nameEdit(), text);
    }

private Q_SLOTS:
    void init()
    {
        f = std::make_unique<DisGuildFixture>();
        QVERIFY(f->start());
        // Gives the channel opened as F::GeneralText a known topic of 11 characters, which the
        // revert and topic limit tests compare against.
        f->store->exec("update guild_channel set topic = 'Say hi here' where id = 7221");
    }

    void cleanup()
    {
        // The editor goes first, while the fixture it was opened on still exists.
        editor.reset();
        f.reset();
    }

    void nsfwPrefixTicksTheBox_data()
    {
        QTest::addColumn<bool>("storedFlag");
        QTest::newRow("flag off") << false;
        QTest::newRow("flag on") << true;
    }
    void nsfwPrefixTicksTheBox()
    {
        QFETCH(bool, storedFlag);
        // The flag is written before open(), because no change is emitted here to tell an open
        // editor about it.
        if (storedFlag)
            f->store->exec("update guild_channel set nsfw = 1 where id = 7221");
        open(F::GeneralText);
        QCOMPARE(nameEdit()->text(), QStringLiteral("general"));
        QCOMPARE(nsfwBox()->isChecked(), storedFlag);
        QVERIFY(nsfwBox()->isEnabled());
        // Filling the widgets from the store must not count as a user edit.
        QVERIFY(!editor->hasModifications());

        typeName(QStringLiteral("nsfw-x"));
        QVERIFY(nsfwBox()->isChecked());
        QVERIFY(!nsfwBox()->isEnabled());
        const Params m = editor->modifications();
        QVERIFY(m.flags & Params::NameModified);
        QCOMPARE(m.name, QStringLiteral("nsfw-x"));
        // The forced tick is only shown, not recorded as an edit: in the "flag off" row the box is
        // checked while m.nsfw stays false.
        QCOMPARE(m.nsfw, storedFlag);
        QVERIFY(editor->modificationsAreValid());

        // Without the prefix the box is the user's again.
        typeName(QStringLiteral("general2"));
        QVERIFY(nsfwBox()->isEnabled());
    }

    void otherKindsHaveNoTopicOrNsfw_data()
    {
        QTest::addColumn<FlakeId>("channel");
        QTest::addColumn<QString>("name");
        QTest::newRow("voice") << F::LoungeVoice << "lounge";
        QTest::newRow("category") << F::ChatCategory << "Chat";
    }
    void otherKindsHaveNoTopicOrNsfw()
    {
        QFETCH(FlakeId, channel);
        QFETCH(QString, name);
        // Starting on a text channel means the switch itself has to turn the topic and NSFW
        // controls off.
        open(F::GeneralText);
        editor->setChannelId(channel);
        QCOMPARE(nameEdit()->text(), name);
        QVERIFY(!topicEdit()->isEnabled());
        QVERIFY(!nsfwBox()->isEnabled());
        QVERIFY(!nsfwBox()->isChecked());
        // Their names keep spaces and capitals.
        typeName(QStringLiteral("Quiet Room"));
        QCOMPARE(nameEdit()->text(), QStringLiteral("Quiet Room"));
        // Compares the whole flag set, so a topic or NSFW bit set by the switch would fail here.
        QCOMPARE(editor->modifications().flags, int(Params::NameModified));
        QVERIFY(!editor->modifications().nsfw);
    }

    void serverChangesKeepTheUsersEdits()
    {
        open(F::GeneralText);
        // Attached after open(), so signals from loading are not counted.
        QSignalSpy announced(editor.get(), &DisGuildChannelEditor::modificationsChanged);
        topicEdit()->setPlainText(QStringLiteral("My topic"));
        QCOMPARE(editor->modifications().flags, int(Params::TopicModified));
        QCOMPARE(announced.count(), 1);

        // Changes an untouched field and an edited one together: the name must follow the server,
        // the topic must keep the user's text.
        f->store->exec("update guild_channel set name = 'chat', topic = 'Server topic' where id = 7221");
        f->emitChanges(DisChangeBuilder().add(DisChange::ChannelChanged, F::GeneralText));
        QCOMPARE(nameEdit()->text(), QStringLiteral("chat"));
        QCOMPARE(topicEdit()->toPlainText(), QStringLiteral("My topic"));
        const Params m = editor->modifications();
        QCOMPARE(m.flags, int(Params::TopicModified));
        // Unmodified fields carry the server's current value, so the name is "chat" although only
        // the topic flag is set.
        QCOMPARE(m.name, QStringLiteral("chat"));

        // Another channel's change is not ours.
        f->store->exec("update guild_channel set name = 'rules2' where id = 7211");
        f->emitChanges(DisChangeBuilder().add(DisChange::ChannelChanged, F::RulesText));
        QCOMPARE(nameEdit()->text(), QStringLiteral("chat"));
    }

    void revertEmptiesTheModifications()
    {
        open(F::GeneralText);
        QSignalSpy announced(editor.get(), &DisGuildChannelEditor::modificationsChanged);
        typeName(QStringLiteral("news"));
        topicEdit()->setPlainText(QStringLiteral("Other"));
        // Typing may signal more than once, so later counts are taken relative to this one.
        const int before = announced.count();
        QVERIFY(before >= 1);
        editor->revert();
        QVERIFY(editor->modifications().isEmpty());
        QCOMPARE(nameEdit()->text(), QStringLiteral("general"));
        QCOMPARE(topicEdit()->toPlainText(), QStringLiteral("Say hi here"));
        // Dropping two edited fields is announced once, and the second revert, with nothing to
        // drop, stays silent.
        QCOMPARE(announced.count(), before + 1);
        editor->revert();
        QCOMPARE(announced.count(), before + 1);

        // A null channel empties everything.
        typeName(QStringLiteral("news"));
        // Done with an edit pending, to show that it is discarded and not carried along. The empty
        // name left behind is not valid.
        editor->setChannelId(FlakeId());
        QVERIFY(!editor->hasModifications());
        QVERIFY(nameEdit()->text().isEmpty());
        QVERIFY(!editor->modificationsAreValid());
    }

    void topicLimit()
    {
        open(F::GeneralText);
        QCOMPARE(lengthText(), QStringLiteral("11 / 1024"));
        topicEdit()->setPlainText(QStringLiteral("twelve chars"));
        QCOMPARE(lengthText(), QStringLiteral("12 / 1024"));
        topicEdit()->setPlainText(QString(1024, QLatin1Char('t')));
        QVERIFY(editor->modificationsAreValid());
        // One past the limit: the text is kept whole and the counter runs over, but the
        // modifications become invalid. 1024 itself is still allowed.
        topicEdit()->setPlainText(QString(1025, QLatin1Char('t')));
        QVERIFY(!editor->modificationsAreValid());
        QCOMPARE(lengthText(), QStringLiteral("1025 / 1024"));
        // Counted in UTF-16 units.
        topicEdit()->setPlainText(QString::fromUtf8("\xF0\x9F\x98\x80"));
        // The four UTF-8 bytes form a single character outside the basic plane, which QString
        // stores as a surrogate pair, hence 2.
        QCOMPARE(lengthText(), QStringLiteral("2 / 1024"));
    }
};

MOX_TEST_MAIN(TestDisGuildChannelEditor)

} // namespace
} // namespace tst_disguildchanneleditor

#include "tst_disguildchanneleditor.moc"

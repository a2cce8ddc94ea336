// The channel and emoji name rules as the user types: what is refused, what
// waits for more, and how typed text is fixed up.

#include "discord/guild/DisGuildChanNameValidators.h"

#include <QtTest/QtTest>

#include "support/TestMain.h"
#include <memory>

namespace tst_disguildchannamevalidators {
namespace {

} // namespace
} // namespace tst_disguildchannamevalidators

// Runs the name validators over a table of inputs, comparing both the verdict and the text they
// leave behind, since validate() may rewrite what it is given. The table has three kinds of name:
// text channel, generic (voice and category) and emoji. A second test checks which validator the
// set hands out for a channel type. The macro makes the verdict usable as a table column; it
// specializes a template of the global namespace, so the test's own namespace is closed before it
// and opened again after.
Q_DECLARE_METATYPE(QValidator::State)

namespace tst_disguildchannamevalidators {
namespace {

class TestDisGuildChanNameValidators : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The last column is the text expected after validation. For refused input it equals the
    // input, so a refusal must leave the text alone.
    void validate_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QValidator::State>("state");
        QTest::addColumn<QString>("fixed");
        const QValidator::State I = QValidator::Invalid;
        const QValidator::State M = QValidator::Intermediate;
        const QValidator::State A = QValidator::Acceptable;
        // Strings at a limit and one past it: 100 and 101 for channels, 32 and 33 for emoji.
        const QString a100(100, QLatin1Char('a'));
        const QString a101(101, QLatin1Char('a'));
        const QString e32(32, QLatin1Char('e'));
        const QString e33(33, QLatin1Char('e'));

        // Capitals become small and the space becomes a hyphen, and the verdict is given as if the
        // user had typed "general-chat".
        QTest::newRow("text: spaces and capitals") << "text"
                                                   << "General Chat" << A << "general-chat";
        // Three characters once the space is replaced, which is enough; "ab" below is one short.
        QTest::newRow("text: a b") << "text"
                                   << "a b" << A << "a-b";
        // Refused at once, as nothing typed after it could mend the start.
        QTest::newRow("text: leading hyphen") << "text"
                                              << "-x" << I << "-x";
        QTest::newRow("text: full stop") << "text"
                                         << "a.b" << I << "a.b";
        QTest::newRow("text: hash") << "text"
                                    << "a#b" << I << "a#b";
        QTest::newRow("text: double quote") << "text"
                                            << "a\"b" << I << "a\"b";
        QTest::newRow("text: tab") << "text"
                                   << "a\tb" << I << "a\tb";
        QTest::newRow("text: underscore and hyphen") << "text"
                                                     << "a_b-c" << A << "a_b-c";
        // Letters outside ASCII are allowed and made lower case as well. The emoji rule below
        // refuses the same letter.
        QTest::newRow("text: letters beyond ASCII")
            << "text" << QString::fromUtf8("Café") << A << QString::fromUtf8("café");
        // Too short is Intermediate, not Invalid: a line edit would otherwise block the first keys
        // of a good name.
        QTest::newRow("text: two") << "text"
                                   << "ab" << M << "ab";
        QTest::newRow("text: empty") << "text"
                                     << "" << M << "";
        QTest::newRow("text: 100") << "text" << a100 << A << a100;
        QTest::newRow("text: 101") << "text" << a101 << I << a101;

        // A space in front is refused, whereas one at the end waits: "Lounge " is a step on the
        // way to "Lounge 2".
        QTest::newRow("generic: leading space") << "generic"
                                                << " Lounge" << I << " Lounge";
        QTest::newRow("generic: trailing space") << "generic"
                                                 << "Lounge " << M << "Lounge ";
        // Unlike the text rule's refused characters, this one may stay in the field, but the name
        // cannot be accepted with it.
        QTest::newRow("generic: dollar") << "generic"
                                         << "a$b" << M << "a$b";
        QTest::newRow("generic: two") << "generic"
                                      << "ab" << M << "ab";
        QTest::newRow("generic: three") << "generic"
                                        << "abc" << A << "abc";
        QTest::newRow("generic: spaces inside") << "generic"
                                                << "Lounge 2" << A << "Lounge 2";
        QTest::newRow("generic: 101") << "generic" << a101 << I << a101;

        // Here a space turns into an underscore, as a hyphen is not allowed in emoji names.
        QTest::newRow("emoji: space") << "emoji"
                                      << "party parrot" << A << "party_parrot";
        QTest::newRow("emoji: beyond ASCII") << "emoji" << QString::fromUtf8("é") << I << QString::fromUtf8("é");
        QTest::newRow("emoji: hyphen") << "emoji"
                                       << "a-b" << I << "a-b";
        // Emoji names need more than one character, so a single one waits for more.
        QTest::newRow("emoji: one") << "emoji"
                                    << "a" << M << "a";
        QTest::newRow("emoji: 32") << "emoji" << e32 << A << e32;
        QTest::newRow("emoji: 33") << "emoji" << e33 << I << e33;
    }
    void validate()
    {
        QFETCH(QString, kind);
        QFETCH(QString, input);
        QFETCH(QValidator::State, state);
        QFETCH(QString, fixed);
        // Both objects own what v points to, so they must live until the comparisons are done.
        DisGuildChanNameValidatorSet set;
        DisEmojiNameValidator emoji;
        // A kind other than "text" or "generic" falls to the emoji rule. The cast gives the
        // branches a common pointer type.
        const QValidator* v = kind == QLatin1String("text") ? set.textChannelValidator()
            : kind == QLatin1String("generic")              ? set.voiceChannelValidator()
                                                            : static_cast<const QValidator*>(&emoji);
        // The cursor is at the end, as after typing the last character.
        int pos = input.size();
        // Must run before the next comparison, because it edits the input in place.
        QCOMPARE(v->validate(input, pos), state);
        QCOMPARE(input, fixed);
    }

    void setPicksByKind()
    {
        DisGuildChanNameValidatorSet set;
        QCOMPARE(set.validatorForChannelType(DisChannelType::GuildText), set.textChannelValidator());
        QCOMPARE(set.validatorForChannelType(DisChannelType::GuildVoice), set.voiceChannelValidator());
        QCOMPARE(set.validatorForChannelType(DisChannelType::GuildCategory), set.categoryValidator());
        // Voice channels and categories share one validator, so the generic rows of the table
        // cover both.
        QCOMPARE(set.voiceChannelValidator(), set.categoryValidator());
        QVERIFY(set.textChannelValidator() != set.voiceChannelValidator());
        // Types without a guild channel name get null, which a caller has to expect.
        QCOMPARE(set.validatorForChannelType(DisChannelType::PrivateGroup), nullptr);
        QCOMPARE(set.validatorForChannelType(DisChannelType::NoChannel), nullptr);

        // Typed into a line edit, the fix-up happens as the user types.
        QString generic = QStringLiteral("  Lounge  ");
        // fixup() trims both ends, while validate() leaves a trailing space in place so that
        // typing can go on.
        set.voiceChannelValidator()->fixup(generic);
        QCOMPARE(generic, QStringLiteral("Lounge"));
    }
};

MOX_TEST_MAIN(TestDisGuildChanNameValidators)

} // namespace
} // namespace tst_disguildchannamevalidators

#include "tst_disguildchannamevalidators.moc"

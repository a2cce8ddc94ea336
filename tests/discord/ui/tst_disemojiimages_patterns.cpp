/*
 * Checks the chat parser's regular expressions against a table: each row names a pattern, a text
 * to search and the groups expected from it. patterns() runs once per row and also checks that the
 * pattern compiles and has the agreed options.
 */
#include "discord/client/DisChatParse.h"

#include "support/TestMain.h"
#include <QtCore/QRegularExpression>
#include <QtTest/QtTest>

namespace tst_disemojiimages_patterns {
namespace {

using namespace DisMessageParse;

class TestDisChatPatterns : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void patterns_data()
    {
        QTest::addColumn<int>("pattern");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QStringList>("groups"); // empty: no match

        // The order must match the array in patterns(), which these values index. They travel as
        // int because that is the column's type.
        enum { Emoji, Mention, ColonInput, MentionInput, Url, Code };
        // 50 characters is the longest name accepted between the colons, so the pair tests both
        // sides of the limit.
        const QString name50(50, QLatin1Char('a'));
        const QString name51(51, QLatin1Char('a'));
        // The "a" that marks an animated emoji is not captured; group 1 is the name and group 2
        // the id.
        QTest::newRow("animated emoji") << int(Emoji) << "<a:wave:123>" << QStringList{"wave", "123"};
        QTest::newRow("emoji with a blank") << int(Emoji) << "<:wa ve:1>" << QStringList{};
        QTest::newRow("nickname mention") << int(Mention) << "<@!42>" << QStringList{"@!", "42"};
        QTest::newRow("role mention") << int(Mention) << "x <@&7> y" << QStringList{"@&", "7"};
        QTest::newRow("mention without digits") << int(Mention) << "<@x>" << QStringList{};
        QTest::newRow("typed emoji") << int(ColonInput) << ":a-b_1:" << QStringList{"a-b_1"};
        QTest::newRow("typed emoji of 50") << int(ColonInput) << ":" + name50 + ":" << QStringList{name50};
        QTest::newRow("typed emoji of 51") << int(ColonInput) << ":" + name51 + ":" << QStringList{};
        // A match with an empty second group, which differs from the empty list that means no
        // match.
        QTest::newRow("typed mention, no digits") << int(MentionInput) << "@al pha#" << QStringList{"al pha", ""};
        QTest::newRow("typed mention") << int(MentionInput) << "hi @bob#0042" << QStringList{"bob", "0042"};
        QTest::newRow("typed mention without #") << int(MentionInput) << "@alpha" << QStringList{};
        QTest::newRow("link after a colon") << int(Url) << "see:https://x" << QStringList{};
        QTest::newRow("link after a blank") << int(Url) << "see https://x" << QStringList{"https://x"};
        // The link starts right after a line break, with no blank before it.
        QTest::newRow("link on the second line") << int(Url) << "x\nhttp://y" << QStringList{"http://y"};
        QTest::newRow("inline code") << int(Code) << "`a`" << QStringList{"a"};
        QTest::newRow("empty inline code") << int(Code) << "``" << QStringList{};
    }

    void patterns()
    {
        QFETCH(int, pattern);
        QFETCH(QString, subject);
        QFETCH(QStringList, groups);
        const QRegularExpression* res[] = {&emojiRe(), &mentionedIdRe(), &emojiColonInputRe(), &mentionInputWithIdRe(),
            &cheapUrlRe(), &inlineCodeRe()};
        const QRegularExpression& re = *res[pattern];
        QVERIFY(re.isValid());
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        QCOMPARE(re.patternOptions(),
            QRegularExpression::MultilineOption | QRegularExpression::OptimizeOnFirstUsageOption);
        QT_WARNING_POP
        const QRegularExpressionMatch m = re.match(subject);
        // match() searches anywhere in the text, so "x <@&7> y" matches without covering all of
        // it.
        QCOMPARE(m.hasMatch(), !groups.isEmpty());
        for (int i = 0; i < groups.size(); ++i)
            QCOMPARE(m.captured(i + 1), groups[i]);
    }
};

MOX_TEST_MAIN(TestDisChatPatterns)

} // namespace
} // namespace tst_disemojiimages_patterns

#include "tst_disemojiimages_patterns.moc"

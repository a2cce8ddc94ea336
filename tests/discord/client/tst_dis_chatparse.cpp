/*
 * Pins down how two parsers split chat text: one for messages to display, one for text a user
 * typed. Each row gives a text and its expected pieces in order, and the describe overloads turn
 * the parsed pieces into strings so that a mismatch is readable. Empty plain pieces are part of
 * the expected result, so a parser change that drops or merges them fails here.
 */
#include "discord/client/DisChatParse.h"

#include "support/TestMain.h"
#include <QtTest/QtTest>

namespace tst_dis_chatparse {
namespace {

using namespace DisMessageParse;

namespace {

// One line per piece, so a table row reads like the expected split.
QStringList describe(const DisplayPieces& pieces)
{
    QStringList out;
    for (const auto& p : pieces) {
        // There is no default case: a piece of a type not listed adds no string, and the
        // comparison then fails on the shorter list.
        switch (p.type) {
        case DisplayPlain:
            out << "plain[" + p.text.toString() + "]";
            break;
        case DisplayCustomEmoji:
            out << "emoji[" + p.name.toString() + ":" + p.id.toString() + "]";
            break;
        case DisplayUserMention:
            out << "user[" + p.id.toString() + "]";
            break;
        case DisplayLink:
            out << "link[" + p.text.toString() + "]";
            break;
        case DisplayChannelMention:
            out << "channel[" + p.id.toString() + "]";
            break;
        case DisplayRoleMention:
            out << "role[" + p.id.toString() + "]";
            break;
        case DisplayCodeBlock:
            // Prints language, code and the full source stretch, so the rows also check how much
            // text a block takes up.
            out << "block[" + p.name.toString() + "|" + p.text.toString() + "|" + p.whole.toString() + "]";
            break;
        case DisplayInlineCode:
            out << "code[" + p.text.toString() + "]";
            break;
        }
    }
    return out;
}

// The two mention types differ in the output by the "#", which appears only when a discriminator
// was parsed.
QStringList describe(const InputPieces& pieces)
{
    QStringList out;
    for (const auto& p : pieces) {
        switch (p.type) {
        case InputPlain:
            out << "plain[" + p.text.toString() + "]";
            break;
        case InputShortcode:
            out << "short[" + p.name.toString() + "]";
            break;
        case InputMentionDiscrim:
            out << "mention[" + p.name.toString() + "#" + p.discrim.toString() + "]";
            break;
        case InputMentionNoDiscrim:
            out << "mention[" + p.name.toString() + "]";
            break;
        }
    }
    return out;
}

} // namespace

class TestDisChatParse : public QObject {
    Q_OBJECT

private slots:
    void display_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("pieces");
        const QString f = QStringLiteral("```");

        // Empty text gives no pieces at all, not one empty plain piece.
        QTest::newRow("empty") << QString() << QStringList();
        QTest::newRow("mention between text")
            << "hi <@123> there" << QStringList{"plain[hi ]", "user[123]", "plain[ there]"};
        QTest::newRow("nick mention") << "<@!123>" << QStringList{"user[123]"};
        // Adjacent markup leaves no empty plain piece between, unlike links and inline code below.
        QTest::newRow("channel and role") << "<#5><@&7>" << QStringList{"channel[5]", "role[7]"};
        QTest::newRow("animated emoji") << "<a:wave:42>" << QStringList{"emoji[wave:42]"};
        QTest::newRow("static emoji with hyphen stays plain") << "<:a-b:42>" << QStringList{"plain[<:a-b:42>]"};
        QTest::newRow("id beyond 64 bits")
            << "<@99999999999999999999999>" << QStringList{"plain[<@99999999999999999999999>]"};
        // The value is above the signed 64-bit range but fits the unsigned one, so the id must be
        // read as unsigned.
        QTest::newRow("20-digit id") << "<@12345678901234567890>" << QStringList{"user[12345678901234567890]"};
        // This is 2^64 - 1, which fits 64 bits and is still refused as an id.
        QTest::newRow("all bits set is no id")
            << "<#18446744073709551615>" << QStringList{"plain[<#18446744073709551615>]"};
        QTest::newRow("lone surrogate beside markup") << QString("<@1> ") + QChar(0xD800)
                + " <#2>" << QStringList{"user[1]", QString("plain[ ") + QChar(0xD800) + " ]", "channel[2]"};
        // The rejected emoji stays a plain piece of its own and is not merged with the "x" before
        // it.
        QTest::newRow("emoji id beyond 64 bits")
            << "x<:a:99999999999999999999999>" << QStringList{"plain[x]", "plain[<:a:99999999999999999999999>]"};
        // The white space before a link is split off as its own piece: "see", then the blank, then
        // the link.
        QTest::newRow("link with white space")
            << "see https://a.example/x now"
            << QStringList{"plain[see]", "plain[ ]", "link[https://a.example/x]", "plain[ now]"};
        // A link has to follow white space or stand at the start. Here the "x" before it keeps
        // everything plain.
        QTest::newRow("link after a letter") << "xhttps://a.example" << QStringList{"plain[xhttps://a.example]"};
        // With nothing in front of the link, the piece for the preceding white space is still
        // there, but empty.
        QTest::newRow("link at block start")
            << "https://a.example/x then" << QStringList{"plain[]", "link[https://a.example/x]", "plain[ then]"};
        QTest::newRow("link on a later line")
            << "a\nhttps://b.example" << QStringList{"plain[a]", "plain[\n]", "link[https://b.example]"};
        QTest::newRow("inline code") << "`a`" << QStringList{"plain[]", "code[a]"};
        // The backticks win over the mention between them, whose markup stays literal code.
        QTest::newRow("mention inside inline code") << "`<@1>`" << QStringList{"plain[]", "code[<@1>]"};
        QTest::newRow("emoji wins over overlapping code")
            << "<:a:1>`x`" << QStringList{"emoji[a:1]", "plain[]", "code[x]"};
        // The line break before the closing fence is left out of the code, and the one after it
        // belongs to the block, so the following plain piece starts at "next".
        QTest::newRow("fenced with language") << f + "js\nlet a;\n" + f
                + "\nnext" << QStringList{"block[js|let a;|" + f + "js\nlet a;\n" + f + "\n]", "plain[next]"};
        // Without a line break after the opening fence, the text is code and not a language.
        QTest::newRow("fenced without language")
            << f + "code" + f << QStringList{"block[|code|" + f + "code" + f + "]"};
        // A first line counts as a language only if code follows it. Here nothing does, so "js" is
        // the code.
        QTest::newRow("first line alone is code") << f + "js\n" + f << QStringList{"block[|js|" + f + "js\n" + f + "]"};
        QTest::newRow("six backticks") << f + f << QStringList{"block[||" + f + f + "]"};
        // Fences pair up from the left: the first two enclose a blank, the last two enclose "x",
        // and the blank between the pairs stays plain.
        QTest::newRow("fences on one line") << f + " " + f + " " + f + "x"
                + f << QStringList{"block[| |" + f + " " + f + "]", "plain[ ]", "block[|x|" + f + "x" + f + "]"};
        QTest::newRow("text around a block") << "a <@1> " + f + "x" + f + " <#2>"
                                             << QStringList{"plain[a ]", "user[1]", "plain[ ]",
                                                    "block[|x|" + f + "x" + f + "]", "plain[ ]", "channel[2]"};
        // An unclosed fence is ordinary text and does not shield the markup after it.
        QTest::newRow("unclosed fence") << "a " + f + "b <@3>" << QStringList{"plain[a " + f + "b ]", "user[3]"};
        QTest::newRow("fence at the very end") << "a" + f << QStringList{"plain[a" + f + "]"};
        QTest::newRow("emphasis stays plain") << "**b** ~~s~~" << QStringList{"plain[**b** ~~s~~]"};
    }

    void display()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, pieces);
        QCOMPARE(describe(parseDisplayMessage(&text)), pieces);
    }

    void displayNullAndSubstring()
    {
        // The cast picks the pointer overload, which takes null as no text.
        QVERIFY(parseDisplayMessage(static_cast<const QString*>(nullptr)).isEmpty());
        // A stretch of a longer string parses as its own text.
        const QString s = QStringLiteral("zzhttps://a.example");
        // Skipping "zz" puts the link at the start. In the full string it would follow a letter
        // and stay plain.
        QCOMPARE(describe(parseDisplayMessage(s.midRef(2))), (QStringList{"plain[]", "link[https://a.example]"}));
    }

    void input_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("pieces");
        QTest::newRow("empty") << QString() << QStringList();
        // A name may contain blanks, since it runs up to the hash.
        QTest::newRow("name with blank and shortcode")
            << "@Ann Lee#0042 :smile:" << QStringList{"mention[Ann Lee#0042]", "plain[ ]", "short[smile]"};
        QTest::newRow("name only") << "@Ann#" << QStringList{"mention[Ann]"};
        // The mention starts first and covers ":b:", so the shortcode found inside it is
        // discarded.
        QTest::newRow("shortcode inside mention dropped")
            << "@a:b:#1 hi" << QStringList{"mention[a:b:#1]", "plain[ hi]"};
        // Typed shortcodes may contain a hyphen, which the display parser refuses in emoji names.
        // One digit is enough for a discriminator.
        QTest::newRow("shortcode wins at one position") << ":x-y:@b#2" << QStringList{"short[x-y]", "mention[b#2]"};
        QTest::newRow("mention without hash is text") << "hi @bob" << QStringList{"plain[hi @bob]"};
        // The first colon cannot open a shortcode because another colon follows at once, so it
        // stays with the text.
        QTest::newRow("double colon") << "a::smile:" << QStringList{"plain[a:]", "short[smile]"};
        QTest::newRow("lone surrogate beside a shortcode")
            << QString(QChar(0xDC00)) + ":a:" << QStringList{QString("plain[") + QChar(0xDC00) + "]", "short[a]"};
        // Typed text has no code pieces: the backticks are plain and the shortcode between them
        // still counts.
        QTest::newRow("code not special") << "`:a:`" << QStringList{"plain[`]", "short[a]", "plain[`]"};
    }

    void input()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, pieces);
        QCOMPARE(describe(parseInputMessage(&text)), pieces);
    }
};

MOX_TEST_GUILESS_MAIN(TestDisChatParse)

} // namespace
} // namespace tst_dis_chatparse

#include "tst_dis_chatparse.moc"

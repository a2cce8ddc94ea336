/*
 * Runs message text through the SkParse functions and compares what comes back with tables of
 * expected strings. The main path parses a text into a ParsingStorage, flattens its items with
 * describe() and compares the lines, then clears the storage and parses again to see that its
 * memory is reused. Other cases cover appending to one storage, an emoji at the start of a text,
 * and whether a cursor stands in a fenced block. The last group splits text into plain and emoji
 * runs with the two SkDehuman functions, one of which leaves code alone.
 */
#include "slack/session/SkParse.h"

#include "core/SkCore.h"

#include "support/TestMain.h"
#include <QtTest/QtTest>

namespace tst_sk_parse {
namespace {

// One line per item: "kind:payload", text runs decoded.
QStringList describe(const SkParse::ParsingStorage& st)
{
    QStringList out;
    // Stop at count, since the array can have room for more items than it holds.
    for (quint32 i = 0; i < st.items.count; ++i) {
        const SkParse::Item& it = st.items.data[i];
        // Only the payloads that are BufRefs are read as text.
        const auto a = [&] { return st.view(it.a).toString(); };
        const auto b = [&] { return st.view(it.b).toString(); };
        switch (it.kind) {
        case SkParse::ItemKind::Text:
            out << "T:" + a();
            break;
        case SkParse::ItemKind::UserMention:
            out << "U:" + SkId(it.a).toString();
            break;
        case SkParse::ItemKind::ChanMention:
            out << "C:" + SkId(it.a).toString();
            break;
        case SkParse::ItemKind::Subteam:
            out << "G:" + SkId(it.a).toString() + "|" + b();
            break;
        case SkParse::ItemKind::Shout:
            out << "S:" + QString::number(it.a);
            break;
        case SkParse::ItemKind::UrlTitle:
            // A zero payload b means no title at all. An empty title still has a nonzero payload,
            // which is why the row "bar after colon" expects a trailing bar.
            out << "L:" + a() + (it.b ? "|" + b() : QString());
            break;
        case SkParse::ItemKind::ColonEmoji:
            // Here b is the skin tone number itself and not a text reference; 0 stands for no
            // tone.
            out << "E:" + a() + (it.b ? "/" + QString::number(it.b) : QString());
            break;
        case SkParse::ItemKind::Date:
            out << "D:" + QString::number(qint64(it.a));
            break;
        case SkParse::ItemKind::CodeSpan:
            out << "CS:" + a();
            break;
        case SkParse::ItemKind::CodeBlock:
            // The block's text sits in b, and a is a flag. No row expects the "CB!" form, so a
            // flag that is set by mistake fails the comparison.
            out << (it.a ? QStringLiteral("CB!") : QStringLiteral("CB:")) + b();
            break;
        }
    }
    return out;
}

SkParse::StrSpan spanOf(const QString& s)
{
    // The span only points into the string's buffer, so the string must outlive it and stay
    // unmodified meanwhile.
    return SkParse::StrSpan{s.constData(), s.constData() + s.size()};
}

class TestSkParse : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("items");
        const QString name100(100, QLatin1Char('n'));
        const QString name101(101, QLatin1Char('n'));
        const QString fence = QStringLiteral("```");
        // Text that holds no construct is one Text item of itself.
        const auto plainRow = [](const char* name, const QString& text) {
            QTest::newRow(name) << text << QStringList{"T:" + text};
        };

        QTest::newRow("entities") << "a &amp; b &lt;x&gt;" << QStringList{"T:a & b <x>"};
        QTest::newRow("other entities stay") << "&quot;&AMP;&#38;" << QStringList{"T:&quot;&AMP;&#38;"};
        // The two colons enclose "30", which is a valid emoji name, so a clock time splits into
        // text, emoji, text.
        QTest::newRow("clock") << "10:30:45" << QStringList{"T:10", "E:30", "T:45"};
        QTest::newRow("tone 3") << ":wave::skin-tone-3:" << QStringList{"E:wave/3"};
        // Tone 3 is folded into the emoji before it, but 7 is no accepted tone, so the second name
        // becomes an emoji of its own.
        QTest::newRow("tone 7") << ":wave::skin-tone-7:" << QStringList{"E:wave", "E:skin-tone-7"};
        // A tone counts only with its closing colon. Without it the emoji stands alone and the
        // rest, with its leading colon, is text.
        QTest::newRow("tone cut short") << "x:wave::skin-tone-3" << QStringList{"T:x", "E:wave", "T::skin-tone-3"};
        QTest::newRow("name of 100") << ":" + name100 + ":" << QStringList{"E:" + name100};
        // One character above the limit of 100, the name and both of its colons stay text.
        QTest::newRow("name of 101") << ":" + name101 + ":" << QStringList{"T::" + name101 + ":"};
        QTest::newRow("name characters") << ":+1: :a-b_C9:" << QStringList{"E:+1", "T: ", "E:a-b_C9"};
        QTest::newRow("no name") << "::" << QStringList{"T:::"};

        QTest::newRow("backtick after letter") << "a`b`" << QStringList{"T:a`b`"};
        QTest::newRow("span after blank") << "x `y`" << QStringList{"T:x ", "CS:y"};
        QTest::newRow("span decodes") << "`&lt;`" << QStringList{"CS:<"};
        // A line feed ends the search for the closing backtick, while the carriage return in the
        // next row does not.
        QTest::newRow("span with line feed") << "`a\nb`" << QStringList{"T:`a\nb`"};
        QTest::newRow("span with carriage return") << "`a\rb`" << QStringList{"CS:a\rb"};
        QTest::newRow("two backticks") << "``" << QStringList{"T:``"};
        QTest::newRow("span of 1000") << "`" + QString(1000, 'c') + "`" << QStringList{"CS:" + QString(1000, 'c')};
        plainRow("span of 1001", "`" + QString(1001, 'c') + "`");
        QTest::newRow("fenced a") << fence + "a" + fence << QStringList{"CB:a"};
        // Three backticks open and three close, so this is an empty block, whereas two backticks
        // make no empty span.
        QTest::newRow("six backticks") << "``````" << QStringList{"CB:"};
        QTest::newRow("lone fence") << fence << QStringList{"T:```"};
        // Of the four backticks at the end the last three close the block, so the first one
        // belongs to its content. The pair before "b" is too short to close anything.
        QTest::newRow("four closing") << fence + "a\n``b" + "````" << QStringList{"CB:a\n``b`"};
        QTest::newRow("block after tab") << "x\t" + fence + "&amp;" + fence << QStringList{"T:x\t", "CB:&"};

        QTest::newRow("link with title") << "<tel:12345|Call>" << QStringList{"L:tel:12345|Call"};
        QTest::newRow("link") << "<tel:12345>" << QStringList{"L:tel:12345"};
        QTest::newRow("link with blank") << "<tel:12 345>" << QStringList{"T:<tel:12 345>"};
        QTest::newRow("scheme with digit first") << "<1tel:x>" << QStringList{"T:<1tel:x>"};
        QTest::newRow("bar after colon") << "<tel:|>" << QStringList{"L:tel:|"};
        // Only the first bar separates address and title, so the title is everything after it,
        // here "x|" and the rest. Entities are decoded on both sides, and a title may hold a line
        // feed.
        QTest::newRow("title keeps bars")
            << "<https://a.b/?q=1&amp;r|x|&lt;y\n>" << QStringList{"L:https://a.b/?q=1&r|x|<y\n"};
        // The two characters "a:" and 997 more make 999, the longest address accepted here; the
        // next row has 1000 and stays text.
        QTest::newRow("url of 999") << "<a:" + QString(997, 'x') + ">" << QStringList{"L:a:" + QString(997, 'x')};
        plainRow("url of 1000", "<a:" + QString(998, 'x') + ">");
        // The first is too long; the second starts inside the text the first scanned.
        QTest::newRow("link inside a long one")
            << "<a:<b:" + QString(995, 'x') + ">" << QStringList{"T:<a:", "L:b:" + QString(995, 'x')};
        plainRow("scheme of 20", "<" + QString(20, 'a') + ":x>");

        QTest::newRow("user") << "<@U01ABCDEFGH>" << QStringList{"U:U01ABCDEFGH"};
        QTest::newRow("user with label") << "hi <@U024BE7LH|bob>!" << QStringList{"T:hi ", "U:U024BE7LH", "T:!"};
        QTest::newRow("channel") << "<#C01ABCDEFGH|general>" << QStringList{"C:C01ABCDEFGH"};
        QTest::newRow("lower-case id") << "<@u024>" << QStringList{"T:<@u024>"};
        QTest::newRow("empty id") << "<@>" << QStringList{"T:<@>"};
        // The count covers what lies between the at sign and the closing bracket: "U1|" is 3
        // characters and the label 43, so 46. The next row has 3 + 42 = 45 and is accepted.
        plainRow("mention of 46", "<@U1|" + QString(43, 'x') + ">");
        QTest::newRow("mention of 45") << "<@U1|" + QString(42, 'x') + ">" << QStringList{"U:U1"};

        QTest::newRow("group") << "<!subteam^S123|@team>" << QStringList{"G:S123|@team"};
        QTest::newRow("group without label") << "<!subteam^S123>" << QStringList{"T:<!subteam^S123>"};
        // The payload is a number: 0 for channel, 1 for here, 2 for everyone. A label after the
        // word makes the whole token plain text.
        QTest::newRow("here") << "<!here>" << QStringList{"S:1"};
        QTest::newRow("channel and everyone") << "<!channel><!everyone>" << QStringList{"S:0", "S:2"};
        QTest::newRow("here with label") << "<!here|here>" << QStringList{"T:<!here|here>"};

        // Only the seconds are kept; the format and the fallback text after the bar are dropped.
        QTest::newRow("date") << "<!date^1392734382^{date_short}|Feb 18>" << QStringList{"D:1392734382"};
        // Up to 18 digits always fit a signed 64-bit number. The limit is on the digit count, as
        // the 19-digit value of the next row would still fit but is refused.
        QTest::newRow("date of 18 digits") << "<!date^123456789012345678>" << QStringList{"D:123456789012345678"};
        QTest::newRow("date of 19 digits")
            << "<!date^1234567890123456789>" << QStringList{"T:<!date^1234567890123456789>"};
        QTest::newRow("date without close") << "<!date^1|x" << QStringList{"T:<!date^1|x"};
        // U+0663 is a digit in Unicode, and the parser must take ASCII digits only.
        QTest::newRow("date with other digits")
            << QString::fromUtf8("<!date^1\u0663>") << QStringList{QString::fromUtf8("T:<!date^1\u0663>")};

        // Text that ends inside each kind of token.
        QTest::newRow("ends in entity") << "a&amp" << QStringList{"T:a&amp"};
        QTest::newRow("ends in emoji") << "a:wave" << QStringList{"T:a:wave"};
        // An opener whose closer never comes must go back into the text, together with all that
        // followed it.
        QTest::newRow("ends in span") << " `code" << QStringList{"T: `code"};
        QTest::newRow("ends in block") << "```code``" << QStringList{"T:```code``"};
        QTest::newRow("ends in link") << "<https://x|t" << QStringList{"T:<https://x|t"};
        QTest::newRow("ends in mention") << "<@U1" << QStringList{"T:<@U1"};
        QTest::newRow("ends in group") << "<!subteam^S1|x" << QStringList{"T:<!subteam^S1|x"};
        QTest::newRow("ends in shout") << "<!here" << QStringList{"T:<!here"};
        QTest::newRow("ends in date digits") << "<!date^12" << QStringList{"T:<!date^12"};
    }
    void parse()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, items);
        SkParse::ParsingStorage st;
        SkParse::parse(&st, text.constData(), text.size());
        QCOMPARE(describe(st), items);
        // A second parse after clear() reuses the memory and gives the same.
        const auto* itemMem = st.items.data;
        // Both addresses are kept to show after the second parse that the buffers were neither
        // freed nor moved.
        const auto* textMem = st.text.data;
        st.clear();
        SkParse::parse(&st, text.constData(), text.size());
        QCOMPARE(describe(st), items);
        QCOMPARE(st.items.data, itemMem);
        QCOMPARE(st.text.data, textMem);
    }

    void appendsAfterEarlierText()
    {
        SkParse::ParsingStorage st;
        QCOMPARE(st.items.data, nullptr);
        // Parsing a null pointer with length 0 is allowed and adds no item.
        SkParse::parse(&st, nullptr, 0);
        QCOMPARE(st.items.count, 0u);
        const QString first = QStringLiteral("ab");
        const QString second = QStringLiteral("cd :x:");
        SkParse::parse(&st, first.constData(), first.size());
        SkParse::parse(&st, second.constData(), second.size());
        QCOMPARE(describe(st), (QStringList{"T:ab", "T:cd ", "E:x"}));
        // The text "ab" fills places 0 and 1 of the shared buffer, so the second parse starts
        // writing at 2.
        QCOMPARE(SkParse::BufRef::fromPayload(st.items.data[1].a).offset, 2);
        // These are the first allocations, made for a handful of characters and three items.
        QCOMPARE(st.text.capacity, 256u);
        QCOMPARE(st.items.capacity, 8u);

        // Growth goes to the power of two above the need.
        st.reserveText(300);
        QCOMPARE(st.text.capacity, 512u);
        // Asking for 16 gives 32, so a caller must not count on an exact fit.
        st.reserveItems(16);
        QCOMPARE(st.items.capacity, 32u);
        // Growing may move both buffers. The items stay readable because they hold offsets into
        // the text and not pointers.
        QCOMPARE(describe(st), (QStringList{"T:ab", "T:cd ", "E:x"}));
    }

    void standaloneEmoji_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("tone");
        // Rows that expect failure carry an empty name and a tone of -1 as fillers, as the test
        // returns before comparing them.
        QTest::newRow("plain") << ":wave:" << true << "wave" << 0;
        QTest::newRow("tone") << ":wave::skin-tone-6:" << true << "wave" << 6;
        // Tone 1 is not accepted, yet the emoji before it still is, so the result is success with
        // tone 0.
        QTest::newRow("tone 1") << ":wave::skin-tone-1:" << true << "wave" << 0;
        QTest::newRow("text after") << ":wave: hi" << true << "wave" << 0;
        QTest::newRow("not at start") << " :wave:" << false << "" << -1;
        QTest::newRow("open") << ":wave" << false << "" << -1;
        QTest::newRow("blank in name") << ":a b:" << false << "" << -1;
    }
    void standaloneEmoji()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(QString, name);
        QFETCH(int, tone);
        SkParse::StandaloneColonEmojiData out;
        // The value 99 cannot come from a parsed tone, so finding it again after a failure shows
        // that the output was left untouched.
        out.skinTone = 99;
        QCOMPARE(SkParse::parseStandaloneColonEmoji(out, spanOf(text)), ok);
        if (!ok) {
            QCOMPARE(out.skinTone, 99u);
            QCOMPARE(out.nameBegin, nullptr);
            return;
        }
        QCOMPARE(QStringView(out.nameBegin, out.nameEnd).toString(), name);
        QCOMPARE(int(out.skinTone), tone);
    }

    void cursorInCodeBlock_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<bool>("inside");
        QTest::newRow("open fence") << "```abc" << 4 << true;
        QTest::newRow("closed") << "```a```b" << 8 << false;
        // The first two fences pair up, and the third, at places 10 to 12, is still open at the
        // cursor on 14.
        QTest::newRow("inside the second") << "```a``` x ```b" << 14 << true;
        // Only two of the three backticks lie before the cursor, so no fence is open yet.
        QTest::newRow("cursor before the fence ends") << "```abc" << 2 << false;
        // Only the text before the cursor counts, so the closing fence that starts right at 5 has
        // no effect.
        QTest::newRow("closing beyond cursor") << "```ab```" << 5 << true;
        QTest::newRow("cursor 0") << "```abc" << 0 << false;
        // The text has 6 characters; a cursor at 7 is answered with false and is not moved back to
        // the end.
        QTest::newRow("cursor past end") << "```abc" << 7 << false;
        QTest::newRow("empty") << "" << 0 << false;
    }
    void cursorInCodeBlock()
    {
        QFETCH(QString, text);
        QFETCH(int, cursor);
        QFETCH(bool, inside);
        QCOMPARE(SkParse::isCursorPositionInsideCodeBlock(text.constData(), text.size(), cursor), inside);
    }

    // Without and with code left alone (the same unless code is named).
    void dehumanize_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QStringList>("outsideCode");
        // The default list "same" means that both functions must give equal results. It cannot
        // clash with a real expectation, since real lines start with "0:" or "1:".
        const auto row = [](const char* name, const QString& text, const QStringList& items,
                             const QStringList& outsideCode = {QStringLiteral("same")}) {
            QTest::newRow(name) << text << items
                                << (outsideCode == QStringList{QStringLiteral("same")} ? items : outsideCode);
        };
        // Kind 0 is a plain run. Kind 1 is an emoji, given as the run with its colons and, after
        // the slash, the name without them.
        row("clock", "10:30:45", {"0:10", "1::30:/30", "0:45"});
        // Unlike parse(), this split does not fold a tone into the emoji before it.
        row("tone not taken", ":wave::skin-tone-3:", {"1::wave:/wave", "1::skin-tone-3:/skin-tone-3"});
        row("entities left", "&amp; :x:", {"0:&amp; ", "1::x:/x"});
        row("no emoji", "a: b", {"0:a: b"});
        row("only emoji", ":a::b:", {"1::a:/a", "1::b:/b"});
        row("empty", "", {});
        // With code left alone, the span and the blank after it join into one plain run; otherwise
        // the emoji inside splits it.
        row("code span", "`:a:` :b:", {"0:`", "1::a:/a", "0:` ", "1::b:/b"}, {"0:`:a:` ", "1::b:/b"});
        row("code block", ":a: ```\n:b:\n```", {"1::a:/a", "0: ```\n", "1::b:/b", "0:\n```"},
            {"1::a:/a", "0: ```\n:b:\n```"});
        // A backtick right after a letter opens no span, so the emoji is found by both functions.
        // The same holds for the unclosed backtick below.
        row("backtick inside a word", "x`:a:`", {"0:x`", "1::a:/a", "0:`"}, {"0:x`", "1::a:/a", "0:`"});
        row("unclosed", "`:a:", {"0:`", "1::a:/a"}, {"0:`", "1::a:/a"});
    }
    void dehumanize()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, items);
        QFETCH(QStringList, outsideCode);
        // Both functions share one signature, so a plain function pointer lets them go through the
        // same formatting.
        const auto run = [&](void (*fn)(QVector<SkDehuman::Item>&, const SkParse::StrSpan&)) {
            QVector<SkDehuman::Item> out;
            fn(out, spanOf(text));
            QStringList got;
            for (const SkDehuman::Item& it : out) {
                QString line = QString::number(it.kind) + ":" + QStringView(it.run.begin, it.run.end).toString();
                if (it.kind == 1)
                    line += "/" + QStringView(it.name.begin, it.name.end).toString();
                got << line;
            }
            return got;
        };
        QCOMPARE(run(SkDehuman::dehumanizeText), items);
        QCOMPARE(run(SkDehuman::dehumanizeTextOutsideCode), outsideCode);
    }
};

MOX_TEST_APPLESS_MAIN(TestSkParse)

} // namespace
} // namespace tst_sk_parse

#include "tst_sk_parse.moc"

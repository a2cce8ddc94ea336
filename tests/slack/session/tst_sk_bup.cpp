// Block Kit: blocks and elements read from JSON, found again by path, and the
// action payloads, byte for byte.
#include "slack/session/SkBup.h"

#include "support/TestMain.h"
#include <QtTest/QtTest>

namespace tst_sk_bup {
namespace {

Sk::TopBup block(const QByteArray& text)
{
    const SkJs::Doc d = SkJs::parseCopy(text);
    return Sk::TopBup::ofJs(d.rootObj(), SkJs::hashVal32(d.root()));
}

QByteArray texts(int n)
{
    QByteArray a = "[";
    for (int i = 0; i < n; ++i)
        a += i ? R"(,{"type":"mrkdwn","text":"t"})" : R"({"type":"mrkdwn","text":"t"})";
    return a + "]";
}

// One line per block, for the table: its kind and what it kept.
QString describe(const Sk::TopBup& b)
{
    if (!b)
        return QStringLiteral("null");
    QStringList parts{QString::number(b.type()), QString::fromUtf8(b.bupId())};
    if (const Sk::TopBupSection s = b.toSection()) {
        parts << s.text().text + (s.text().markdown ? "*" : "") << QString::number(s.fields().size());
        const Sk::SubBupSection acc = s.accessory();
        parts << QStringLiteral("acc%1").arg(acc.type());
        if (acc.type() == Sk::SubBupSection::Image)
            parts << acc.toImage().imageUrl;
        if (const Sk::BupWagButton button = acc.toWag().toButton())
            parts << button.text() << QString::number(button.style());
    }
    if (const Sk::TopBupImage i = b.toImage())
        parts << i.imageUrl() << i.altText() << i.title()
              << QStringLiteral("%1x%2").arg(i.size().width()).arg(i.size().height());
    if (const Sk::TopBupWags w = b.toWags()) {
        for (const Sk::BupWag& wag : w.wags())
            parts << QString::fromUtf8(wag.wagId()) + QLatin1Char(':') + QString::number(wag.wagType());
    }
    if (const Sk::TopBupContext c = b.toContext()) {
        for (const Sk::SubBupContext& sub : c.subs())
            parts << (sub.type() == Sk::SubBupContext::Image ? sub.toImage().imageUrl : sub.toText().text);
    }
    if (const Sk::TopBupFile f = b.toFile())
        parts << QString::fromUtf8(f.externalId()) << QString::number(f.source());
    return parts.join(QLatin1Char('|'));
}

Sk::BupWag element(const QByteArray& text)
{
    const SkJs::Doc d = SkJs::parseCopy(text);
    return Sk::BupWag::ofJs(d.rootObj(), 7);
}

class TestSkBup : public QObject {
    Q_OBJECT
private slots:
    void blocks_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no block_id") << QByteArray(R"({"type":"divider"})") << "null";
        QTest::newRow("unknown type") << QByteArray(R"({"type":"header","block_id":"b"})") << "null";
        QTest::newRow("upper-case type") << QByteArray(R"({"type":"Divider","block_id":"b"})") << "null";
        QTest::newRow("divider") << QByteArray(R"({"type":"divider","block_id":"b"})") << "2|b";
        QTest::newRow("500 fields") << QByteArray(R"({"type":"section","block_id":"s","fields":)" + texts(500) + "}")
                                    << "1|s||500|acc0";
        QTest::newRow("501 fields") << QByteArray(R"({"type":"section","block_id":"s","fields":)" + texts(501) + "}")
                                    << "1|s||0|acc0";
        QTest::newRow("fields skip non-text")
            << QByteArray(R"({"type":"section","block_id":"s","text":{"type":"mrkdwn","text":"hi"},)"
                          R"("fields":[{"type":"plain_text","text":"a"},"x",{"text":"no type"}]})")
            << "1|s|hi*|1|acc0";
        QTest::newRow("image accessory without url")
            << QByteArray(R"({"type":"section","block_id":"s","accessory":{"type":"image"}})") << "1|s||0|acc0";
        QTest::newRow("image accessory") << QByteArray(
            R"({"type":"section","block_id":"s","accessory":{"type":"image","image_url":"u"}})")
                                         << "1|s||0|acc1|u";
        QTest::newRow("button accessory without action_id") << QByteArray(
            R"({"type":"section","block_id":"s","accessory":{"type":"button","text":{"type":"plain_text","text":"Go"}}})")
                                                            << "1|s||0|acc0";
        QTest::newRow("button accessory")
            << QByteArray(R"({"type":"section","block_id":"s","accessory":{"type":"button","action_id":"a",)"
                          R"("style":"DANGER","text":{"type":"plain_text","text":"Go"}}})")
            << "1|s||0|acc2|Go|0";
        QTest::newRow("actions keep buttons and static selects")
            << QByteArray(R"({"type":"actions","block_id":"a","elements":[{"type":"button","action_id":"b1"},)"
                          R"({"type":"static_select","action_id":"s1"},{"type":"radio_buttons","action_id":"r"},)"
                          R"({"type":"button"},7,{"type":"overflow","action_id":"o1"}]})")
            << "4|a|b1:1|s1:4|o1:2";
        QTest::newRow("actions over 500")
            << QByteArray(R"({"type":"actions","block_id":"a","elements":)" + texts(501) + "}") << "4|a";
        QTest::newRow("context") << QByteArray(
            R"({"type":"context","block_id":"c","elements":[{"type":"image","alt_text":"x"},)"
            R"({"type":"mrkdwn","text":"m"},"bare",{"type":"image","image_url":"i"}]})")
                                 << "5|c|m|i";
        QTest::newRow("image with width only")
            << QByteArray(R"({"type":"image","block_id":"i","image_url":"u","alt_text":"a",)"
                          R"("title":{"type":"mrkdwn","text":"T"},"image_width":30,"image_height":2.5})")
            << "3|i|u|a|T|30x-1";
        QTest::newRow("file") << QByteArray(R"({"type":"file","block_id":"f","external_id":"e","source":"remote"})")
                              << "6|f|e|0";
    }
    void blocks()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        QCOMPARE(describe(block(json)), expected);
    }

    void elements()
    {
        const Sk::BupWag overflow = element(
            R"({"type":"overflow","action_id":"o","options":[{"text":{"type":"plain_text","text":"A"},"url":"u"},)"
            R"({"text":"bare","value":"v"},3]})");
        const QVector<Sk::BupOverflowOpt> opts = overflow.toOverflow().options();
        QCOMPARE(opts.size(), 2);
        QCOMPARE(opts.at(0).text + opts.at(0).url, QStringLiteral("Au"));
        QVERIFY(opts.at(0).value.isEmpty());
        QVERIFY(opts.at(1).text.isEmpty());
        QCOMPARE(opts.at(1).value, QByteArray("v"));
        QCOMPARE(overflow.hashCode(), 7u);

        const Sk::BupWagSelector groups = element(
            R"({"type":"static_select","action_id":"s","placeholder":{"type":"plain_text","text":"P"},)"
            R"("initial_option":{"text":{"type":"plain_text","text":"I"},"value":"1"},)"
            R"("options":[{"text":{"type":"plain_text","text":"x"},"value":"2"}],)"
            R"("option_groups":[{"label":{"type":"plain_text","text":"G"},"options":[]}]})")
                                              .toSelector();
        QCOMPARE(groups.options().size(), 1);
        QCOMPARE(groups.options().at(0).label, QStringLiteral("G"));
        QCOMPARE(groups.placeholder(), QStringLiteral("P"));
        QCOMPARE(groups.initialOption().text + groups.initialOption().value, QStringLiteral("I1"));
        const Sk::BupWagSelector plain =
            element(R"({"type":"static_select","action_id":"s","options":[]})").toSelector();
        QCOMPARE(plain.options().size(), 1);
        QVERIFY(plain.options().at(0).label.isEmpty());

        const Sk::BupWagSelector external = element(
            R"({"type":"external_select","action_id":"e","min_query_length":3,"options":[{"text":"a","value":"1"}]})")
                                                .toSelector();
        QCOMPARE(int(external.selType()), 1);
        QCOMPARE(external.minQueryLength(), 3);
        QVERIFY(external.options().isEmpty());
        QVERIFY(element(R"({"type":"users_select","action_id":"u","initial_user":"bob"})")
                    .toSelector()
                    .initialId()
                    .isNull());
        QCOMPARE(element(R"({"type":"conversations_select","action_id":"c","initial_conversation":"C1"})")
                     .toSelector()
                     .initialId(),
            SkId::literal("C1"));
        const Sk::BupWagDatePicker date = element(
            R"({"type":"datepicker","action_id":"d","initial_date":"2019-13-45","placeholder":{"type":"plain_text","text":"When"}})")
                                              .toDatePicker();
        QCOMPARE(date.initialDate() + date.placeholder(), QStringLiteral("2019-13-45When"));
        QVERIFY(!element(R"({"type":"button","action_id":"b"})").toSelector());
    }

    void nullHandlesAreEmpty()
    {
        const Sk::TopBup none;
        QVERIFY(!none && none.type() == 0 && none.bupId().isEmpty() && none.hashCode() == 0);
        QCOMPARE(none.toImage().size(), QSize(-1, -1));
        QVERIFY(none.toSection().text().text.isEmpty() && none.toSection().fields().isEmpty());
        QCOMPARE(int(none.toSection().accessory().type()), 0);
        QVERIFY(none.toWags().wags().isEmpty() && none.toContext().subs().isEmpty());
        QVERIFY(none.toFile().externalId().isEmpty() && !none.toDivider());
        const Sk::BupWag wag;
        QVERIFY(!wag && wag.wagType() == 0 && wag.wagId().isEmpty());
        QVERIFY(wag.toButton().text().isEmpty() && wag.toOverflow().options().isEmpty());
        QVERIFY(wag.toSelector().initialOption().value.isEmpty() && wag.toSelector().initialId().isNull());
        QVERIFY(wag.toDatePicker().initialDate().isEmpty() && wag.toSelector().minQueryLength() == 0);
        // A block of another kind gives null views.
        const Sk::TopBup divider = block(R"({"type":"divider","block_id":"d"})");
        QVERIFY(divider.toDivider() && !divider.toImage() && divider.toImage().size() == QSize(-1, -1));
    }

    void findsElementsByPath()
    {
        const QVector<Sk::TopBup> blocks = {
            block(R"({"type":"divider","block_id":"d"})"),
            block(
                R"({"type":"section","block_id":"img","accessory":{"type":"image","image_url":"u","action_id":"a"}})"),
            block(
                R"({"type":"actions","block_id":"x","elements":[{"type":"button","action_id":"a"},{"type":"button","action_id":"b"}]})"),
            block(R"({"type":"actions","block_id":"x","elements":[{"type":"button","action_id":"c"}]})"),
            block(R"({"type":"section","block_id":"s","accessory":{"type":"button","action_id":"acc"}})"),
        };
        Sk::TopBup b;
        Sk::BupWag w;
        QVERIFY(Sk::findBupWagPathInList(blocks, {"x", "b"}, &b, &w));
        QVERIFY(b.sameRecord(blocks.at(2)));
        QCOMPARE(w.wagId(), QByteArray("b"));
        QVERIFY(!Sk::findBupWagPathInList(blocks, {"x", "c"}, &b, &w)); // only the first "x" is searched
        QCOMPARE(w.wagId(), QByteArray("b"));
        QVERIFY(!Sk::findBupWagPathInList(blocks, {"d", "a"}, &b, &w));
        QVERIFY(!Sk::findBupWagPathInList(blocks, {"img", "a"}, &b, &w));
        QVERIFY(Sk::findBupWagPathInList(blocks, {"s", "acc"}, nullptr, &w));
        QCOMPARE(w.wagId(), QByteArray("acc"));
        QVERIFY(!Sk::findBupWagPathInList(blocks, {"nope", "a"}, nullptr, nullptr));
    }

    void payloads()
    {
        const char* button = R"({"type":"actions","block_id":"b","elements":[{"type":"button","action_id":"a",)"
                             R"("text":{"type":"mrkdwn","text":"Go"}}]})";
        const Sk::TopBup b = block(button);
        const QByteArray expected =
            R"([{"action_id":"a","block_id":"b","type":"button","text":{"type":"plain_text","text":"Go"},"value":""}])";
        QCOMPARE(Sk::makeSendBupWagButtonJson(b, b.toWags().wags().at(0).toButton()), expected);

        const Sk::TopBup menus = block(
            R"({"type":"actions","block_id":"m","elements":[{"type":"external_select","action_id":"e"},)"
            R"({"type":"users_select","action_id":"u"},{"type":"channels_select","action_id":"c"},)"
            R"({"type":"conversations_select","action_id":"v"},{"type":"overflow","action_id":"o"},)"
            R"({"type":"datepicker","action_id":"d"}]})");
        const QVector<Sk::BupWag> w = menus.toWags().wags();
        QCOMPARE(Sk::makeSendBupWagSelectorOptionJson(menus, w.at(0).toSelector(), Sk::SelOption{"One", "1"}),
            QByteArray(R"([{"action_id":"e","block_id":"m","type":"external_select",)"
                       R"("selected_option":{"text":{"type":"plain_text","text":"One"},"value":"1"}}])"));
        QCOMPARE(Sk::makeSendBupWagSelectorUserJson(menus, w.at(1).toSelector(), SkId::literal("U1")),
            QByteArray(R"([{"action_id":"u","block_id":"m","type":"users_select","selected_user":"U1"}])"));
        QCOMPARE(Sk::makeSendBupWagSelectorChanJson(menus, w.at(2).toSelector(), SkId::literal("C1")),
            QByteArray(R"([{"action_id":"c","block_id":"m","type":"channels_select","selected_channel":"C1"}])"));
        QCOMPARE(Sk::makeSendBupWagSelectorConversationJson(menus, w.at(3).toSelector(), SkId()),
            QByteArray(R"([{"action_id":"v","block_id":"m","type":"conversations_select",)"
                       R"("selected_conversation":""}])"));
        QCOMPARE(Sk::makeSendBupWagOverflowJson(menus, w.at(4).toOverflow(), Sk::BupOverflowOpt{"T", "v", "u"}),
            QByteArray(R"([{"action_id":"o","block_id":"m","type":"overflow",)"
                       R"("selected_option":{"text":{"type":"plain_text","text":"T"},"value":"v"}}])"));
        QCOMPARE(Sk::makeSendBupWagDatePickerJson(menus, w.at(5).toDatePicker(), QStringLiteral("2020-01-02")),
            QByteArray(R"([{"action_id":"d","block_id":"m","type":"datepicker","selected_date":"2020-01-02"}])"));
        QCOMPARE(Sk::makeSendBupWagButtonJson(Sk::TopBup(), Sk::BupWagButton()),
            QByteArray(R"([{"action_id":"","block_id":"","type":"",)"
                       R"("text":{"type":"plain_text","text":""},"value":""}])"));

        QCOMPARE(Sk::makeSendBupWagMsgContainerJson(SkId::literal("C1"), SkTs::fromSecsSinceEpoch(1500000000, 100),
                     false),
            QByteArray(
                R"({"type":"message","message_ts":"1500000000.000100","channel_id":"C1","is_ephemeral":false})"));
    }
};

MOX_TEST_GUILESS_MAIN(TestSkBup)

} // namespace
} // namespace tst_sk_bup

#include "tst_sk_bup.moc"

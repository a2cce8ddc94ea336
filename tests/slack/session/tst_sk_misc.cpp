// Shared files, attachments, their actions and options, app dialogs, and the
// attachment action payloads, read from small JSON fixtures.
#include "slack/session/SkMisc.h"

#include "support/TestMain.h"
#include <QtGui/QColor>
#include <QtTest/QtTest>

namespace tst_sk_misc {
namespace {

// Keeps the parsed document alive beside the views read from it.
struct Js {
    SkJs::Doc doc;
    explicit Js(const char* text) : doc(SkJs::parseCopy(QByteArray(text))) {}
    // The view points into doc, so it may be used only while this Js lives.
    SkJs::Obj obj() const { return doc.rootObj(); }
};

Sk::FileInfo file(const char* text)
{
    // The temporary Js lasts to the end of the full expression, long enough for makeFromJs to read
    // it. The returned record is used after the document is gone, so it must hold its own data.
    return Sk::FileInfo::makeFromJs(Js(text).obj());
}

// The caller supplies the content hash, and records are compared by it. Hashing the whole root
// means that texts differing only in member order make equal attachments.
Sk::AttachInfo attach(const QByteArray& text)
{
    const SkJs::Doc d = SkJs::parseCopy(text);
    return Sk::AttachInfo::makeFromJs(d.rootObj(), SkJs::hashVal32(d.root()));
}

Sk::AttachAxn action(const char* text)
{
    // Named, not temporary, because the view and the hash must both come from the same live
    // document.
    const Js js(text);
    return Sk::AttachAxn::makeFromJs(js.obj(), SkJs::hashVal32(js.obj().value()));
}

// Makes an array of n small objects for the list limits: objects(2) is
// [{"title":"t"},{"title":"t"}], and objects(0) is [].
QByteArray objects(int n)
{
    QByteArray a = "[";
    for (int i = 0; i < n; ++i)
        a += i ? ",{\"title\":\"t\"}" : "{\"title\":\"t\"}";
    return a + "]";
}

const SkId kChan = SkId::literal("C012AB3CD");
// Written into payloads as "1500000000.000100", the 100 being microseconds.
const SkTs kTs = SkTs::fromSecsSinceEpoch(1500000000, 100);

class TestSkMisc : public QObject {
    Q_OBJECT
private slots:
    // Each row names the whole visible result, so the columns a row is not about hold the
    // defaults: size 0, mode 0, no URL and no thumbnail size.
    void fileInfo_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("present");
        QTest::addColumn<uint>("size");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("preferred");
        QTest::addColumn<QSize>("thumb");
        // The same value as a default QSize, which Qt treats as invalid.
        const QSize none(-1, -1);
        QTest::newRow("no id") << QByteArray(R"({"size":5})") << false << 0u << 0 << "" << none;
        // The id decides whether there is a record at all. One that does not pack, here for its
        // lower-case letter, counts the same as a missing one.
        QTest::newRow("id does not pack") << QByteArray(R"({"id":"f1"})") << false << 0u << 0 << "" << none;
        QTest::newRow("size -1") << QByteArray(R"({"id":"F1","size":-1})") << true << 0u << 0 << "" << none;
        // The largest 32-bit value, which -1 would also become if cast to unsigned. It is dropped
        // to 0, while the value one below it is kept.
        QTest::newRow("size 2^32-1") << QByteArray(R"({"id":"F1","size":4294967295})") << true << 0u << 0 << "" << none;
        QTest::newRow("size 1.5") << QByteArray(R"({"id":"F1","size":1.5})") << true << 0u << 0 << "" << none;
        QTest::newRow("size string") << QByteArray(R"({"id":"F1","size":"12"})") << true << 0u << 0 << "" << none;
        QTest::newRow("size kept") << QByteArray(R"({"id":"F1","size":4294967294})") << true << 4294967294u << 0 << ""
                                   << none;
        // Only in this row does the permalink win; the hosted file and the unknown mode prefer
        // url_private.
        QTest::newRow("space") << QByteArray(R"({"id":"F1","mode":"space","permalink":"p","url_private":"u"})") << true
                               << 0u << 3 << "p" << none;
        // Mode names match by exact case, so "Space" is unknown, gives 0 and loses the preference
        // for the permalink.
        QTest::newRow("Space") << QByteArray(R"({"id":"F1","mode":"Space","permalink":"p","url_private":"u"})") << true
                               << 0u << 0 << "u" << none;
        QTest::newRow("hosted") << QByteArray(R"({"id":"F1","mode":"hosted","permalink":"p","url_private":"u"})")
                                << true << 0u << 1 << "u" << none;
        QTest::newRow("thumb") << QByteArray(R"({"id":"F1","thumb_360":"t","thumb_360_w":360,"thumb_360_h":200})")
                               << true << 0u << 0 << "" << QSize(360, 200);
        // A width of 0 discards the height as well, so a caller gets either a full size or none.
        QTest::newRow("thumb width 0") << QByteArray(R"({"id":"F1","thumb_360":"t","thumb_360_w":0,"thumb_360_h":2})")
                                       << true << 0u << 0 << "" << none;
        // 36.0 is whole but is parsed as a double, and the thumbnail sides accept only numbers
        // parsed as integers.
        QTest::newRow("thumb float") << QByteArray(R"({"id":"F1","thumb_360":"t","thumb_360_w":36.0,"thumb_360_h":2})")
                                     << true << 0u << 0 << "" << none;
        // Without the thumbnail's URL its two sides are ignored, however valid they are.
        QTest::newRow("no thumb string") << QByteArray(R"({"id":"F1","thumb_360_w":360,"thumb_360_h":200})") << true
                                         << 0u << 0 << "" << none;
    }
    void fileInfo()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, present);
        QFETCH(uint, size);
        QFETCH(int, mode);
        QFETCH(QString, preferred);
        QFETCH(QSize, thumb);
        const Sk::FileInfo f = file(json.constData());
        QCOMPARE(bool(f), present);
        // The accessors are also called on an absent file, where they must return the defaults.
        QCOMPARE(f.dataSize(), size);
        QCOMPARE(int(f.fileMode()), mode);
        QCOMPARE(f.preferredBrowserUrl(), preferred);
        QCOMPARE(f.thumbnailSize(), thumb);
        // Absent files all compare equal, whether the id was missing, did not pack, or the object
        // was never read from JSON.
        if (!present)
            QVERIFY(f == file(R"({"id":"u"})") && f == Sk::FileInfo());
        else
            QCOMPARE(f.id(), SkId::literal("F1"));
    }

    void fileFieldsAndEquality()
    {
        const char* text = R"({"id":"F1","user":"U2","timestamp":1500000000,"name":"a.png","title":"A",)"
                           R"("thumb_64":"t64","pretty_type":"PNG"})";
        const Sk::FileInfo f = file(text);
        QCOMPARE(f.user(), SkId::literal("U2"));
        QCOMPARE(f.timestamp(), qint64(1500000000));
        // Joining the four strings checks them in one comparison; the expected text reads a.png,
        // A, t64, PNG.
        QCOMPARE(f.fileName() + f.title() + f.thumbnail64Url() + f.prettyFileType(), QStringLiteral("a.pngAt64PNG"));
        // The two sides come from separate parses, so equality rests on content and not on a
        // shared record.
        QVERIFY(f == file(text));
        QVERIFY(f != file(R"({"id":"F1"})"));
    }

    // The valid rows have 3, 6, 8, 9 or 12 hex digits, the lengths QColor reads after a "#".
    void colors_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("6 digits") << QByteArray("36a64f") << true;
        QTest::newRow("3 digits") << QByteArray("fff") << true;
        // With eight digits the first two are the alpha: 80 is alpha, then 36, a6 and 4f are red,
        // green and blue.
        QTest::newRow("8 digits, alpha") << QByteArray("8036a64f") << true;
        QTest::newRow("9 digits") << QByteArray("123456789") << true;
        QTest::newRow("12 digits") << QByteArray("0123456789AB") << true;
        // The text must come without its "#". The comparison below adds one, so QColor sees
        // "##36a64f" and refuses it too.
        QTest::newRow("with #") << QByteArray("#36a64f") << false;
        // A colour name is no hex number. QColor knows "red" by name, but not "#red".
        QTest::newRow("word") << QByteArray("red") << false;
        // Every character is a hex digit here, so the length alone is what rules it out.
        QTest::newRow("30 characters") << QByteArray(30, 'a') << false;
        QTest::newRow("5 digits") << QByteArray("12345") << false;
        QTest::newRow("not hex") << QByteArray("12345g") << false;
        QTest::newRow("empty") << QByteArray("") << false;
    }
    // Uses QColor as the reference: the plain ARGB result, the QColor made from it, and Qt's own
    // reading of the text must agree on validity, and on the colour where there is one.
    void colors()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        const Sk::AttachInfo a = attach("{\"color\":\"" + text + "\"}");
        const QColor qt(QString::fromLatin1("#" + text));
        QCOMPARE(a.colorArgb().valid, valid);
        QCOMPARE(qt.isValid(), valid);
        QCOMPARE(a.color().isValid(), valid);
        if (valid)
            QCOMPARE(a.color().rgba(), qt.rgba());
        if (text == "36a64f")
            QCOMPARE(a.color().name(), QStringLiteral("#36a64f"));
        // Each of the three digits is doubled, so fff is the same as ffffff.
        if (text == "fff")
            QCOMPARE(a.color().name(), QStringLiteral("#ffffff"));
        if (text.size() == 8)
            QCOMPARE(a.color().alpha(), 0x80);
    }

    void attachments()
    {
        QCOMPARE(attach("{\"fields\":" + objects(999) + "}").fields().size(), 999);
        // A list of 1000 is dropped whole and not cut to 999, so a caller never sees part of an
        // oversized list. Actions follow the same limit.
        QCOMPARE(attach("{\"fields\":" + objects(1000) + "}").fields().size(), 0);
        QCOMPARE(attach("{\"actions\":" + objects(1000) + "}").actions().size(), 0);

        // One object with good and bad members side by side, to show that a bad member falls back
        // to its own default and leaves its neighbours alone.
        const Sk::AttachInfo a = attach(
            R"({"fields":[{"title":"T","value":"V","short":"true"},{"short":true},7],)"
            R"("id":70000,"channel_id":"C1","author_id":"x","mrkdwn_in":["text","fields",3],)"
            R"("is_share":true,"indent":"true","thumb_width":5,"thumb_height":-2,)"
            R"("image_width":5,"callback_id":"cb","title":"Hi"})");
        // The 7 in the array is no object and is skipped; the two objects keep their order.
        QCOMPARE(a.fields().size(), 2);
        QCOMPARE(a.fields().at(0).title + a.fields().at(0).value, QStringLiteral("TV"));
        // Flags must be JSON booleans. The string "true" counts as false, here and for "indent"
        // further down.
        QVERIFY(!a.fields().at(0).isShort);
        QVERIFY(a.fields().at(1).isShort);
        // 70000 does not fit 16 bits. It is neither truncated, which would give 4464, nor kept as
        // text, so both forms of the id are empty.
        QCOMPARE(a.numericId(), quint16(0));
        QVERIFY(a.idText().isEmpty());
        QCOMPARE(a.chanId(), SkId::literal("C1"));
        QVERIFY(a.authorId().isNull());
        // The flags come from the names listed in "mrkdwn_in"; the 3 among them is ignored.
        QVERIFY(a.markdownInText() && a.markdownInFields() && !a.markdownInPretext() && !a.markdownInFooter());
        QVERIFY(a.isShare() && !a.isIndented() && !a.isMsgUnfurl());
        // Unlike a file's thumbnail, an attachment's size is not checked for its sign, so code
        // that lays it out can meet -2.
        QCOMPARE(a.thumbSize(), QSize(5, -2));
        // The width was given but the height was not, and one side alone makes no size.
        QCOMPARE(a.imageSize(), QSize(-1, -1));
        QCOMPARE(a.callbackId(), QByteArray("cb"));
        QCOMPARE(attach(R"({"id":"abc"})").idText(), QByteArray("abc"));
        // 65535 is the largest numeric id that fits; an id that is not a number goes to idText
        // instead.
        QCOMPARE(attach(R"({"id":65535})").numericId(), quint16(65535));

        // "ts": a number is seconds, a timestamp text is the message, a negative number neither.
        const Sk::AttachInfo secs = attach(R"({"ts":1500000000})");
        QCOMPARE(secs.secsSinceEpoch(), 1500000000u);
        QVERIFY(secs.msgTs().isNull());
        const Sk::AttachInfo text = attach(R"({"ts":"1500000000.000100"})");
        QCOMPARE(text.secsSinceEpoch(), 0u);
        QCOMPARE(text.msgTs(), kTs);
        const Sk::AttachInfo negative = attach(R"({"ts":-5})");
        QVERIFY(negative.secsSinceEpoch() == 0 && negative.msgTs().isNull());

        // Every reader makes a record, and equality is by the hash given.
        QVERIFY(attach("{}") && attach("{}") == attach("{}"));
        // A default record is absent, while one read from "{}" is present though it has no
        // content. The bool test tells the two apart.
        QVERIFY(!Sk::AttachInfo());
        QVERIFY(!Sk::AttachInfo().color().isValid());
        const Sk::AttachInfo fake1 = Sk::AttachInfo::makeFakeSharedMsg(kChan, SkId::literal("U1"), kTs, "hi");
        const Sk::AttachInfo fake2 = Sk::AttachInfo::makeFakeSharedMsg(kChan, SkId::literal("U1"), kTs, "hi");
        QVERIFY(fake1 && fake1.isShare() && fake1.isMsgUnfurl());
        QCOMPARE(fake1.text(), QStringLiteral("hi"));
        // Two fakes from the same arguments still differ, so equality cannot be used to recognise
        // a repeated share.
        QVERIFY(fake1 != fake2);
    }

    // An id ends up as a number, as text, or as neither. At most one of the two columns is set,
    // and the payloads later write whichever it is.
    void actionIds_data()
    {
        QTest::addColumn<QByteArray>("id");
        QTest::addColumn<int>("numeric");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("0012") << QByteArray("\"0012\"") << 12 << QByteArray();
        QTest::newRow("7") << QByteArray("\"7\"") << 7 << QByteArray();
        QTest::newRow("integer 7") << QByteArray("7") << 7 << QByteArray();
        // A short run of digits such as "0012" becomes the number 12 and loses its zeros, but this
        // longer one stays text and keeps them.
        QTest::newRow("00123") << QByteArray("\"00123\"") << 0 << QByteArray("00123");
        QTest::newRow("7a") << QByteArray("\"7a\"") << 0 << QByteArray("7a");
        // A JSON number outside the 16-bit range leaves no trace: the number is 0 and the text is
        // empty, the same as for an empty id. -1 ends the same way.
        QTest::newRow("70000") << QByteArray("70000") << 0 << QByteArray();
        QTest::newRow("-1") << QByteArray("-1") << 0 << QByteArray();
        QTest::newRow("empty") << QByteArray("\"\"") << 0 << QByteArray();
    }
    void actionIds()
    {
        QFETCH(QByteArray, id);
        QFETCH(int, numeric);
        QFETCH(QByteArray, text);
        // The id goes into the JSON as it stands, so the rows carry their own quotes to choose
        // between a string and a number.
        const Sk::AttachAxn a = action(("{\"id\":" + id + "}").constData());
        QCOMPARE(int(a.numericId()), numeric);
        QCOMPARE(a.idText(), text);
    }

    void actionFields()
    {
        const Sk::AttachAxn a = action(
            R"({"type":"select","style":"danger","data_source":"users","name":"n","text":"t","value":"v",)"
            R"("confirm":{"title":"T","text":"X","ok_text":"O"},"options":[{"text":"a","value":"1"}],)"
            R"("option_groups":[{"text":"G","options":[{"text":"b","value":"2"}]}],)"
            R"("selected_options":[{"text":"s1","value":"1"},{"text":"s2","value":"2"}]})");
        // The enums are compared by number: "select" is type 1, "danger" style 2 and "users"
        // source 2. A reordered enum would fail here.
        QCOMPARE(int(a.type()), 1);
        QCOMPARE(int(a.style()), 2);
        QCOMPARE(int(a.dataSource()), 2);
        QCOMPARE(a.typeUtf8() + a.styleUtf8() + a.dataSourceUtf8(), QByteArray("selectdangerusers"));
        QCOMPARE(a.name() + a.text() + a.value(), QStringLiteral("ntv"));
        QCOMPARE(a.confirm().title + a.confirm().text + a.confirm().okText, QStringLiteral("TXO"));
        QVERIFY(a.confirm().dismissText.isEmpty());
        // Both "options" and "option_groups" are given, and the groups win: the only group is G,
        // and the loose option "a" is not added to it.
        QCOMPARE(a.options().size(), 1);
        QCOMPARE(a.options().at(0).label, QStringLiteral("G"));
        // Several options may be selected in the JSON, but the first is the one reported.
        QCOMPARE(a.selectedOption().text, QStringLiteral("s1"));

        // Type and style names match by exact case, so "Button" and "PRIMARY" fall back to 0. That
        // is why the source still reads "static" and the style reads empty.
        const Sk::AttachAxn plain = action(R"({"type":"Button","style":"PRIMARY","options":[]})");
        QCOMPARE(int(plain.type()) + int(plain.style()) + int(plain.dataSource()), 0);
        QVERIFY(plain.styleUtf8().isEmpty());
        QCOMPARE(plain.dataSourceUtf8(), QByteArray("static"));
        // A plain "options" list is wrapped in one group without a label, and even an empty list
        // makes that group. Code that walks groups thus needs no second path.
        QCOMPARE(plain.options().size(), 1);
        QVERIFY(plain.options().at(0).label.isEmpty() && plain.options().at(0).options.isEmpty());
        // With nothing selected the result is a blank option, so callers need no check for an
        // empty list first.
        QVERIFY(action(R"({"selected_options":[]})").selectedOption().text.isEmpty());
        QVERIFY(action("{}") && !Sk::AttachAxn());
    }

    // The expected list holds the group's label first and then one text=value entry for each
    // option that was kept.
    void options_data()
    {
        QTest::addColumn<QByteArray>("groups");
        QTest::addColumn<QStringList>("expected"); // label, then text=value pairs
        QTest::newRow("label string") << QByteArray(R"([{"options":[{"label":"L","value":"1"}]}])")
                                      << QStringList{"", "L=1"};
        // The text may be a plain string or an object with its own "text" member; both give the
        // same option.
        QTest::newRow("text object") << QByteArray(
            R"([{"options":[{"text":{"type":"plain_text","text":"T"},"value":"2"}]}])")
                                     << QStringList{"", "T=2"};
        // The object is there but its text is missing. The option is kept with an empty text,
        // unlike one with no text member at all, which is dropped below.
        QTest::newRow("text object without text")
            << QByteArray(R"([{"options":[{"text":{},"value":"2"}]}])") << QStringList{"", "=2"};
        // Three ways to be dropped: no value, a value that is a number, and an entry that is not
        // an object. The group itself remains, empty.
        QTest::newRow("no value") << QByteArray(R"([{"options":[{"text":"a"},{"text":"b","value":3},"x"]}])")
                                  << QStringList{""};
        QTest::newRow("no text") << QByteArray(R"([{"options":[{"value":"1"}]}])") << QStringList{""};
        // "label" is consulted only when "text" is absent. An empty "text" is still present, so
        // the label L is not used.
        QTest::newRow("empty text wins over label object")
            << QByteArray(R"([{"text":"","label":{"type":"plain_text","text":"L"},"options":[]}])") << QStringList{""};
        // With no "text" the label is taken, here from an object. A group without "options" is
        // still a group.
        QTest::newRow("label object") << QByteArray(R"([{"label":{"type":"plain_text","text":"L"}}])")
                                      << QStringList{"L"};
        QTest::newRow("non-objects skipped") << QByteArray(R"([1,{"text":"G"}])") << QStringList{"G"};
    }
    void options()
    {
        QFETCH(QByteArray, groups);
        QFETCH(QStringList, expected);
        const SkJs::Doc d = SkJs::parseCopy(groups);
        const QVector<Sk::SelOptionGroup> g = Sk::SelOptionGroup::makeFromOptionGroupsArr(d.rootArr());
        // Checked first because at(0) below needs a group to exist; a failed QCOMPARE returns from
        // the test.
        QCOMPARE(g.size(), 1);
        QStringList got{g.at(0).label};
        for (const Sk::SelOption& o : g.at(0).options)
            got << o.text + QLatin1Char('=') + o.value;
        QCOMPARE(got, expected);
    }

    // Covers the dialog, three kinds of element and the comparison rules in one text. The leading
    // 5 in "elements" is no object and must not count.
    void dialogs()
    {
        const char* text = R"({"title":"T","submit_label":"Go","elements":[5,)"
                           R"({"type":"Select","optional":"true","subtype":"email","name":"n","label":"L",)"
                           R"("max_length":40,"min_length":2,"value":"v","placeholder":"p"},)"
                           R"({"type":"select","optional":true,"data_source":"channels","value":"x",)"
                           R"("options":[{"label":"a","value":"1"}],"option_groups":[]},)"
                           R"({"type":"textarea","subtype":"url","options":[]}]})";
        const Sk::Diaglop d = Sk::Diaglop::makeFromJs(Js(text).obj());
        QCOMPARE(d.title() + d.submitLabel(), QStringLiteral("TGo"));
        QCOMPARE(d.elements().size(), 3);
        const Sk::DiaglopElm a = d.elements().at(0);
        // "Select" with a capital is not recognised, so the type falls back to 0, while the exact
        // "select" of the next element gives 2.
        QCOMPARE(int(a.type()), 0);
        // The string "true" does not make an element optional; the real boolean in the next one
        // does.
        QVERIFY(!a.isOptional());
        QCOMPARE(int(a.inputSubtype()), 1);
        QCOMPARE(a.name(), QByteArray("n"));
        QCOMPARE(a.label() + a.defaultValue() + a.placeholder(), QStringLiteral("Lvp"));
        const Sk::DiaglopElm b = d.elements().at(1);
        QCOMPARE(int(b.type()), 2);
        QVERIFY(b.isOptional());
        QCOMPARE(int(b.dataSrc()), 3);
        QCOMPARE(b.defaultValue(), QStringLiteral("x"));
        QVERIFY(b.options().isEmpty()); // "option_groups" wins, even empty
        const Sk::DiaglopElm c = d.elements().at(2);
        // Packs two checks into one number: type 1 for "textarea" and subtype 4 for "url" make 14.
        QCOMPARE(int(c.type()) * 10 + int(c.inputSubtype()), 14);
        // An empty "options" list gives one group without a label, whereas the empty
        // "option_groups" of the element before gave none.
        QCOMPARE(c.options().size(), 1);
        for (const Sk::DiaglopElm& e : d.elements())
            QVERIFY(e.minInputLength() == 0 && e.maxInputLength() == 0);

        // Dialogs compare by hash, elements by record.
        const Sk::Diaglop again = Sk::Diaglop::makeFromJs(Js(text).obj());
        QVERIFY(d == again);
        // The same text parsed again gives new element records, so these differ although the
        // dialogs are equal. An element must be compared with one taken from the same dialog.
        QVERIFY(d.elements().at(0) != again.elements().at(0));
        // Two calls of elements() hand out the same record, so an element equals itself when
        // fetched again.
        QVERIFY(d.elements().at(0) == d.elements().at(0));
        // The root is an array, so obj() is invalid, yet a dialog is still made. Only a
        // default-constructed one tests as absent.
        QVERIFY(Sk::Diaglop::makeFromJs(Js("[1]").obj()));
        QVERIFY(!Sk::Diaglop() && !Sk::DiaglopElm());
    }

    // The payloads are compared byte for byte, so the order of the members is part of the result.
    // At the top level they stand in alphabetical order.
    void payloads_data()
    {
        QTest::addColumn<int>("kind"); // 0 button, 1 select value, 2 options request
        QTest::addColumn<QByteArray>("attachment");
        QTest::addColumn<QByteArray>("action");
        QTest::addColumn<bool>("ephemeral");
        QTest::addColumn<QByteArray>("payload");
        // The id arrives as the string "7" and leaves as the number 7, since it was converted on
        // reading. "is_ephemeral" is left out, not written as false.
        QTest::newRow("button, string id 7")
            << 0 << QByteArray(R"({"id":3,"callback_id":"cb"})") << QByteArray(R"({"id":"7","name":"n","value":"v"})")
            << false
            << QByteArray(R"({"actions":[{"id":7,"name":"n","type":"button","value":"v"}],"attachment_id":3,)"
                          R"("callback_id":"cb","channel_id":"C012AB3CD","message_ts":"1500000000.000100",)"
                          R"("prompt_app_install":false})");
        // A text id stays a quoted string. The missing name, value and callback id are written as
        // empty strings, not omitted.
        QTest::newRow("button, integer 7, ephemeral")
            << 0 << QByteArray(R"({"id":"a1"})") << QByteArray(R"({"id":7,"type":"button"})") << true
            << QByteArray(R"({"actions":[{"id":7,"name":"","type":"button","value":""}],"attachment_id":"a1",)"
                          R"("callback_id":"","channel_id":"C012AB3CD","is_ephemeral":true,)"
                          R"("message_ts":"1500000000.000100","prompt_app_install":false})");
        // The attachment's 70000 was dropped on reading and goes out as 0, and the action's "0012"
        // goes out as 12.
        QTest::newRow("button, 0012 and dropped ids")
            << 0 << QByteArray(R"({"id":70000})") << QByteArray(R"({"id":"0012"})") << false
            << QByteArray(R"({"actions":[{"id":12,"name":"","type":"button","value":""}],"attachment_id":0,)"
                          R"("callback_id":"","channel_id":"C012AB3CD","message_ts":"1500000000.000100",)"
                          R"("prompt_app_install":false})");
        // The reverse of the row before: this action id was kept as text, so it is quoted with its
        // zeros, while the attachment id is a plain number.
        QTest::newRow("button, text ids") << 0 << QByteArray(R"({"id":7})") << QByteArray(R"({"id":"00123"})") << false
                                          << QByteArray(R"({"actions":[{"id":"00123","name":"","type":"button",)"
                                                        R"("value":""}],"attachment_id":7,"callback_id":"",)"
                                                        R"("channel_id":"C012AB3CD","message_ts":"1500000000.000100",)"
                                                        R"("prompt_app_install":false})");
        // A menu sends its data source and the chosen value in "selected_options", in place of the
        // button's "value".
        QTest::newRow("users menu")
            << 1 << QByteArray(R"({"id":1})") << QByteArray(R"({"id":2,"type":"select","data_source":"users"})")
            << false
            << QByteArray(R"({"actions":[{"id":2,"name":"","type":"select","data_source":"users",)"
                          R"("selected_options":[{"value":"U1"}]}],"attachment_id":1,"callback_id":"",)"
                          R"("channel_id":"C012AB3CD","message_ts":"1500000000.000100","prompt_app_install":false})");
        // The action names no source, so its default "static" is written out.
        QTest::newRow("menu without source")
            << 1 << QByteArray(R"({"id":1})") << QByteArray(R"({"id":2,"type":"select"})") << true
            << QByteArray(R"({"actions":[{"id":2,"name":"","type":"select","data_source":"static",)"
                          R"("selected_options":[{"value":"U1"}]}],"attachment_id":1,"callback_id":"",)"
                          R"("channel_id":"C012AB3CD","is_ephemeral":true,"message_ts":"1500000000.000100",)"
                          R"("prompt_app_install":false})");
        // The row's ephemeral column is false, but the payload says true: the request function
        // takes no such flag. The typed text goes in "value", and the name moves to the top level
        // because there is no "actions" list.
        QTest::newRow("options request")
            << 2 << QByteArray(R"({"id":1,"callback_id":"cb"})") << QByteArray(R"({"name":"who"})") << false
            << QByteArray(R"({"attachment_id":1,"callback_id":"cb","channel_id":"C012AB3CD","is_ephemeral":true,)"
                          R"("message_ts":"1500000000.000100","name":"who","value":"U1"})");
    }
    void payloads()
    {
        QFETCH(int, kind);
        QFETCH(QByteArray, attachment);
        QFETCH(QByteArray, action);
        QFETCH(bool, ephemeral);
        QFETCH(QByteArray, payload);
        const Sk::AttachInfo a = attach(attachment);
        // The fetched column named action hides the helper of the same name, so the call needs the
        // namespace in front.
        const Sk::AttachAxn x = tst_sk_misc::action(action.constData());
        const QString value = QStringLiteral("U1");
        QByteArray got;
        // The kind picks the function. A button takes its value from the action itself, while the
        // two menu calls are handed "U1" from here.
        if (kind == 0)
            got = Sk::makeSendAttachAxnButtonJsonPayload(kChan, kTs, ephemeral, a, x);
        else if (kind == 1)
            got = Sk::makeSendAttachAxnSelValJsonPayload(kChan, kTs, ephemeral, a, x, value);
        else
            got = Sk::makeGetAttachOptionsJsonPayload(kChan, kTs, a, x, value);
        QCOMPARE(got, payload);
    }
};

MOX_TEST_MAIN(TestSkMisc)

} // namespace
} // namespace tst_sk_misc

#include "tst_sk_misc.moc"

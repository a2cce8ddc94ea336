/*
 * Fills a message log's entries from a fixture world and checks their contents, geometry, pixels
 * and response to change notices. Stored messages go straight into the world's cache database and
 * pending ones into the session's list; the helpers then append entries to a log by hand, and
 * placeEntries() gives them the rectangles that paintEntry() and the sub-rectangle functions rely
 * on. World, database and pending messages are shared by the whole run, so a test that renames a
 * user changes what later slots see. QtTest runs the slots in declaration order, and the expected
 * names depend on that order.
 */
#include "core/gui/MoxAppTheme.h"
#include "slack/model/SkCache.h"
#include "slack/model/SkManagerPriv.h"
#include "slack/model/SkRelay.h"
#include "slack/ui/SkMsgLog.h"
#include "support/PaintRecorder.h"
#include "support/SkMsgDbFixture.h"
#include "support/SkTestWorld.h"
#include "support/TestFont.h"
#include "toolkit/MoxGuiIcons.h"

#include "support/TestMain.h"
#include <QtGui/QFontMetrics>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtTest/QtTest>

#include <algorithm>

namespace tst_sk_msglog_jig {
namespace {

using namespace SkMsgLogImpl;

namespace {

const SkId C1 = SkId::literal("C1");
const SkId U1 = SkId::literal("U1");
const SkId U2 = SkId::literal("U2");
const SkId U7 = SkId::literal("U7");
// Text red and date blue share no channel, so the blue channel measures the date's ink even where
// other text overlaps it.
const QColor TextRed(255, 0, 0);
const QColor DateBlue(0, 0, 255);
const QColor HighlightColor(0x33, 0x66, 0xff);

// Whole seconds with a zero fraction; ts(303) reads as "303.000000" when a label falls back to the
// timestamp.
SkTs ts(unsigned secs)
{
    return SkTs::fromSecsSinceEpoch(secs, 0);
}

// Paints one entry into a transparent image of the log's size at the entry's own rectangle, so
// image and log coordinates agree. The entry must have been placed first. Sub-rectangles count
// from the entry's corner and need translating by rect.topLeft() before they are looked up here.
QImage paintEntry(SkMsgLog* log, Jig* j)
{
    QImage img(log->size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    // A painter on a plain image takes neither direction nor pen from the widget, so both are
    // handed over by hand.
    p.setLayoutDirection(log->layoutDirection());
    p.setPen(log->palette().color(QPalette::Text));
    j->paint(p, j->rect);
    return img;
}

// Largest value of one channel (premultiplied) over a rectangle.
int maxChannel(const QImage& img, const QRect& r, int (*channel)(QRgb))
{
    int best = 0;
    // Clipping keeps pixel() within the image. A rectangle wholly outside gives an empty loop and
    // the result 0, which hasInk() reports as no ink.
    const QRect in = r & img.rect();
    for (int y = in.top(); y <= in.bottom(); ++y)
        for (int x = in.left(); x <= in.right(); ++x)
            best = qMax(best, channel(img.pixel(x, y)));
    return best;
}

// The image starts transparent, so a single pixel with nonzero alpha proves that something was
// drawn in the rectangle.
bool hasInk(const QImage& img, const QRect& r)
{
    return maxChannel(img, r, qAlpha) > 0;
}

} // namespace

class TestSkMsgLogJig : public QObject {
    Q_OBJECT

    SkTestWorld m_tw;
    // Set once in initTestCase() and used by the logs of the later tests; 0 means no world, a case
    // contents() tries on purpose.
    SkWorld m_w = 0;
    // A read-write connection to the file behind the world's cache, through which insert() stores
    // its rows.
    Sk::DbConnRef m_write;
    // A pending message that stays on its way for the whole run. Its time, 200000, has to be
    // repeated in pendingKey() to find it.
    Sk::PendMsgId m_pend = 0;

    // Makes a log that is not shown, with fixed palette, font and size, so that geometry and
    // colours can be predicted. A null thread gives the channel log, a root's timestamp gives that
    // thread's log.
    std::unique_ptr<SkMsgLog> makeLog(int width, SkTs thread = SkTs(), Qt::LayoutDirection dir = Qt::LeftToRight)
    {
        auto log = std::make_unique<SkMsgLog>();
        QPalette pal = log->palette();
        pal.setColor(QPalette::Text, TextRed);
        pal.setColor(QPalette::Highlight, HighlightColor);
        log->setPalette(pal);
        log->setLayoutDirection(dir);
        // The dial column is added on top, so the widths in the test tables stand for the room
        // left to the entries.
        log->resize(width + log->priv()->dialColumnWidth, 400);
        log->setStyleInputs(SkMsgLog::NoAvatars, 0, TestFont::font(13));
        log->setParams(m_w, C1, thread);
        return log;
    }

    // Looks up the contents by key and appends the entry. The log's entry list holds the shared
    // pointer, so the returned raw pointer is good only while the entry stays in that list.
    // Pending keys are passed with a null author.
    Msg* addMsg(SkMsgLog* log, MsgKey key, SkId author)
    {
        auto m = QSharedPointer<Msg>::create(log);
        setMsgContents(log, m.data(), key, author);
        log->priv()->entries.append(m);
        return m.data();
    }

    // The counterpart of addMsg() for the author and date line above a group; the list owns the
    // entry in the same way, and its rectangle needs placeEntries().
    GroupLine* addGroupLine(SkMsgLog* log, SkId author, unsigned secs)
    {
        auto g = QSharedPointer<GroupLine>::create(log);
        setGroupLineContents(log, g.data(), author, secs);
        log->priv()->entries.append(g);
        return g.data();
    }

    void insert(unsigned secs, const QString& text, int flags = 0, SkTs thread = SkTs(), SkId user = U2,
        const QByteArray& files = QByteArray())
    {
        SkMsgDbFixture::Row r;
        r.chan = C1;
        r.ts = ts(secs);
        r.user = user;
        r.text = text;
        r.flags = flags;
        r.threadTs = thread;
        // A reply belongs to its thread and is not listed in the channel itself; a row without a
        // thread is.
        r.listedInChan = thread.isNull();
        r.files = files;
        SkMsgDbFixture::insertMsg(m_write, r);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(!TestFont::install().isEmpty());
        TestFont::useAsApplicationFont(13);
        MoxGuiIcons::initGlobalData();
        MoxAppTheme::ThemeColors colors = MoxAppTheme::namedThemeColors(MoxAppTheme::themesList().first());
        // The date colour comes from the global theme and not from the log's palette, so it has to
        // be set here, before any log is made.
        colors.chat_timestamp = DateBlue;
        MoxAppTheme::setGlobalThemeColors(colors);
        QVERIFY(m_tw.start());
        m_w = m_tw.addFixtureWorld();
        QVERIFY(m_w);
        const SkCacheRef cache = Sk::getWorldCache(m_w);
        QVERIFY(cache);
        m_write = Sk::DbConnRef(cache->dbConn().fileRef(), Sk::DbMode::ReadWrite);
        QVERIFY(m_write.conn());
        // U7 gets a display name of 200 spaces: very wide, yet without visible ink. dateFade()
        // uses it to crowd the date on the group line.
        m_tw.feed(m_w,
            R"({"type":"user_change","user":{"id":"U7","team_id":"T1","name":"long","updated":1,
            "profile":{"display_name":")"
                + QByteArray(200, ' ') + R"(","real_name":""}}})");
        // The 2000 letters are far wider than any thread label, so the label of the reply at 101
        // must be elided; subRects() measures the width that remains.
        insert(100, QString(2000, QLatin1Char('w')));      // a thread root
        insert(101, QStringLiteral("reply"), 0, ts(100));  // its reply
        insert(102, QStringLiteral("both labels"), 1 | 2); // ephemeral and pinned
        // The solid block covers whole pixels, so its peak alpha shows the painting opacity
        // without the loss that antialiased letters would bring.
        insert(103, QString(QChar(0x2588)));               // a solid block
        insert(104, QStringLiteral("x"));
        // The next rows are thread roots for threadLabel(): a mention to resolve, a file with a
        // title, and a file with an empty title. No row is stored at 303, which gives the case
        // without a root.
        insert(300, QStringLiteral("<@U1> wrote"));
        insert(301, QString(), 0, SkTs(), U2, R"([{"id":"F1","name":"a.png","title":"Plan"}])");
        insert(302, QString(), 0, SkTs(), U2, R"([{"id":"F2","name":"a.png","title":""}])");
        // Starts a new group for U2: the 196 seconds from 104 to 300 stay within one group, the
        // 698 from 302 to 1000 do not. authorShared() counts on exactly two.
        insert(1000, QStringLiteral("a second group"));
        m_pend = SkTestWorld::addPendingMsg(m_w, C1, SkTs(), 200000, QString(QChar(0x2588)));
        QVERIFY(m_pend);
    }

    void cleanupTestCase() { MoxGuiIcons::deinitGlobalData(); }

    // Covers the places a text can come from: the database for a stored key, the session's list
    // for a pending one, and a placeholder when the lookup finds nothing.
    void contents()
    {
        auto log = makeLog(600);
        Msg* stored = addMsg(log.get(), MsgKey(ts(101).value()), U2);
        QCOMPARE(stored->text, QStringLiteral("reply"));
        QCOMPARE(stored->threadTs, ts(100));
        // In a channel log a reply carries the data for its "In thread" label; subRects() shows
        // that a thread log leaves it out.
        QVERIFY(stored->threadData);
        Msg* pend = addMsg(log.get(), SkMsgLogImpl::pendingKey(200000, m_pend), SkId());
        QCOMPARE(pend->text, QString(QChar(0x2588)));
        Msg* gone = addMsg(log.get(), SkMsgLogImpl::pendingKey(200000, 999), SkId());
        QCOMPARE(gone->text, QStringLiteral("<missing pending message>"));

        // World 0 has no cache to read. The entry is kept out of the log's list and is declared
        // after the log it points to, so it is destroyed first.
        SkMsgLog noWorld;
        noWorld.setParams(0, C1, SkTs());
        auto m = QSharedPointer<Msg>::create(&noWorld);
        setMsgContents(&noWorld, m.data(), MsgKey(ts(104).value()), U2);
        QCOMPARE(m->text, QStringLiteral("<missing message cache>"));
    }

    void subRects_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("threadLog");
        QTest::addColumn<bool>("rtl");
        QTest::addColumn<int>("minText");
        QTest::addColumn<int>("maxText");
        // The label stays between 250 and 300 pixels although about 1000 are free, so its width is
        // capped; at 60 pixels it shrinks to at most 20 but does not vanish.
        QTest::newRow("channel log, wide") << 1000 << false << false << 250 << 300;
        QTest::newRow("channel log, narrow") << 60 << false << false << 1 << 20;
        QTest::newRow("right to left") << 1000 << false << true << 250 << 300;
        QTest::newRow("thread log") << 1000 << true << false << 0 << 0;
    }
    // Checks the four slots of a message: r[0] the icon line, null without labels, r[1] the text,
    // and r[2] and r[3] the thread row below it. Message 101 serves both logs: the channel log
    // shows the thread row, the thread log reduces the entry to its text view.
    void subRects()
    {
        QFETCH(int, width);
        QFETCH(bool, threadLog);
        QFETCH(bool, rtl);
        QFETCH(int, minText);
        QFETCH(int, maxText);
        auto log = makeLog(width, threadLog ? ts(100) : SkTs(), rtl ? Qt::RightToLeft : Qt::LeftToRight);
        Msg* m = addMsg(log.get(), MsgKey(ts(101).value()), U2);
        log->placeEntries();
        const int L = log->priv()->lineHeight;
        const std::array<QRect, 4> r = makeMsgSubRects(m);
        QVERIFY(r[0].isNull());
        QCOMPARE(r[1].top(), 0);
        if (threadLog) {
            QVERIFY(!m->threadData);
            QVERIFY(r[2].isNull() && r[3].isNull());
            QCOMPARE(m->rect.height(), m->view.size().height());
            return;
        }
        QVERIFY(m->threadData);
        QVERIFY2(m->threadData->textWidth >= minText && m->threadData->textWidth <= maxText,
            qPrintable(QString::number(m->threadData->textWidth)));
        // QRect::bottom() and right() name the last pixel inside, so the adjoining rectangle
        // starts one further; the +1 and -1 terms here come from that.
        QCOMPARE(r[2].top(), r[1].bottom() + 1);
        QCOMPARE(r[2].height(), L);
        QCOMPARE(r[3].width(), m->threadData->textWidth);
        const int w = m->rect.width();
        // With a line height of 16 the margin is 12 and the gap L / 3 is 5. Right to left in an
        // entry 1000 wide, r[2] then ends at 1000 - 1 - 12 = 987, the mirror image of starting at
        // 12.
        const int margin = qRound(0.75 * L);
        if (rtl) {
            QCOMPARE(r[2].right(), w - 1 - margin);
            QCOMPARE(r[3].right(), r[2].left() - 1 - L / 3);
        } else {
            QCOMPARE(r[2].left(), margin);
            QCOMPARE(r[3].left(), r[2].right() + 1 + L / 3);
        }
        QVERIFY(m->rect.height() > m->view.size().height());
        // The label starts with its own text, whatever the elision left.
        const QImage img = paintEntry(log.get(), m);
        QVERIFY(hasInk(img, r[3].translated(m->rect.topLeft())));
    }

    // The rows follow the order of fallbacks for the label: the root's text with mentions
    // resolved, the file's title, the file's name, then the bare timestamp.
    void threadLabel_data()
    {
        QTest::addColumn<unsigned>("root");
        QTest::addColumn<QString>("label");
        QTest::newRow("root text") << 300u << QStringLiteral("In thread: @Ada wrote");
        QTest::newRow("file title") << 301u << QStringLiteral("In thread: Plan");
        QTest::newRow("file name") << 302u << QStringLiteral("In thread: a.png");
        QTest::newRow("no root") << 303u << QStringLiteral("In thread: 303.000000");
    }
    // Asks for the thread data directly, without an entry. The second request must return the same
    // object, because t still keeps the first one alive.
    void threadLabel()
    {
        QFETCH(unsigned, root);
        QFETCH(QString, label);
        auto log = makeLog(1000);
        QSharedPointer<ThreadData> t = getThreadData(log.get(), C1, ts(root));
        QCOMPARE(t->layout.text(), label);
        QCOMPARE(getThreadData(log.get(), C1, ts(root)), t);
    }

    // The data held in t must change its text in place after the notice, without a second request.
    // U1 stays "Countess" from here on, so threadLabel(), which expects "Ada", has to run earlier.
    void threadLabelFollowsNames()
    {
        auto log = makeLog(1000);
        QSharedPointer<ThreadData> t = getThreadData(log.get(), C1, ts(300));
        m_tw.feed(m_w, R"({"type":"user_change","user":{"id":"U1","team_id":"T1","name":"ada","updated":3,
            "is_owner":true,"profile":{"display_name":"Countess","real_name":"Ada Lovelace","avatar_hash":"a1"}}})");
        SkTestWorld::userRecordChanged(m_w, U1);
        QCOMPARE(t->layout.text(), QStringLiteral("In thread: @Countess wrote"));
    }

    void iconLineLabels()
    {
        auto log = makeLog(600);
        Msg* m = addMsg(log.get(), MsgKey(ts(102).value()), U2);
        QCOMPARE(m->flags, quint8(Msg::Ephemeral | Msg::Pinned));
        log->placeEntries();
        const int L = log->priv()->lineHeight;
        const std::array<QRect, 4> r = makeMsgSubRects(m);
        // With labels the icon line takes one full-width row of height L and pushes the text down
        // by the same amount.
        QCOMPARE(r[0], QRect(0, 0, m->rect.width(), L));
        QCOMPARE(r[1].top(), L);
        // Ephemeral icon and label, a blank of L, then the pinned icon.
        const int ephemEnd = m->rect.left() + L + L / 3 + getEphemLinePtr(log.get())->textWidth;
        const QImage img = paintEntry(log.get(), m);
        const int top = m->rect.top();
        QVERIFY(hasInk(img, QRect(m->rect.left(), top, L, L)));
        // The blank is tested one pixel in from both ends, so soft edges of the neighbours do not
        // count. With L = 16 and an ephemeral label of width t, that label ends at 21 + t, the
        // pinned icon starts at 37 + t and the pinned label at 58 + t, counted from the entry's
        // left edge.
        QVERIFY(!hasInk(img, QRect(ephemEnd + 1, top, L - 2, L)));
        QVERIFY(hasInk(img, QRect(ephemEnd + L, top, L, L)));
        QVERIFY(hasInk(img, QRect(ephemEnd + 2 * L + L / 3, top, getPinnedLinePtr(log.get())->textWidth, L)));
    }

    void pendingDimmed()
    {
        auto log = makeLog(600);
        Msg* stored = addMsg(log.get(), MsgKey(ts(103).value()), U2);
        Msg* pend = addMsg(log.get(), SkMsgLogImpl::pendingKey(200000, m_pend), SkId());
        log->placeEntries();
        QCOMPARE(maxChannel(paintEntry(log.get(), stored), stored->rect, qAlpha), 255);
        // A copy on its way is painted at 60 % opacity: 0.6 * 255 = 153, with 2 levels of slack
        // for rounding. The stored block above must reach the full 255.
        const int a = maxChannel(paintEntry(log.get(), pend), pend->rect, qAlpha);
        QVERIFY2(qAbs(a - 153) <= 2, qPrintable(QString::number(a)));
    }

    // A failed copy is drawn undimmed with a line in the error colour right
    // below its text, that says it was not sent and what its menu offers,
    // legible in every theme and wrapped at the log's width; a copy on its
    // way has no such line. The line keeps to its own entry after a style
    // change, a resize and a reopen, and tells when the menu waits for the
    // connection. A copy the service refused says why, in its words.
    void failedCopyReadsNotSent_data()
    {
        QTest::addColumn<int>("theme");
        QTest::addColumn<int>("width");
        // Three widths times four themes give twelve rows; the width decides whether the line
        // wraps, the theme which red is used.
        for (const int width : {240, 430, 800}) {
            for (const int theme : {MoxAppTheme::Carbon, MoxAppTheme::Polar, MoxAppTheme::Stealth, MoxAppTheme::Sakura})
                QTest::addRow("%d px, theme %d", width, theme) << theme << width;
        }
    }
    void failedCopyReadsNotSent()
    {
        QFETCH(int, theme);
        QFETCH(int, width);
        const QPalette pal = MoxAppTheme::themeColorsToPalette(
            MoxAppTheme::namedThemeColors(MoxAppTheme::ThemeType(theme)));
        // The final 2 marks the copy as failed, and its entry then carries Msg::NotSent. m_pend
        // was added without it and keeps flags 0.
        const Sk::PendMsgId failed = SkTestWorld::addPendingMsg(m_w, C1, SkTs(), 200001, QString(QChar(0x2588)), 2);
        const Sk::PendMsgId refusedId = SkTestWorld::addPendingMsg(m_w, C1, SkTs(), 200002, QStringLiteral("r"), 2);
        // The loop takes references, so the reason lands in the session's own list, before open()
        // builds entries from it. The reason ends in a full stop, yet the expected line has just
        // one there.
        for (SkMngImpl::PendMsg& p : SkMngImpl::getSessionForWorld(m_w)->pendMsgs) {
            if (p.id == refusedId)
                p.failureReason = QStringLiteral("channel is archived.");
        }
        const QString connected = QStringLiteral("Not sent. Right-click to resend or cancel it.");
        const QString refusedConnected = QStringLiteral(
            "Not sent: channel is archived. Right-click to resend or cancel it.");
        std::unique_ptr<SkMsgLog> log;
        Msg* going = nullptr;
        Msg* notSent = nullptr;
        Msg* refused = nullptr;
        Msg* after = nullptr;
        // Replaces the log and looks up the entries again, since the old pointers die with the old
        // log. The theme's palette overrides the one from makeLog(). Stored messages surround the
        // pending ones, so that a wrong height would show as an overlap with the entry below.
        const auto open = [&](int w) {
            log = makeLog(w);
            log->setPalette(pal);
            addMsg(log.get(), MsgKey(ts(104).value()), U2);
            going = addMsg(log.get(), SkMsgLogImpl::pendingKey(200000, m_pend), SkId());
            notSent = addMsg(log.get(), SkMsgLogImpl::pendingKey(200001, failed), SkId());
            refused = addMsg(log.get(), SkMsgLogImpl::pendingKey(200002, refusedId), SkId());
            after = addMsg(log.get(), MsgKey(ts(102).value()), U2);
            log->placeEntries();
        };
        // Run after each change with the words then expected; "when" names the stage in the
        // failure messages. It reads the entry pointers by reference and so follows open().
        const auto check = [&](const char* when, const QString& words, const QString& refusedWords) {
            const int L = log->priv()->lineHeight;
            QCOMPARE(going->flags, quint8(0));
            QVERIFY(makeNotSentRect(going).isNull());
            QVERIFY2(after->rect.top() > refused->rect.bottom() && refused->rect.top() > notSent->rect.bottom(), when);
            for (const auto& m : {std::make_pair(notSent, words), std::make_pair(refused, refusedWords)}) {
                QCOMPARE(m.first->flags, quint8(Msg::NotSent));
                const std::array<QRect, 4> r = makeMsgSubRects(m.first);
                QVERIFY2(r[0].isNull(), when); // the top slot stays for the labels
                QCOMPARE(r[1].top(), 0);
                const QRect line = makeNotSentRect(m.first);
                QCOMPARE(line.top(), r[1].bottom() + 1);
                QCOMPARE(line.width(), m.first->rect.width());
                // The entry is exactly its text plus the not-sent line, with no gap and no icon
                // row.
                QCOMPARE(m.first->rect.height(), r[1].height() + line.height());
                const QExplicitlySharedDataPointer<NotSentLineData> data = getNotSentLinePtr(m.first,
                    m.first->rect.width());
                QCOMPARE(data->layout.text(), m.second);
                // Wrapped, never clipped: every line within the width and the height.
                QVERIFY2(line.height() >= L, when);
                for (int i = 0; i < data->layout.lineCount(); ++i)
                    QVERIFY2(data->layout.lineAt(i).naturalTextWidth() <= line.width(), when);
                QVERIFY2(data->layout.boundingRect().height() <= line.height(), when);
                // Ties wrapping to need: there is more than one line exactly when the unwrapped
                // text is wider than the entry.
                QCOMPARE(data->layout.lineCount() > 1,
                    QFontMetrics(log->priv()->normalFont).horizontalAdvance(m.second) > line.width());
            }
            const QRect line = makeNotSentRect(notSent);
            const std::array<QRect, 4> r = makeMsgSubRects(notSent);

            const QColor red = notSentColor(pal);
            // 4.5 is the usual minimum contrast for normal-sized text. The next check makes sure
            // that reaching it has not washed out the red.
            QVERIFY(MoxColor::contrastRatio(red, pal.color(QPalette::Base)) >= 4.5);
            QVERIFY(red.red() > red.green() + 40 && red.red() > red.blue() + 40);
            const QImage img = paintEntry(log.get(), notSent);
            const QRect at = line.translated(notSent->rect.topLeft());
            int inside = 0, outside = 0;
            for (int y = 0; y < img.height(); ++y) {
                for (int x = 0; x < img.width(); ++x) {
                    const QColor c = QColor::fromRgba(img.pixel(x, y));
                    // Pixels are premultiplied, so their colour equals the pen's only at full
                    // alpha; antialiased edges are left out. The whole image is scanned so that
                    // red outside the line's own rectangle is caught too.
                    const bool reddish = c.alpha() == 255 && qAbs(c.red() - red.red()) <= 8
                        && qAbs(c.green() - red.green()) <= 8 && qAbs(c.blue() - red.blue()) <= 8;
                    if (reddish)
                        ++(at.contains(x, y) ? inside : outside);
                }
            }
            QVERIFY2(inside > 20 && outside == 0,
                qPrintable(QStringLiteral("%1: %2 in, %3 out").arg(when).arg(inside).arg(outside)));
            // The failed copy's text is at full strength; the one on its way dimmed.
            QCOMPARE(maxChannel(img, r[1].translated(notSent->rect.topLeft()), qAlpha), 255);
            const int a = maxChannel(paintEntry(log.get(), going), going->rect, qAlpha);
            QVERIFY2(qAbs(a - 153) <= 2, qPrintable(QString::number(a)));
        };
        open(width);
        // The expected words "Right-click to ..." hold only in this state; further down, 0
        // produces the wording for a missing connection.
        QCOMPARE(log->priv()->worldObs.netState(), quint8(2));
        check("opened", connected, refusedConnected);
        log->setStyleInputs(SkMsgLog::NoAvatars, 4, TestFont::font(13));
        log->placeEntries();
        check("after a style change", connected, refusedConnected);
        // Picks a width that differs from the current one, 430 for 240 and 240 for the others, so
        // the line has to be laid out anew.
        log->resize((width == 240 ? 430 : 240) + log->priv()->dialColumnWidth, 400);
        log->placeEntries();
        check("resized", connected, refusedConnected);
        // A fresh log finds the failed copies again because they live in the session's list and
        // not in the log.
        open(width);
        check("reopened", connected, refusedConnected);

        // Not connected: the menu greys both items, and the line says when they come.
        Sk::Obs::World& world = log->priv()->worldObs;
        Sk::Obs::WorldAccess::netState(&world) = 0;
        world.callback()(&world, 4);
        log->placeEntries();
        check("not connected", QStringLiteral("Not sent. You can resend or cancel it once connected."),
            QStringLiteral("Not sent: channel is archived. You can resend or cancel it once connected."));
        Sk::Obs::WorldAccess::netState(&world) = 2;
        world.callback()(&world, 4);
        log->placeEntries();
        check("connected again", connected, refusedConnected);
    }

    // The codes the service gives for common refusals read in the reader's
    // words on the copy's line; any other reason as the service said it. A
    // copy whose answer was lost after its request went out may be held by
    // the service, and its line says so.
    void refusalCodesReadInWords_data()
    {
        QTest::addColumn<QString>("said");
        QTest::addColumn<int>("flags");
        QTest::addColumn<QString>("line");
        // For a plain refusal the row is named after the code itself, and the full line is built
        // around the words expected for it.
        const auto row = [](const char* said, const char* words) {
            QTest::newRow(said)
                << QString::fromUtf8(said) << 2
                << QStringLiteral("Not sent: %1. Right-click to resend or cancel it.").arg(QString::fromUtf8(words));
        };
        // Bit 16 beside the failed bit 2 changes the opening to "Maybe not sent"; with 2 alone and
        // no reason the plain "Not sent." remains.
        QTest::newRow("answer lost") << QString() << (2 | 16)
                                     << QStringLiteral(
                                            "Maybe not sent: no answer from the service. Right-click to resend or "
                                            "cancel it.");
        QTest::newRow("never written") << QString() << 2
                                       << QStringLiteral("Not sent. Right-click to resend or cancel it.");
        row("channel_not_found", "the channel was not found");
        row("not_in_channel", "you are not a member of this channel");
        row("msg_too_long", "the message is too long");
        row("restricted_action", "posting here is restricted");
        row("rate_limited", "sent too fast");
        row("is_archived", "the channel is archived");
        // An unknown code passes through unchanged. In the row after it the reason's own full stop
        // is dropped, as the sentence supplies one.
        row("invalid_blocks", "invalid_blocks");
        row("Something went wrong.", "Something went wrong");
    }
    void refusalCodesReadInWords()
    {
        QFETCH(QString, said);
        QFETCH(int, flags);
        QFETCH(QString, line);
        const Sk::PendMsgId id = SkTestWorld::addPendingMsg(m_w, C1, SkTs(), 200003, QStringLiteral("r"),
            quint8(flags));
        for (SkMngImpl::PendMsg& p : SkMngImpl::getSessionForWorld(m_w)->pendMsgs) {
            if (p.id == id)
                p.failureReason = said;
        }
        auto log = makeLog(240);
        Msg* refused = addMsg(log.get(), SkMsgLogImpl::pendingKey(200003, id), SkId());
        log->placeEntries();
        QCOMPARE(getNotSentLinePtr(refused, refused->rect.width())->layout.text(), line);
        // The log goes first, so no entry is left for the message erased next. Erasing it keeps
        // the copies of these rows from piling up in the shared session.
        log.reset();
        auto& pend = SkMngImpl::getSessionForWorld(m_w)->pendMsgs;
        pend.erase(std::remove_if(pend.begin(), pend.end(), [id](const SkMngImpl::PendMsg& p) { return p.id == id; }),
            pend.end());
    }

    void selectionBorder_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QColor>("color");
        // The normal border takes the palette's highlight colour, while quick edit has a fixed
        // one. QColor made from a plain RGB number is opaque, so rgba() can be compared directly
        // with a painted pixel.
        QTest::newRow("normal") << int(SkMsgLog::SelBorderNormal) << HighlightColor;
        QTest::newRow("quick edit") << int(SkMsgLog::SelBorderQuickEdit) << QColor(0xcc5555);
    }
    void selectionBorder()
    {
        QFETCH(int, mode);
        QFETCH(QColor, color);
        auto log = makeLog(600);
        Msg* m = addMsg(log.get(), MsgKey(ts(104).value()), U2);
        log->placeEntries();
        // Without a selection the top row is empty, so the ink counted further down comes from the
        // border.
        QVERIFY(!hasInk(paintEntry(log.get(), m), QRect(m->rect.left() + 40, m->rect.top(), 200, 1)));
        log->setSelectionBorderMode(SkMsgLog::SelBorderMode(mode));
        log->setSelection(keyToExtKey(m->key));
        const QImage img = paintEntry(log.get(), m);
        int on = 0, off = 0;
        // Walks along the top edge, clear of both ends. Requiring both coloured and transparent
        // pixels proves a broken line; a solid one would fail on "off".
        for (int x = m->rect.left() + 40; x < m->rect.right() - 4; ++x) {
            const QRgb px = img.pixel(x, m->rect.top());
            if (px == color.rgba())
                ++on;
            else if (qAlpha(px) == 0)
                ++off;
        }
        QVERIFY2(on > 20 && off > 10, qPrintable(QStringLiteral("%1 %2").arg(on).arg(off)));
    }

    void dateFade_data()
    {
        QTest::addColumn<SkId>("author");
        QTest::addColumn<bool>("fades");
        QTest::newRow("long name") << U7 << true;
        QTest::newRow("short name") << U2 << false;
    }
    // Compares the date's blue at its left end with the part beyond two line heights. With L = 16
    // that is pixels 0 to 7 against those from 33 on. A crowding name must leave the start faint,
    // below 80, and a short one above 150, while the rest exceeds 200 in both cases.
    void dateFade()
    {
        QFETCH(SkId, author);
        QFETCH(bool, fades);
        auto log = makeLog(600);
        GroupLine* g = addGroupLine(log.get(), author, 1700000000);
        log->placeEntries();
        // Slot 1 of a group line is the date, slot 0 the author's line, both relative to the
        // entry.
        const QRect date = makeGroupLineRects(g)[1].translated(g->rect.topLeft());
        QVERIFY(date.width() >= 7);
        const QImage img = paintEntry(log.get(), g);
        const int L = log->priv()->lineHeight;
        const int left = maxChannel(img, QRect(date.left(), date.top(), L / 2, date.height()), qBlue);
        const int rest = maxChannel(img, QRect(date.left() + 2 * L + 1, date.top(), date.width(), date.height()),
            qBlue);
        QVERIFY(rest > 200);
        if (fades)
            QVERIFY2(left < 80, qPrintable(QString::number(left)));
        else
            QVERIFY2(left > 150, qPrintable(QString::number(left)));
        // The separator row sits at topPad across the entry.
        const QColor sep = getSeparatorColor(log->palette());
        QCOMPARE(img.pixel(g->rect.left() + 1, g->rect.top() + log->priv()->topPad), sep.rgba());
    }

    void authorShared()
    {
        // Tall enough for the whole conversation: both of Bob's groups show.
        auto log = makeLog(600);
        log->resize(600, 2000);
        // Unlike in the other tests the log is shown and builds its own entries from the database,
        // so nothing is appended by hand.
        log->show();
        QVERIFY(QTest::qWaitForWindowExposed(log.get()));
        QCoreApplication::processEvents();
        QVector<GroupLine*> bobs;
        for (const QSharedPointer<Jig>& j : log->priv()->entries) {
            if (j->kind != Jig::KindGroupLine)
                continue;
            // The kind checked above is what makes this cast valid.
            auto* g = static_cast<GroupLine*>(j.data());
            if (g->author == U2)
                bobs.append(g);
        }
        QCOMPARE(bobs.size(), 2);
        GroupLine* g1 = bobs[0];
        GroupLine* g2 = bobs[1];
        // One author data, so one user observer, for both groups.
        QCOMPARE(g1->authorData, g2->authorData);
        QCOMPARE(g1->authorData->line.name(), QStringLiteral("Bob"));

        PaintRecorder rec;
        // Installed after the first painting is done, so the recorded region holds just what the
        // rename causes to be repainted.
        log->viewport()->installEventFilter(&rec);
        m_tw.feed(m_w,
            R"({"type":"user_change","user":{"id":"U2","team_id":"T1","name":"bob","updated":2,"is_admin":true,
            "profile":{"display_name":"Robert","real_name":"Bob Babbage","avatar_hash":"b2"}}})");
        SkTestWorld::userRecordChanged(m_w, U2);
        // Update requests are queued; the paint events have to be delivered before the region is
        // read.
        QCoreApplication::processEvents();
        QCOMPARE(g1->authorData->line.name(), QStringLiteral("Robert"));
        for (GroupLine* g : {g1, g2}) {
            const QRect line = makeGroupLineRects(g)[0].translated(g->rect.topLeft());
            QVERIFY2(rec.region.contains(line), qPrintable(QStringLiteral("%1").arg(g->rect.top())));
        }
    }

    // Four entries share five data objects: two authors, two dates and one thread, since both
    // messages are the reply at 101. The maps must not keep them alive: once the entries are gone,
    // the counts have to fall to zero.
    void sharedDataDiesWithEntries()
    {
        auto log = makeLog(600);
        addGroupLine(log.get(), U2, 1700000000);
        addMsg(log.get(), MsgKey(ts(101).value()), U2);
        addGroupLine(log.get(), U7, 1700000100);
        addMsg(log.get(), MsgKey(ts(101).value()), U7);
        const RefcDataMaps& maps = log->priv()->maps;
        QCOMPARE(maps.authors->size(), 2);
        QCOMPARE(maps.dates->size(), 2);
        QCOMPARE(maps.threads->size(), 1);
        log->priv()->entries.clear();
        QCOMPARE(maps.authors->size(), 0);
        QCOMPARE(maps.dates->size(), 0);
        QCOMPARE(maps.threads->size(), 0);
    }
};

// The class uses Q_OBJECT inside a .cpp file, so the .moc include at the end is needed for its
// slots to be known to QtTest.
MOX_TEST_MAIN(TestSkMsgLogJig)

} // namespace
} // namespace tst_sk_msglog_jig

#include "tst_sk_msglog_jig.moc"

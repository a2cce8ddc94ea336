#include "core/MoxGlobalEvents.h"
#include "slack/session/SkJson.h"
#include "slack/session/SkValues.h"
#include "slack/ui/SkAppPopups.h"
#include "slack/ui/SkSingleMsgWidget_p.h"
#include "slack/ui/SkTopicLabel_p.h"
#include "support/ModalDriver.h"
#include "support/SkMsgParts.h"
#include "support/SkTestWorld.h"
#include "support/TestAppGlobals.h"
#include "support/TestFont.h"
#include "support/TimerFire.h"
#include "support/UrlCatcher.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/nimbralstyle.h"

#include "support/TestMain.h"
#include <QtGui/QDesktopServices>
#include <QtTest/qtest_gui.h>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDateTimeEdit>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyleFactory>
#include <QtWidgets/QVBoxLayout>

namespace tst_sk_small_widgets {
namespace {

using Hit = Sk::MsgViewHit::Result;

const SkId C1 = SkId::literal("C1");
const SkId U2 = SkId::literal("U2");
const QString LinkUrl = QStringLiteral("https://example.com/a?b=1");

Sk::MsgPith pithOf(const QString& text, const QByteArray& bupsJson = QByteArray())
{
    return Sk::MsgPith::make(C1, SkTs::fromSecsSinceEpoch(1700000000, 0), SkTs(), U2, text, {},
        bupsJson.isEmpty() ? QVector<Sk::TopBup>() : skBupsOfJson(QByteArray(bupsJson).replace('\'', '"')), {}, {}, {},
        QString(), 0, 0);
}

// A widget point over the first part of the message of that kind; null when none.
QPoint pointOn(Sk::SingleMsgWidget& w, quint8 kind)
{
    auto* d = w.priv();
    d->ensureLayout();
    const QPoint origin = w.contentsRect().topLeft();
    for (int y = 1; y < d->view.size().height(); y += 2) {
        for (int x = 1; x < d->view.size().width(); x += 2) {
            if (d->view.hitTest(QPoint(x, y)).kind == kind)
                return origin + QPoint(x, y);
        }
    }
    return QPoint();
}

// The label painted over a magenta ground, without its own background.
QImage paintedLabel(Sk::TopicLabel& label)
{
    QImage img(label.size(), QImage::Format_ARGB32);
    img.fill(Qt::magenta);
    label.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    return img;
}

// The colours of one column of an image.
QSet<QRgb> columnColors(const QImage& img, int x)
{
    QSet<QRgb> out;
    for (int y = 0; y < img.height(); ++y)
        out << img.pixel(x, y);
    return out;
}

QPoint pointOnLink(Sk::TopicLabel& label)
{
    auto* d = label.priv();
    d->ensureLayout();
    for (int y = 1; y < d->rich.size().height(); ++y) {
        for (int x = 1; x < qMin(d->rich.size().width(), label.width()); ++x) {
            if (d->rich.hitTest(QPoint(x, y)).kind == 1)
                return label.contentsRect().topLeft() + QPoint(x, y);
        }
    }
    return QPoint();
}

// The block of one date picker with that initial date (none when null).
struct DateBlock {
    SkJs::Doc doc;
    Sk::TopBup block;
    Sk::BupWagDatePicker picker;
};

std::unique_ptr<DateBlock> dateBlock(const QByteArray& initial)
{
    auto b = std::make_unique<DateBlock>();
    QByteArray json = R"({"type":"actions","block_id":"b1","elements":[{"type":"datepicker","action_id":"day")";
    if (!initial.isNull())
        json += ",\"initial_date\":\"" + initial + "\"";
    b->doc = SkJs::parseCopy(json + "}]}");
    b->block = Sk::TopBup::ofJs(b->doc.rootObj(), 1);
    Sk::BupWag element;
    if (Sk::findBupWagPathInList({b->block}, Sk::BupWagPath{"b1", "day"}, nullptr, &element))
        b->picker = element.toDatePicker();
    return b;
}

// One named part of a recorded form.
QByteArray formPart(const LoopbackHttpServer::Request& call, const QByteArray& name)
{
    for (const QByteArray& part : LoopbackSlack::formText(call).split('|')) {
        if (part.startsWith(name + '='))
            return part.mid(name.size() + 1);
    }
    return QByteArray();
}

void hover(QWidget* w, const QPoint& at)
{
    QMouseEvent move(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &move);
}

class TestSkSmallWidgets : public QObject {
    Q_OBJECT

    SkTestWorld m_tw;
    SkWorld m_w = 0;
    UrlCatcher m_urls;
    TestAppGlobals m_globals;
    std::unique_ptr<MoxGlobalEvents> m_events;

private slots:
    void initTestCase()
    {
        QVERIFY(!TestFont::install().isEmpty());
        TestFont::useAsApplicationFont(13);
        MoxGuiIcons::initGlobalData();
        QVERIFY(m_tw.start());
        m_w = m_tw.addFixtureWorld();
        QVERIFY(m_w);
        m_globals.ensure();
        if (!g_globalEvents) {
            m_events = std::make_unique<MoxGlobalEvents>(nullptr);
            g_globalEvents = m_events.get();
        }
        for (const char* scheme : {"https", "http", "file", "data", "javascript", "myapp"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &m_urls, "openUrl");
    }

    void cleanupTestCase()
    {
        for (const char* scheme : {"https", "http", "file", "data", "javascript", "myapp"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        MoxGuiIcons::deinitGlobalData();
        if (m_events) {
            g_globalEvents = nullptr;
            m_events.reset();
        }
    }

    void cleanup()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            w->close();
        m_urls.urls.clear();
    }

    // Links open with the left button; images only offer their menu.
    void singleMsgPresses()
    {
        Sk::SingleMsgWidget w;
        w.setWorld(m_w);
        w.setMsgPith(pithOf(QString(),
            "[{'type':'section','block_id':'s1','text':{'type':'mrkdwn','text':'see <" + LinkUrl.toUtf8()
                + "|this>'}},"
                  "{'type':'context','block_id':'c1','elements':[{'type':'image',"
                  "'image_url':'https://x.example/n.png','alt_text':'a'}]}]"));
        w.resize(w.sizeHint());
        w.show();
        const QPoint link = pointOn(w, Hit::LinkUrl);
        const QPoint image = pointOn(w, Hit::ImageUrl);
        QVERIFY(!link.isNull() && !image.isNull());

        QTest::mouseClick(&w, Qt::LeftButton, Qt::NoModifier, link);
        QCOMPARE(m_urls.urls, QList<QUrl>{QUrl(LinkUrl)});
        QTest::mouseClick(&w, Qt::LeftButton, Qt::NoModifier, image);
        QCOMPARE(m_urls.urls.size(), 1);
        QVERIFY(!QApplication::activePopupWidget());

        ModalDriver driver;
        driver.closeWindow();
        QTest::mousePress(&w, Qt::RightButton, Qt::NoModifier, image);
        QTRY_VERIFY(driver.answered());
        QCOMPARE(driver.seen.className, QStringLiteral("QMenu"));
        QVERIFY2(driver.seen.actions.contains(QStringLiteral("Copy Link to Clipboard")),
            qPrintable(driver.seen.actions.join('|')));
        QCOMPARE(m_urls.urls.size(), 1);
    }

    // A content change or a new width reaches the layout that holds the widget.
    void singleMsgGeometry()
    {
        QWidget host;
        auto* layout = new QVBoxLayout(&host);
        auto* w = new Sk::SingleMsgWidget(&host);
        w->setWorld(m_w);
        layout->addWidget(w);
        layout->addStretch();
        w->setMsgText(QStringLiteral("one"));
        host.show();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const int oneLine = w->height();
        QCOMPARE(w->sizeHint().width(), 240);
        w->setMsgText(QString(QStringLiteral("word ")).repeated(100));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QVERIFY2(w->height() > 3 * oneLine, qPrintable(QString::number(w->height())));
        const int narrow = w->height();
        w->setContentWidth(480);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCOMPARE(w->sizeHint().width(), 480);
        QVERIFY(w->height() < narrow);

        // Adapting: the widget's own width, never below zero.
        w->setAdaptsWhenResized(true);
        w->setContentsMargins(10, 4, 10, 4);
        delete layout;
        w->resize(15, 100);
        QCOMPARE(w->priv()->viewWidth, 0);
        QVERIFY(w->priv()->relayoutTimer.isActive());
        QVERIFY(fire(w->priv(), w->priv()->relayoutTimer.timerId()));
        QVERIFY(!w->priv()->relayoutTimer.isActive());
        QVERIFY(w->priv()->pointerTimer.isActive());
        w->sizeHint();
        QCOMPARE(w->priv()->view.size(), QSize(0, 0));

        w->resize(300, 100);
        QCOMPARE(w->priv()->viewWidth, 280);
        w->setAdaptsWhenResized(false);
        QCOMPARE(w->priv()->viewWidth, 480);
    }

    // The fonts and the reaction size come from the preferences, again on each change.
    void singleMsgPreferences()
    {
        const MoxPreferences saved = *g_preferences;
        Sk::SingleMsgWidget w;
        w.setWorld(m_w);
        w.setMsgText(QStringLiteral("Ship it `now`"));
        const int before = w.sizeHint().height();
        const Sk::MsgViewStyleData* style = w.priv()->view.style().data();
        QCOMPARE(style->font, w.font());
        g_preferences->message_buffer = TestFont::font(26);
        g_preferences->message_monospace = TestFont::font(20);
        g_preferences->emoji_reaction_size_mode = 1;
        emit g_globalEvents->preferencesChanged();
        style = w.priv()->view.style().data();
        QCOMPARE(style->font.pixelSize(), 26);
        QCOMPARE(style->codeFont.pixelSize(), 20);
        QCOMPARE(int(style->emojiRxnSize), 1);
        QVERIFY(w.sizeHint().height() > before);
        *g_preferences = saved;
        emit g_globalEvents->preferencesChanged();
        QCOMPARE(w.sizeHint().height(), before);
    }

    // The cursor follows what lies under a resting pointer after a resize.
    void singleMsgPointer()
    {
        Sk::SingleMsgWidget w;
        w.setWorld(m_w);
        w.setMsgText("<" + LinkUrl + "|link> and then some plain words");
        w.resize(w.sizeHint());
        w.show();
        const QPoint link = pointOn(w, Hit::LinkUrl);
        QVERIFY(!link.isNull());
        QCursor::setPos(w.mapToGlobal(link));
        QCOMPARE(w.cursor().shape(), Qt::ArrowCursor);
        w.resize(w.width() + 20, w.height());
        auto* d = w.priv();
        QVERIFY(d->pointerTimer.isActive());
        QVERIFY(fire(d, d->pointerTimer.timerId()));
        QVERIFY(!d->pointerTimer.isActive());
        QCOMPARE(w.cursor().shape(), Qt::PointingHandCursor);

        hover(&w, QPoint(w.width() - 2, w.height() - 2));
        QCOMPARE(w.cursor().shape(), Qt::ArrowCursor);
        hover(&w, link);
        QCOMPARE(w.cursor().shape(), Qt::PointingHandCursor);
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&w, &leave);
        QCOMPARE(w.cursor().shape(), Qt::ArrowCursor);
    }
    // Nothing is painted without a world and a topic; an overflowing topic
    // fades under the program's style and is cut under others.
    void topicLabelPainting()
    {
        NimbralStyle nimbral;
        std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
        QVERIFY(fusion);
        const QColor ground(10, 200, 30);
        const QString longTopic = QString(QStringLiteral("Engines and more engines ")).repeated(10);
        struct Case {
            const char* name;
            bool world;
            QString text;
            QStyle* style;
            int width;
            // Expected: anything painted, and the label all ground colour.
            bool painted;
            bool allGround;
        };
        const Case cases[] = {
            {"no world", false, QStringLiteral("Engines"), &nimbral, 200, false, false},
            {"no text", true, QString(), &nimbral, 200, false, false},
            {"fits", true, QStringLiteral("Engines"), &nimbral, 200, true, false},
            {"narrow, ours", true, longTopic, &nimbral, 12, true, true},
            {"narrow, Fusion", true, longTopic, fusion.get(), 12, true, false},
            {"wide, ours", true, longTopic, &nimbral, 200, true, false},
            {"wide, Fusion", true, longTopic, fusion.get(), 200, true, false},
        };
        for (const Case& c : cases) {
            Sk::TopicLabel label;
            label.setStyle(c.style);
            QPalette pal = label.palette();
            pal.setColor(QPalette::Window, ground);
            label.setPalette(pal);
            label.setBackgroundRole(QPalette::Window);
            label.setWorld(c.world ? m_w : 0);
            label.setText(c.text);
            label.resize(c.width, label.sizeHint().height());
            QCOMPARE(label.sizeHint().width(), 0);
            const QImage img = paintedLabel(label);
            QSet<QRgb> colors;
            for (int x = 0; x < img.width(); ++x)
                colors += columnColors(img, x);
            QVERIFY2((colors != QSet<QRgb>{QColor(Qt::magenta).rgb()}) == c.painted, c.name);
            QVERIFY2((colors == QSet<QRgb>{ground.rgb()}) == c.allGround, c.name);
            // The last column of a wide overflowing topic is the ground under
            // our style only.
            if (c.width == 200 && c.text == longTopic) {
                const bool faded = columnColors(img, img.width() - 1) == QSet<QRgb>{ground.rgb()};
                QVERIFY2(faded == (c.style == &nimbral), c.name);
            }
        }
    }

    // A left press on a topic's link opens it and is taken; elsewhere it goes on.
    void topicLabelPresses()
    {
        Sk::TopicLabel label;
        label.setWorld(m_w);
        label.setText("read <" + LinkUrl + "|the docs> first");
        label.setContentsMargins(5, 0, 5, 0);
        label.resize(300, label.sizeHint().height());
        label.show();
        const QPoint link = pointOnLink(label);
        QVERIFY(!link.isNull());
        for (const QPoint& at : {link, QPoint(295, 2)}) {
            QMouseEvent press(QEvent::MouseButtonPress, at, label.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                Qt::NoModifier);
            press.ignore();
            QCoreApplication::sendEvent(&label, &press);
            QCOMPARE(press.isAccepted(), at == link);
        }
        QCOMPARE(m_urls.urls, QList<QUrl>{QUrl(LinkUrl)});
        hover(&label, link);
        QCOMPARE(label.cursor().shape(), Qt::PointingHandCursor);
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&label, &leave);
        QCOMPARE(label.cursor().shape(), Qt::ArrowCursor);
    }

    // Only the schemes of message links open, and only the parsed URL.
    void urlConfirmation()
    {
        struct Case {
            QString url;
            bool openable;
        };
        const Case cases[] = {
            {LinkUrl, true},
            {QStringLiteral("http://example.com/x y"), false},
            {QStringLiteral("javascript:alert(1)"), false},
            {QStringLiteral("file:///etc/passwd"), false},
            {QStringLiteral("data:text/html,x"), false},
            {QStringLiteral("myapp://x"), false},
            {QStringLiteral("HTTPS://example.com"), false},
            {QString(), false},
        };
        for (const Case& c : cases) {
            m_urls.urls.clear();
            QPointer<Sk::OpenUrlConfirmDialog> dialog = new Sk::OpenUrlConfirmDialog(nullptr);
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Confirm Open URL"));
            QVERIFY(!(dialog->windowFlags() & Qt::WindowContextHelpButtonHint));
            dialog->setUrl(c.url);
            dialog->show();
            QCOMPARE(dialog->findChild<QPlainTextEdit*>()->toPlainText(), c.url);
            QCOMPARE(dialog->openButton()->isEnabled(), c.openable);
            QCOMPARE(dialog->label()->text(),
                c.openable ? QStringLiteral("A bot wants this URL to be opened:")
                           : QStringLiteral("This URL cannot be opened:"));
            if (c.openable)
                dialog->openButton()->click();
            else
                dialog->accept();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QVERIFY2(!dialog, qPrintable(c.url));
            QCOMPARE(m_urls.urls, c.openable ? QList<QUrl>{QUrl(c.url)} : QList<QUrl>());
        }

        // Cancel opens nothing.
        QPointer<Sk::OpenUrlConfirmDialog> dialog = new Sk::OpenUrlConfirmDialog(nullptr);
        dialog->setUrl(LinkUrl);
        dialog->show();
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!dialog);
        QVERIFY(m_urls.urls.isEmpty());
    }

    void datePickerInitialDate()
    {
        const QDate today = QDate::currentDate();
        const struct {
            QByteArray initial;
            QDate shown;
        } cases[] = {
            {"2024-02-29", QDate(2024, 2, 29)},
            {"2024-3-5", QDate(2024, 3, 5)},
            {"2024-13-01", today},
            {"2024-02", today},
            {"-2024-01-01", today},
            {"2024--01-01", today},
            {"2024-02-30", today},
            {"2024-0x2-01", today},
            {"", today},
            {QByteArray(), today},
        };
        for (const auto& c : cases) {
            const auto b = dateBlock(c.initial);
            QVERIFY(b->picker);
            Sk::DatePickerWidget picker(nullptr);
            QCOMPARE(picker.dateEdit()->displayFormat(), QLocale().dateFormat(QLocale::ShortFormat));
            picker.setParams(m_w, C1, SkId::literal("B1"), SkTs::fromSecsSinceEpoch(1700000040, 0), false, b->block,
                b->picker);
            QVERIFY2(picker.dateEdit()->date() == c.shown, c.initial.constData());
        }
    }

    // Submit sends one action with the picked date and closes; Cancel, or a
    // picker without its app, only closes.
    void datePickerSubmit()
    {
        const auto b = dateBlock("2024-02-29");
        const SkTs ts = SkTs::fromSecsSinceEpoch(1700000040, 0);
        struct Case {
            const char* name;
            SkId service;
            QDialogButtonBox::StandardButton button; // NoButton: Submit
            bool sends;
        };
        const Case cases[] = {
            {"submit", SkId::literal("B1"), QDialogButtonBox::NoButton, true},
            {"cancel", SkId::literal("B1"), QDialogButtonBox::Cancel, false},
            {"no app", SkId(), QDialogButtonBox::NoButton, false},
        };
        for (const Case& c : cases) {
            const int before = m_tw.rig.slack.calls("blocks.actions").size();
            QPointer<Sk::DatePickerWidget> picker = new Sk::DatePickerWidget(nullptr);
            picker->setAttribute(Qt::WA_DeleteOnClose);
            picker->setParams(m_w, C1, c.service, ts, false, b->block, b->picker);
            picker->dateEdit()->setDate(QDate(2024, 3, 1));
            picker->show();
            QDialogButtonBox* box = picker->buttonBox();
            QPushButton* button = c.button == QDialogButtonBox::NoButton
                ? qobject_cast<QPushButton*>(box->buttons().value(0))
                : box->button(c.button);
            QVERIFY(button);
            QCOMPARE(button->text(), c.button ? QStringLiteral("Cancel") : QStringLiteral("Submit"));
            button->click();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QVERIFY2(!picker, c.name);
            if (c.sends) {
                QVERIFY(m_tw.rig.waitUntil([&] { return m_tw.rig.slack.calls("blocks.actions").size() > before; }));
                const auto calls = m_tw.rig.slack.calls("blocks.actions");
                QCOMPARE(calls.size(), before + 1);
                const QByteArray actions = formPart(calls.last(), "actions");
                QVERIFY2(actions.contains(R"("selected_date":"2024-03-01")"), actions.constData());
                QVERIFY2(actions.contains(R"("action_id":"day")"), actions.constData());
                const QByteArray container = formPart(calls.last(), "container");
                QVERIFY2(container.contains(R"("channel_id":"C1")") && container.contains("1700000040"),
                    container.constData());
                QCOMPARE(formPart(calls.last(), "service_id"), QByteArray("B1"));
            } else {
                // A send holds an operation id until its answer.
                QVERIFY(SkTestWorld::waitIdle());
                QCOMPARE(m_tw.rig.slack.calls("blocks.actions").size(), before);
            }
        }
    }
};

MOX_TEST_MAIN(TestSkSmallWidgets)

} // namespace
} // namespace tst_sk_small_widgets

#include "tst_sk_small_widgets.moc"

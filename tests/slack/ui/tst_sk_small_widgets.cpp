#include "slack/session/SkValues.h"
#include "slack/ui/SkSingleMsgWidget_p.h"
#include "support/ModalDriver.h"
#include "support/SkMsgParts.h"
#include "support/SkTestWorld.h"
#include "support/TestFont.h"
#include "support/TimerFire.h"
#include "support/UrlCatcher.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtGui/QDesktopServices>
#include <QtWidgets/QApplication>
#include <QtWidgets/QVBoxLayout>
#include <QtTest/QtTest>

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

void hover(QWidget* w, const QPoint& at)
{
    QMouseEvent move(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &move);
}

} // namespace

class TestSkSmallWidgets : public QObject {
    Q_OBJECT

    SkTestWorld m_tw;
    SkWorld m_w = 0;
    UrlCatcher m_urls;

private slots:
    void initTestCase()
    {
        QVERIFY(!TestFont::install().isEmpty());
        TestFont::useAsApplicationFont(13);
        MoxGuiIcons::initGlobalData();
        QVERIFY(m_tw.start());
        m_w = m_tw.addFixtureWorld();
        QVERIFY(m_w);
        for (const char* scheme : {"https", "http", "file", "data", "javascript", "myapp"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &m_urls, "openUrl");
    }

    void cleanupTestCase()
    {
        for (const char* scheme : {"https", "http", "file", "data", "javascript", "myapp"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        MoxGuiIcons::deinitGlobalData();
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
        w.setMsgPith(pithOf(QString(), "[{'type':'section','block_id':'s1','text':{'type':'mrkdwn','text':'see <" +
                                           LinkUrl.toUtf8() + "|this>'}},"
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
};

QTEST_MAIN(TestSkSmallWidgets)
#include "tst_sk_small_widgets.moc"

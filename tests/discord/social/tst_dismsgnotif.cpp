/*
 * Exercises a Discord message notification through both of its outlets: the visual that a
 * notification host paints and the tray pop-up that follows after a delay. NotifEnv fills the
 * store and switches the tray preferences on, and params() builds the input that each test hands
 * to setParams(). The visual tests create a visual through item()->createVis() and give it a width
 * before they read its height or pixels. The pop-up test calls showPopupIfAllowed(), finds the
 * pending timer by object name, fires it by hand and reads what the test seam recorded.
 */
#include "DisSocialTestEnv.h"

#include "support/NotifVisHost.h"
#include "support/TestFont.h"

#include "discord/social/DisNotifs.h"
#include "discord/ui/DisListen.h"
#include "discord/ui/DisTextDocument.h"
#include "shell/MoxChatWindow.h"
#include "shell/MoxMainTabs.h"
#include "shell/MoxNotifTestSeam.h"
#include "support/TestMain.h"

namespace tst_dismsgnotif {
namespace {

using DisNotifs::MsgNotifType;

const FlakeId Guild(900);
const FlakeId General(500);
const FlakeId Dm(600);
const FlakeId Bob(70);

// The store knows Bob, the guild channel General and the private channel Dm. User 77 and channel
// 999, used in trayPopups(), are left out on purpose so that the fallback texts can be checked.
struct NotifEnv : SocialEnv {
    NotifEnv()
    {
        store->addUser(Bob, QStringLiteral("bob"));
        store->addGuild(Guild, QStringLiteral("Test Guild"));
        store->addGuildTextChannel(Guild, General, QStringLiteral("general"));
        store->addPrivateChannel(Dm, {Own, Bob});
        // Both preferences are set before the manager updates the icon, so the update already runs
        // with the values the pop-up test needs.
        g_preferences->show_system_tray_icon = true;
        g_preferences->use_system_tray_messages = true;
        MoxNotif::g_moxNotifManager->updateTrayIconVisibility();
    }
};

DisNotifs::MsgNotifParams params(MsgNotifType type, FlakeId channel, FlakeId author, const QString& text)
{
    DisNotifs::MsgNotifParams p;
    p.type = type;
    p.channelId = channel;
    p.authorId = author;
    p.ownUserId = Own;
    p.text = text;
    return p;
}

// Null when the notification has no pending timer, which is the state before the first
// showPopupIfAllowed() and again once a fired timer has been deleted.
QTimer* popupTimer(DisMsgNotif* n)
{
    return n->findChild<QTimer*>(QStringLiteral("popupTimer"));
}

class TestDisMsgNotif : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Paints the header band a second time with the same style values and compares pixels, so a
    // changed icon, font, colour or offset shows up as a difference.
    void headerPerType()
    {
        NotifEnv e;
        QVERIFY(e.signIn());
        NotifVisHost host(TestFont::font());
        const MoxNotifVisStyle& s = host.visStyle;
        const int lh = s.lineHeight;
        const QMargins m = s.margins;
        struct Case {
            MsgNotifType type;
            FlakeId channel;
            int shape;
            QString header;
            bool channelGroup;
        };
        const Case cases[] = {
            {MsgNotifType::Mention, General, 228, QStringLiteral("Mentioned"), true},
            {MsgNotifType::PrivateMessage, Dm, 135, QStringLiteral("Direct Message"), false},
        };
        for (const Case& c : cases) {
            DisMsgNotif n(nullptr);
            n.setParams(params(c.type, c.channel, Bob, QStringLiteral("hi <@42>")));
            // The scoped pointer is declared after n, so at the end of each round the visual goes
            // before the notification it was made from.
            QScopedPointer<DisMsgNotifVis> vis(static_cast<DisMsgNotifVis*>(n.item()->createVis(host.params())));
            vis->setWidthInContainer(400);
            QVERIFY(!vis->authorListener()->isNull());
            QVERIFY(!vis->ownUserListener()->isNull());
            // A private message leaves the channel listener null although a channel id was given;
            // a mention in General sets it.
            QCOMPARE(!vis->channelListener()->isNull(), c.channelGroup);
            QCOMPARE(vis->authorListener()->params().avatarSize, lh);

            // The band starts with the type's icon and text.
            const QImage img = host.paint(vis.data());
            // The reference has the painted image's size and a transparent ground, so pixels
            // without ink must match as well.
            QImage ref(img.size(), QImage::Format_ARGB32_Premultiplied);
            ref.fill(Qt::transparent);
            QPainter rp(&ref);
            rp.setFont(s.font);
            rp.setPen(s.palette.color(QPalette::Text));
            const QRect icon(m.left(), m.top(), lh, lh);
            MoxGuiIcons::qiconOfShape(c.shape).paint(&rp, icon, Qt::AlignCenter, QIcon::Normal);
            QRect drawn;
            // QRect::right() is the last column inside the rectangle, hence the first + 1. With a
            // left margin of 4 and a line height of 16 the icon covers columns 4 to 19, and the
            // text starts at 19 + 1 + 4 + 1 = 25.
            rp.drawText(QRect(QPoint(icon.right() + 1 + m.left() + 1, m.top()),
                            QPoint(ref.width() - 1, m.top() + lh - 1)),
                Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, c.header, &drawn);
            rp.end();
            // The width ends at the last column that drawText() reported as used, so what the
            // visual paints to the right of the header text stays out of the exact comparison.
            const QRect headerPart(0, 0, drawn.right() + 1, m.top() + lh);
            QCOMPARE(img.copy(headerPart), ref.copy(headerPart));
            // Author, arrow and own account follow.
            QVERIFY(!inkBounds(img.copy(QRect(drawn.right() + 12, m.top(), 200, lh))).isEmpty());
        }
    }

    void documentAndHeight()
    {
        NotifEnv e;
        QVERIFY(e.signIn());
        NotifVisHost host(TestFont::font());
        const MoxNotifVisStyle& s = host.visStyle;
        const QString text = QStringLiteral("a message long enough to wrap more than once at three hundred pixels "
                                            "and a little less often at six hundred pixels of width");
        DisMsgNotif n(nullptr);
        // Parameters set before any visual reach it at its first width.
        n.setParams(params(MsgNotifType::Mention, General, Bob, text));
        QScopedPointer<DisMsgNotifVis> vis(static_cast<DisMsgNotifVis*>(n.item()->createVis(host.params())));
        // No document exists until the visual has been given a width, so callers have to expect
        // null here.
        QVERIFY(!vis->document());
        QCOMPARE(n.item()->visuals.size(), 1);
        // Starting at 0 makes the first round check that the height is not zero; the second round
        // checks that 600 pixels give another height than 300. The text must therefore be long
        // enough to wrap into a different number of lines at the two widths.
        int previous = 0;
        for (int w : {300, 600}) {
            vis->setWidthInContainer(w);
            DisTextDocument* doc = vis->document();
            QVERIFY(doc);
            QCOMPARE(doc->toPlainText(), text);
            QCOMPARE(doc->textWidth(), qreal(w - s.margins.left() - s.margins.right()));
            // One header line, the top and bottom margins, and the document's own height cut to
            // whole pixels.
            QCOMPARE(vis->height(), s.lineHeight + s.margins.top() + s.margins.bottom() + int(doc->size().height()));
            QVERIFY(vis->height() != previous);
            previous = vis->height();
        }
        // Narrower than the margins: with 4 pixels on each side, 2 - 8 would give -6. The text
        // width has to stop at 0, because QTextDocument takes -1 to mean that lines are not broken
        // at all.
        vis->setWidthInContainer(2);
        QCOMPARE(vis->document()->textWidth(), 0.0);

        // New parameters reach the live visual; "Go" only with a channel.
        QCOMPARE(n.item()->actionsCount(), 1);
        QCOMPARE(n.item()->actions().at(0).text(), QStringLiteral("Go"));
        // The visual gets no new width after this call, so the checks below show that setParams()
        // alone refreshes its document. The null channel id takes away both the action and the
        // channel listener.
        n.setParams(params(MsgNotifType::PrivateMessage, FlakeId(), Bob, QStringLiteral("short")));
        QCOMPARE(vis->document()->toPlainText(), QStringLiteral("short"));
        QVERIFY(vis->channelListener()->isNull());
        QCOMPARE(n.item()->actionsCount(), 0);
    }

    void visualOutlivesNotification()
    {
        NotifEnv e;
        NotifVisHost host(TestFont::font());
        // On the heap, so that it can be deleted while the visual is still alive, the reverse of
        // the order in the other tests.
        auto* n = new DisMsgNotif(nullptr);
        n->setParams(params(MsgNotifType::Mention, General, Bob, QStringLiteral("hi")));
        QScopedPointer<MoxNotifVis> vis(n->item()->createVis(host.params()));
        vis->setWidthInContainer(300);
        const int height = vis->height();
        QVERIFY(!inkBounds(host.paint(vis.data())).isEmpty());
        delete n;
        QVERIFY(inkBounds(host.paint(vis.data())).isEmpty());
        // At a third of the width the text might wrap anew, but without its notification the
        // visual keeps the height it had.
        vis->setWidthInContainer(100);
        QCOMPARE(vis->height(), height);
    }

    void trayPopups()
    {
        NotifEnv e;
        QVERIFY(e.signIn());
        MoxNotifTestSeam::Recording rec;
        struct Case {
            MsgNotifType type;
            FlakeId channel;
            FlakeId author;
            QString text;
            QString title;
            QString body;
        };
        // Each row covers a fallback. An empty text gives the general body, an author missing from
        // the store appears as the bare id, "<77>", and a missing channel gives the title
        // "Discord". The "<b>" has to come through unchanged.
        const Case cases[] = {
            {MsgNotifType::PrivateMessage, Dm, Bob, QString(), QStringLiteral("Direct Message"),
                QStringLiteral("New notification")},
            {MsgNotifType::Mention, General, FlakeId(77), QStringLiteral("hi <b>"), QStringLiteral("#general"),
                QStringLiteral("<77> hi <b>")},
            {MsgNotifType::Mention, FlakeId(999), Bob, QStringLiteral("yo"), QStringLiteral("Discord"),
                QStringLiteral("<bob> yo")},
        };
        for (const Case& c : cases) {
            DisMsgNotif n(nullptr);
            n.setParams(params(c.type, c.channel, c.author, c.text));
            // The recorded list keeps growing from case to case, so each round compares with the
            // count at its own start.
            const int before = MoxNotifTestSeam::popups().size();
            n.showPopupIfAllowed();
            QTimer* t = popupTimer(&n);
            QVERIFY(t);
            QVERIFY(t->isSingleShot());
            QCOMPARE(t->interval(), 200);
            // Nothing may appear before the delay has run out; firing the timer by hand then
            // spares the test the 200 ms wait.
            QCOMPARE(MoxNotifTestSeam::popups().size(), before);
            fire(t);
            QCOMPARE(MoxNotifTestSeam::popups().size(), before + 1);
            QCOMPARE(MoxNotifTestSeam::popups().last().title, c.title);
            QCOMPARE(MoxNotifTestSeam::popups().last().text, c.body);
        }

        // A click opens the channel in the window that shows it.
        auto* window = new MoxChatWindow();
        // The test deletes the window itself at the end, so a close must not delete it first.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->show();
        MoxMainTabs* tabs = window->mainTabs();
        // General goes into the first tab and the accounts page into a second, which becomes
        // current. The click then has to switch tabs for the check to pass.
        tabs->openNavLoc(MoxNavLoc::discordChannel(General), MoxTabs::TargetHint::CurrentTab,
            MoxTabs::SubstitueHint::NoSubstitute, MoxTabs::ChangeToHint::ChangeTo);
        tabs->openNavLoc(MoxNavLoc::accounts(), MoxTabs::TargetHint::NewTab, MoxTabs::SubstitueHint::NoSubstitute,
            MoxTabs::ChangeToHint::ChangeTo);
        QVERIFY(tabs->currentNavLoc() == MoxNavLoc::accounts());
        // Minimized, the window does not count as showing the channel to the user. The last part
        // of the test shows that an active window holds the pop-up back.
        window->showMinimized();
        DisMsgNotif n(nullptr);
        n.setParams(params(MsgNotifType::Mention, General, Bob, QStringLiteral("look")));
        n.showPopupIfAllowed();
        fire(popupTimer(&n));
        QVERIFY(MoxNotifTestSeam::clickPopup());
        QTRY_VERIFY(tabs->currentNavLoc() == MoxNavLoc::discordChannel(General));

        // The user comes back before the delay ends: no pop-up.
        window->showMinimized();
        const int shown = MoxNotifTestSeam::popups().size();
        // The fired timer is removed by a deferred delete, which is delivered here. Otherwise
        // popupTimer() could return the old timer in place of the one started next.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!popupTimer(&n));
        n.showPopupIfAllowed();
        QTimer* t = popupTimer(&n);
        QVERIFY(t && t->isActive());
        window->showNormal();
        // The click left General as the current tab, so once the window is active the user is
        // looking at that channel. The decision is made when the timer fires, not when it starts:
        // the timer was already running before the window came back.
        QApplication::setActiveWindow(window);
        QVERIFY(QTest::qWaitForWindowActive(window));
        fire(t);
        QCOMPARE(MoxNotifTestSeam::popups().size(), shown);
        delete window;
    }
};

MOX_TEST_MAIN(TestDisMsgNotif)

} // namespace
} // namespace tst_dismsgnotif

#include "tst_dismsgnotif.moc"

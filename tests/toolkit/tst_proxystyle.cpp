/*
 * Checks the shared main tool bar proxy style over two base styles, Fusion and NimbralStyle, along
 * with the tab badges and extension buttons it paints. The proxy takes a base matching the
 * application's style when its instance is created, so a test sets the application style first,
 * and the instance is destroyed after each test. BadgePage serves as the tab page: MoxTabs creates
 * it for a channel location, and it looks up its badge in a static table. Badges are then found in
 * grabbed images by counting pixels of one fill colour, set before the first test.
 */
#include "core/gui/MoxAppTheme.h"
#include "shell/IMoxTabbedWidget.h"
#include "shell/MoxMainTabs.h"
#include "support/BadgeStyleGlobals.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxPaintUtils.h"
#include "toolkit/MoxProxyStyles.h"
#include "toolkit/nimbralstyle.h"

#include "support/TestMain.h"
#include <QtTest/QtTest>
#include <QtWidgets/QStyleFactory>
#include <QtWidgets/QStyleOption>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QToolButton>

namespace tst_proxystyle {
namespace {

// A tab page that reports the badge its channel id picks from a table.
class BadgePage : public QWidget, public IMoxTabbedWidget {
    Q_OBJECT
    Q_INTERFACES(IMoxTabbedWidget)
public:
    // Static because MoxTabs creates the pages itself and the test has no chance to hand each one
    // its badge. It must be filled before tabs are inserted.
    static QVector<int> badges;
    explicit BadgePage(QWidget* parent) : QWidget(parent) {}
    QString tabText() override { return QStringLiteral("Tab"); }
    QIcon tabIcon() override { return QIcon(); }
    int tabBadge() override { return m_badge; }
    MoxNavLoc tabNavLoc() const override { return m_loc; }
    void tabNavBegin(const MoxNavLoc& loc, MoxTabNavBeginOpts&) override
    {
        m_loc = loc;
        // value() returns 0 for an index outside the table, so a page for an unlisted channel
        // simply has no badge.
        m_badge = badges.value(int(loc.disChannel.value()));
    }

signals:
    void tabDataChanged(const MoxTabbedDataChangeFlags& flags);
    void tabStatusUpdated(const QRect& rect);

private:
    MoxNavLoc m_loc;
    int m_badge = 0;
};

QVector<int> BadgePage::badges;

namespace {

// A colour the tab bar does not otherwise paint; the check for exactly zero badge pixels depends
// on that.
const QColor kBadgeFill(255, 0, 255);

// Pixels of the badge fill colour inside r.
int badgePixels(const QImage& img, const QRect& r)
{
    // Counts exact matches, so blended edge pixels of the badge are left out. QRect's right() and
    // bottom() are the last pixels inside, hence the <= in both loops, and the rectangle must lie
    // within the image.
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (img.pixelColor(x, y) == kBadgeFill)
                ++n;
    return n;
}

// Converts to one fixed format so that two results can be compared directly as images.
QImage render(const QIcon& icon, int side, QIcon::Mode mode = QIcon::Normal)
{
    return icon.pixmap(QSize(side, side), mode).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

}

class TestProxyStyle : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { BadgeStyleGlobals::init(kBadgeFill); }
    void cleanupTestCase() { BadgeStyleGlobals::deinit(); }
    // Runs after every test. Without it the next test would get an instance still built on the
    // previous test's base style.
    void cleanup() { MoxMainToolBarProxyStyle::destroyInstanceIfAny(); }

    void overFusion()
    {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        MoxMainToolBarProxyStyle* s = MoxMainToolBarProxyStyle::instance();
        QCOMPARE(MoxMainToolBarProxyStyle::instance(), s);
        QVERIFY(!s->baseIsNimbral());
        QVERIFY(s->baseStyle() != QApplication::style()); // a fresh instance, not the application's
        QCOMPARE(s->baseStyle()->objectName().toLower(), QStringLiteral("fusion"));
        // The extension extent is the proxy's own; the tab shift and button margin below are
        // passed through from Fusion.
        QCOMPARE(s->pixelMetric(QStyle::PM_ToolBarExtensionExtent), 23);
        QCOMPARE(s->pixelMetric(QStyle::PM_TabBarTabShiftVertical),
            QApplication::style()->pixelMetric(QStyle::PM_TabBarTabShiftVertical));
        QCOMPARE(s->pixelMetric(QStyle::PM_ButtonMargin), QApplication::style()->pixelMetric(QStyle::PM_ButtonMargin));

        QStyleOptionTab tab;
        tab.rect = QRect(0, 0, 100, 24);
        tab.text = QStringLiteral("General");
        // For contents 80 wide the proxy answers a width of 40, while the height remains whatever
        // the base style computes.
        const QSize base = QApplication::style()->sizeFromContents(QStyle::CT_TabBarTab, &tab, QSize(80, 20));
        QCOMPARE(s->sizeFromContents(QStyle::CT_TabBarTab, &tab, QSize(80, 20)), QSize(40, base.height()));

        QCOMPARE(render(s->standardIcon(QStyle::SP_DialogCloseButton), 16), render(MoxGuiIcons::qiconOfShape(226), 16));

        MoxMainToolBarProxyStyle::destroyInstanceIfAny();
        // The static pointer has to be cleared with the object, since instance() must build a new
        // one on the next call.
        QCOMPARE(MoxMainToolBarProxyStyle::g_instance, nullptr);
        QVERIFY(MoxMainToolBarProxyStyle::instance());
    }

    void overNimbral()
    {
        // QApplication takes ownership of the style passed in, which is why nothing here deletes
        // it.
        QApplication::setStyle(new NimbralStyle);
        MoxMainToolBarProxyStyle* s = MoxMainToolBarProxyStyle::instance();
        QVERIFY(s->baseIsNimbral());
        QVERIFY(qobject_cast<NimbralStyle*>(s->baseStyle()));
        QVERIFY(s->baseStyle() != QApplication::style());
        QCOMPARE(s->pixelMetric(QStyle::PM_TabBarTabShiftVertical), 0);
        QCOMPARE(s->pixelMetric(QStyle::PM_TabBarTabShiftHorizontal), 0);

        QTabWidget tw;
        tw.addTab(new QWidget, QStringLiteral("One"));
        tw.resize(300, 200);
        QStyleOptionTabWidgetFrame frame;
        frame.initFrom(&tw);
        frame.rect = tw.rect();
        frame.tabBarSize = QSize(100, 24);
        frame.rightCornerWidgetSize = QSize(30, 20);
        // The proxy's bar starts one pixel further left with its right edge unchanged, so it is
        // one pixel wider than the base's, not shifted.
        const QRect baseBar = s->baseStyle()->subElementRect(QStyle::SE_TabWidgetTabBar, &frame, &tw);
        const QRect bar = s->subElementRect(QStyle::SE_TabWidgetTabBar, &frame, &tw);
        QCOMPARE(bar.left(), baseBar.left() - 1);
        QCOMPARE(bar.right(), baseBar.right());

        // The right corner widget sits at the right end of the tab row, centred.
        const QRect pane = s->subElementRect(QStyle::SE_TabWidgetTabPane, &frame, &tw);
        // The expected centre is taken from a rectangle spanning the pane's width and the bar's
        // height. Using QRect::center() on both sides makes them round alike.
        const QRect corner = s->subElementRect(QStyle::SE_TabWidgetRightCorner, &frame, &tw);
        QCOMPARE(corner.size(), QSize(30, 20));
        QCOMPARE(corner.right(), pane.right());
        QCOMPARE(corner.center().y(),
            QRect(QPoint(pane.left(), bar.top()), QPoint(pane.right(), bar.bottom())).center().y());

        // The close button ends 2 pixels inside the tab.
        QStyleOptionTab tab;
        // A left of 10 and a width of 120 put the last column at 129, so the button must end at
        // 127. Right to left it mirrors and must start at 12.
        tab.rect = QRect(10, 0, 120, 24);
        tab.direction = Qt::LeftToRight;
        const QRect close = s->subElementRect(QStyle::SE_TabBarTabRightButton, &tab, nullptr);
        QCOMPARE(close.right(), tab.rect.right() - 2);
        tab.direction = Qt::RightToLeft;
        QCOMPARE(s->subElementRect(QStyle::SE_TabBarTabRightButton, &tab, nullptr).left(), tab.rect.left() + 2);

        // Restores Fusion so that later tests which set no style do not run on NimbralStyle.
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    }

    void noPageFound()
    {
        QStyleOptionTab tab;
        // Three lookups that lead to no page must each give 0, meaning no badge: a one-pixel-wide
        // rectangle, a tab bar outside any main tabs, and no widget at all.
        tab.rect = QRect(0, 0, 1, 24);
        QTabBar loose;
        loose.addTab(QStringLiteral("A"));
        QCOMPARE(MoxProxyStylesImpl::tabBadgeFromPaintOpt(&tab, &loose), 0);
        tab.rect = QRect(0, 0, 50, 24);
        QCOMPARE(MoxProxyStylesImpl::tabBadgeFromPaintOpt(&tab, &loose), 0); // not inside main tabs
        QCOMPARE(MoxProxyStylesImpl::tabBadgeFromPaintOpt(&tab, nullptr), 0);

        // A page without a badge leaves the text rectangle as the base makes it.
        MoxMainTabs tabs;
        tabs.resize(400, 300);
        tabs.insertTab(MoxNavLoc(), 0, MoxTabs::ChangeToHint::ChangeTo);
        MoxMainToolBarProxyStyle* s = MoxMainToolBarProxyStyle::instance();
        QTabBar* bar = tabs.tabBar();
        QStyleOptionTab opt;
        opt.initFrom(bar);
        // The real tab rectangle is used so that the lookup reaches an actual page; the unchanged
        // text rectangle is then due to the missing badge and not to a failed lookup.
        opt.rect = bar->tabRect(0);
        opt.text = QStringLiteral("Tab");
        QCOMPARE(s->subElementRect(QStyle::SE_TabBarTabText, &opt, bar),
            s->baseStyle()->subElementRect(QStyle::SE_TabBarTabText, &opt, bar));
    }

    // Pages report their unread badge; the tab paints it beside the title.
    void tabBadges()
    {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        // Bit 0 is a flag and the bits above it hold a count. 7 << 1 is 14, a count of 7 without
        // the flag; 1 is the flag alone; (120 << 1) | 1 is 241, a count of 120 with the flag.
        const QVector<int> badges = {7 << 1, 0, 1, (120 << 1) | 1};
        BadgePage::badges = badges;
        QVERIFY(MoxTabs::registerPage<BadgePage>(MoxNav::Type::Discord, MoxNav::DiscordView::Channel));
        MoxMainTabs tabs;
        // Channel id, tab index and table index are the same number, so tab i shows badges[i]. The
        // page class has to be registered before this loop for the tabs to use it.
        for (int i = 0; i < badges.size(); ++i)
            tabs.insertTab(MoxNavLoc::discordChannel(FlakeId(quint64(i))), i, MoxTabs::ChangeToHint::DontChangeTo);
        tabs.resize(800, 200);
        tabs.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tabs));
        QTabBar* bar = tabs.tabBar();
        QCOMPARE(bar->count(), 4);
        QCOMPARE(bar->style(), MoxMainToolBarProxyStyle::instance());
        // tabRect() values are used directly as image coordinates, which assumes one image pixel
        // per widget pixel.
        const QImage img = bar->grab().toImage();
        QVERIFY(badgePixels(img, bar->tabRect(0)) > 10);
        QCOMPARE(badgePixels(img, bar->tabRect(1)), 0);
        const int plusOnly = badgePixels(img, bar->tabRect(2));
        QVERIFY(plusOnly > 10);
        QVERIFY(badgePixels(img, bar->tabRect(3)) > plusOnly); // "120+" is a wider pill than "1+"

        // The text rectangle gives way to the badge; a tab without one keeps it.
        MoxMainToolBarProxyStyle* s = MoxMainToolBarProxyStyle::instance();
        for (int i : {0, 1}) {
            QStyleOptionTab opt;
            opt.initFrom(bar);
            // The rectangle is the one thing that differs between the two passes, so it is what
            // tells the style which tab, and thus which badge, is meant.
            opt.rect = bar->tabRect(i);
            opt.text = QStringLiteral("Tab");
            const QRect base = s->baseStyle()->subElementRect(QStyle::SE_TabBarTabText, &opt, bar);
            const QRect text = s->subElementRect(QStyle::SE_TabBarTabText, &opt, bar);
            // The badge takes its room from the right end of the text; the left edge must not
            // move.
            QCOMPARE(text.left(), base.left());
            if (i == 1)
                QCOMPARE(text, base);
            else
                QVERIFY(text.right() < base.right());
        }
        tabs.hide();
        // The registration outlives the tabs, so it is undone here to keep other tests from
        // getting BadgePage for channels.
        MoxTabs::unregisterPage(MoxNav::Type::Discord, MoxNav::DiscordView::Channel);
    }

    // Extension buttons draw the chevron shape, greyed when disabled.
    void extensionButton()
    {
        MoxMainToolBarProxyStyle* s = MoxMainToolBarProxyStyle::instance();
        QToolButton ext;
        // The object name is what marks an extension button. The plain button below has the same
        // style, size and auto-raise setting, so the name alone explains the different image.
        ext.setObjectName(QStringLiteral("qt_toolbar_ext_button"));
        ext.setStyle(s);
        ext.resize(20, 30);
        ext.setAutoRaise(true);
        const QImage on = ext.grab().toImage();
        ext.setEnabled(false);
        const QImage off = ext.grab().toImage();
        QVERIFY(on != off);

        QToolButton plain;
        plain.setStyle(s);
        plain.resize(20, 30);
        plain.setAutoRaise(true);
        QVERIFY(plain.grab().toImage() != on); // an ordinary button draws no icon
    }
};

MOX_TEST_MAIN(TestProxyStyle)

} // namespace
} // namespace tst_proxystyle

#include "tst_proxystyle.moc"

// The Slack menus and message windows on the fixture workspace:
// "msgmenu": the log beside the menu of one of its messages and the author
// menu with its user banner (menus drawn in place, not as pop-ups);
// "editshare": the edit window with its text unchanged (Apply disabled) and
// the share prompt of the same message.

#include "GalleryPages.h"

#include "support/SkMsgDbFixture.h"
#include "support/SkTestWorld.h"

#include "slack/model/SkCache.h"
#include "slack/ui/SkMenu.h"
#include "slack/ui/SkMsgEdit.h"
#include "slack/ui/SkMsgLog.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QMenu>

namespace page_menus {

const SkId C1 = SkId::literal("C1");
const SkId U1 = SkId::literal("U1");
const SkId U2 = SkId::literal("U2");
constexpr unsigned Base = 1700000000;
const QString Text = QStringLiteral("The build on <#C1> is green again :tada: thanks <@U1>");

SkWorld fillWorld(SkTestWorld* tw)
{
    const SkWorld world = tw->addFixtureWorld();
    const SkCacheRef cache = Sk::getWorldCache(world);
    if (!world || !cache) {
        qWarning("The fake workspace did not answer");
        return 0;
    }
    const Sk::DbConnRef write(cache->dbConn().fileRef(), Sk::DbMode::ReadWrite);
    const auto add = [&write](unsigned secs, SkId user, const QString& text, const QByteArray& reactions) {
        SkMsgDbFixture::Row r;
        r.chan = C1;
        r.ts = SkTs::fromSecsSinceEpoch(Base + secs, 0);
        r.user = user;
        r.text = text;
        r.reactions = reactions;
        SkMsgDbFixture::insertMsg(write, r);
    };
    add(10, U1, QStringLiteral("Should we move the release to Thursday?"), QByteArray());
    add(60, U2, Text, R"([{"name":"tada","users":["U1","U3"],"count":2}])");
    return world;
}

// A menu drawn as a plain child widget, so that a window grab shows it.
QMenu* inPlace(QMenu* menu)
{
    menu->setWindowFlags(Qt::Widget);
    menu->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return menu;
}

QWidget* menusPage(SkTestWorld* tw)
{
    const SkWorld world = fillWorld(tw);
    auto* page = new QWidget;
    auto* row = new QHBoxLayout(page);
    auto* log = new SkMsgLog(page);
    log->setMinimumSize(420, 360);
    log->setParams(world, C1, SkTs());
    log->setSelection(Sk::MsgLogKey{1, SkTs::fromSecsSinceEpoch(Base + 60, 0).value()});
    row->addWidget(log, 1);
    auto* menus = new QVBoxLayout;
    auto* msgMenu = inPlace(new QMenu(page));
    Sk::addNormalMsgQActions(msgMenu, log, world, C1, U2, SkTs::fromSecsSinceEpoch(Base + 60, 0), SkTs(), Text, 0);
    menus->addWidget(msgMenu);
    auto* userMenu = inPlace(new QMenu(page));
    SkMenu::addUserMenuActions(userMenu, world, U2, log);
    menus->addWidget(userMenu);
    menus->addStretch(1);
    row->addLayout(menus);
    return page;
}

QWidget* editSharePage(SkTestWorld* tw)
{
    const SkWorld world = fillWorld(tw);
    const SkTs ts = SkTs::fromSecsSinceEpoch(Base + 60, 0);
    auto* page = new QWidget;
    auto* row = new QHBoxLayout(page);
    auto* edit = new SkMsgEdit(page);
    edit->setAcceptButtonText(QStringLiteral("Apply"));
    edit->setParams(world, C1);
    edit->setUnparsedText(Text);
    edit->setMinimumSize(320, 200);
    row->addWidget(edit);
    auto* share = new SkMsgSharePrompt(page);
    share->setParams(world, C1, ts);
    share->setMinimumWidth(340);
    row->addWidget(share);
    return page;
}

const GalleryPage menus(QStringLiteral("msgmenu"), menusPage);
const GalleryPage editShare(QStringLiteral("editshare"), editSharePage);

} // namespace page_menus

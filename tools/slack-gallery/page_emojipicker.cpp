// The emoji picker of a workspace: its "Custom" group (an image emoji and
// an alias of a standard one) above the "Unicode" group, a hovered cell with
// its name tip, and the own-account button of a Slack tab (name and
// presence; the fake serves no avatar).

#include "GalleryPages.h"

#include "support/SkTestWorld.h"

#include "sidebar/MoxEmojiGrid.h"
#include "sidebar/MoxOwnUserStatusButton.h"
#include "slack/session/SkSessionHooks.h"
#include "slack/ui/SkEmojiRepair.h"
#include "slack/ui/SkPickerKey.h"
#include "toolkit/MoxGlobalTooltipWindow.h"
#include "toolkit/MoxTwemojiImages.h"

#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace page_emojipicker {

// Used twice, in the served emoji list and in the image delivery; both must name the same address
// for the picture to reach its emoji.
const char PartyUrl[] = "https://e.example/party.png";

// Draws a triangle with a small margin inside a transparent square: side 28 puts its corners at
// (14, 2), (25, 25) and (2, 25).
QPixmap partyImage(int side)
{
    QPixmap pm(side, side);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0xd9, 0x46, 0xef));
    p.setPen(Qt::NoPen);
    p.drawPolygon(QPolygon({QPoint(side / 2, 2), QPoint(side - 3, side - 3), QPoint(2, side - 3)}));
    return pm;
}

QWidget* emojiPickerPage(SkTestWorld* tw)
{
    if (!g_twemojiImages)
        g_twemojiImages = new MoxTwemojiImages(MoxTwemojiImages::tryFindTwemojiDbFilePath(), qApp);
    if (!MoxGlobalTooltipWindow::current())
        MoxGlobalTooltipWindow::initGlobalData();
    // The hook passes the mode as a plain int, so the lambda casts it back to the enum before
    // calling the repair function.
    SkSessionHooks::setColonEmojiFns(
        [](const QChar* name, int length, int mode, int tone) {
            return Sk::repairColonUnicodeEmoji(name, length, Sk::ColonHyphensMode(mode), tone);
        },
        Sk::getUnicodeStringForSkinTone);
    // Routed before the workspace is added, so that a fetch made while it starts already gets this
    // list: "party" with an image address and "grin2" as an alias of "smile".
    tw->rig.slack.web.route("POST", "/api/emoji.list",
        LoopbackSlack::ok(R"("emoji":{"party":")" + QByteArray(PartyUrl) + R"(","grin2":"alias:smile"})"));
    const SkWorld world = tw->addFixtureWorld();
    if (!world)
        qWarning("The fake workspace did not answer");
    // The picker is built once the cache holds both emojis of the route above. The 2 has to follow
    // that list: with a third entry the condition would not hold once all had arrived. The result
    // is not checked, so after a timeout the page is built with whatever has come in.
    tw->rig.waitUntil([&] {
        const SkCacheRef c = Sk::getWorldCache(world);
        return c && c->customEmojis().size() == 2;
    });

    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel(QStringLiteral("\"Emoji\" of a workspace, the alias hovered:")));
    auto* picker = new MoxEmojiPickerWindow(page);
    picker->setFixedSize(333, 300);
    picker->setSubsetFilter(Sk::emojiPickerSubset(world, 2147483647));
    layout->addWidget(picker);
    // The tip is a window of its own above the cell; a copy shows here.
    auto* tip = new QLabel(page);
    tip->setMinimumHeight(30);
    layout->addWidget(tip);
    layout->addWidget(new QLabel(QStringLiteral("A Slack tab's own account:")));
    auto* button = new MoxOwnUserStatusButton(page);
    button->setFixedSize(220, 28);
    button->setNavLoc(MoxNavLoc::slackChannel(world, SkId::literal("C1")));
    layout->addWidget(button);
    layout->addStretch();

    // The delay lets the page be shown and laid out first. The picker is the context object, so
    // the callback is dropped if the picker is destroyed before it fires.
    QTimer::singleShot(200, picker, [tw, world, picker, tip] {
        tw->feed(world, R"({"type":"presence_change","users":["U1"],"presence":"active"})");
        MoxEmojiGridList* grid = picker->priv()->grid;
        // The size passed along and the size of the picture are both 28 and should change
        // together.
        tw->deliverEmojiImage(PartyUrl, 28, SharedImage::createPlain(partyImage(28), QSize(28, 28)));
        // Looks for the alias in the first group, the custom one. If it is not there, no cell is
        // hovered.
        for (const MoxEmojiPickerKey& k : grid->priv()->groups.value(0).items)
            if (Sk::custEmojiOfPickerKey(k).name() == QLatin1String("grin2"))
                MoxEmojiPickerImpl::setHoveredItem(grid, k);
        // Grabbed after the hover, since hovering is what fills the tip; without a tip window the
        // label stays empty.
        if (MoxOverlayWindow* w = MoxGlobalTooltipWindow::current())
            tip->setPixmap(w->grab());
    });
    return page;
}

const GalleryPage registered(QStringLiteral("emojipicker"), emojiPickerPage);

} // namespace page_emojipicker

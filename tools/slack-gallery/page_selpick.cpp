// Select pickers and app dialogs on the fixture workspace:
// "selpick": a users picker (avatars, presence, a bot; one row selected)
// beside an external options picker with its notice line and group headers;
// "appdialog": an app dialog with a text field, a text area with its limit
// label, select buttons and the Required/Optional hints.

#include "GalleryPages.h"

#include "support/SkTestWorld.h"

#include "core/gui/SharedImage.h"
#include "slack/session/SkJson.h"
#include "slack/ui/SkDiaglopWidget.h"
#include "slack/ui/SkSelPick.h"
#include "slack/ui/SkSelPick_p.h"
#include "toolkit/MoxTwemojiImages.h"

#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTreeView>

namespace page_selpick {

// Builds two gallery pages, each on its own fixture workspace with a few extra users and presences
// fed in. The picker page sets the server's answers first, then points one picker at a users
// source and one at an external source, so that their searches find an answer waiting. Its
// finishing touches depend on rows and user lines that come into being later, so a timer applies
// them after the page has been returned. The dialog page has no such second step: it parses a
// description and hands it to the dialog widget.
const SkId C1 = SkId::literal("C1");
const SkId B1 = SkId::literal("B1");

// Returns 0 after a warning when there is no workspace, and feeds nothing in that case. The bot is
// added as U10, the id that the search answer in pickersPage() refers to.
SkWorld fillWorld(SkTestWorld* tw)
{
    const SkWorld world = tw->addFixtureWorld();
    if (!world) {
        qWarning("The fake workspace did not answer");
        return 0;
    }
    tw->feed(world,
        R"({"type":"user_change","user":{"id":"U10","team_id":"T1","name":"deploy","is_bot":true,)"
        R"("updated":1,"profile":{"display_name":"Deploy Bot","real_name":""}}})");
    // U1 and U6 become active and U2 away. Nothing is fed here for U3 and U10, so the list also
    // has rows without a presence from this function.
    tw->feed(world, R"({"type":"presence_change","users":["U1","U6"],"presence":"active"})");
    tw->feed(world, R"({"type":"presence_change","users":["U2"],"presence":"away"})");
    return world;
}

// Draws a filled circle on a transparent square, so the corners let the row's background through.
SharedImage avatar(const QColor& colour, int size)
{
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(colour);
    p.setPen(Qt::NoPen);
    p.drawEllipse(img.rect());
    // Ends painting before the image is converted, so that the pixmap is made from an image no
    // painter is still working on.
    p.end();
    return SharedImage::createPlain(QPixmap::fromImage(img), img.size());
}

QWidget* pickersPage(SkTestWorld* tw)
{
    if (!g_twemojiImages)
        g_twemojiImages = new MoxTwemojiImages(MoxTwemojiImages::tryFindTwemojiDbFilePath(), qApp);
    const SkWorld world = fillWorld(tw);
    // Set before the picker exists, as its filter text can start a search. The answer is fixed: it
    // also lists names without the typed letter, such as Bob and cy.
    tw->rig.slack.setFlannelAnswer("user_query_request", R"("ok":true,"results":[
        {"id":"U1","profile":{"display_name":"ada"}},{"id":"U2","profile":{"display_name":"Bob"}},
        {"id":"U6","profile":{"display_name":"dee"}},{"id":"U10","profile":{"display_name":"Deploy Bot"}},
        {"id":"U3","profile":{"display_name":"cy"}}])");
    tw->rig.slack.web.route("POST", "/api/blocks.suggestions", LoopbackHttpServer::json(R"({"ok":true,
        "option_groups":[{"text":"Recent","options":[{"text":"Deploy to staging","value":"s"},
        {"text":"Roll back the last release","value":"r"}]},
        {"text":"Environments","options":[{"text":"production","value":"p"},{"text":"canary","value":"c"}]}]})"));

    // Parent of the layout and both pickers, so deleting the page deletes them too.
    auto* page = new QWidget;
    auto* row = new QHBoxLayout(page);
    auto* users = new Sk::SelPickerWidget(page);
    const SkJs::Doc att = SkJs::parseCopy(
        QByteArray(R"({"id":1,"callback_id":"cb","actions":[{"id":"1","name":"who","text":"Assign to",)"
                   R"("type":"select","data_source":"users"}]})"));
    const Sk::AttachInfo attach = Sk::AttachInfo::makeFromJs(att.rootObj(), 1);
    // The picker gets the attachment and its first action, the users select. value(0) gives a
    // default action if parsing yielded none.
    users->setSourceAsAttachAxn(world, C1, B1, SkTs::fromSecsSinceEpoch(1700000000, 0), false, attach,
        attach.actions().value(0));
    // Typed after the source is set, so the search runs against that source.
    users->priv()->filter->setText(QStringLiteral("d"));
    row->addWidget(users);

    auto* options = new Sk::SelPickerWidget(page);
    const SkJs::Doc blk = SkJs::parseCopy(
        QByteArray(R"({"type":"actions","block_id":"b1","elements":[{"type":"external_select","action_id":"act",)"
                   R"("placeholder":{"type":"plain_text","text":"Find an action"}}]})"));
    const Sk::TopBup block = Sk::TopBup::ofJs(blk.rootObj(), 2);
    // The temporary TopBupWags lives until the end of this whole statement, so the chain of calls
    // on it may use it.
    options->setSourceAsBupWag(world, C1, B1, SkTs::fromSecsSinceEpoch(1700000000, 0), false, block,
        Sk::TopBupWags(block).wags().value(0).toSelector());
    row->addWidget(options);

    // Once the search answered: a selected row, and avatars for the
    // user lines the first paint made.
    QTimer::singleShot(500, users, [tw, users] {
        // The timer is bound to the users picker, so nothing runs if the picker is gone within the
        // 500 ms. tw is captured as a plain pointer and must still exist then.
        QTreeView* tree = users->priv()->tree;
        // Row 1 is the second row, which exists once the search answer has filled the model.
        tree->setCurrentIndex(tree->model()->index(1, 0));
        const QColor colours[] = {QColor(0x36, 0xc5, 0xf0), QColor(0x2e, 0xb6, 0x7d), QColor(0xec, 0xb2, 0x2e),
            QColor(0xe0, 0x1e, 0x5a), QColor(0x7c, 0x4d, 0xff)};
        // Colours are given out in the order of the loop and wrap around: a sixth user gets the
        // first one again. The 5 must follow the length of the array.
        int i = 0;
        // Covers the user lines that the delegate holds at this moment; one created later gets no
        // avatar from here. Each image is drawn at the size its line asks for.
        for (const auto& vis : users->priv()->delegate->userVis())
            tw->deliverAvatar(vis.first, vis.second->avatarSize(), avatar(colours[i++ % 5], vis.second->avatarSize()));
    });
    return page;
}

QWidget* dialogPage(SkTestWorld* tw)
{
    const SkWorld world = fillWorld(tw);
    // The initial values refer to other data: "major" is the value of an option in the same
    // element, and U2 is a user of the fixture workspace. The channel select has no value, so it
    // starts unset.
    const SkJs::Doc doc = SkJs::parseCopy(QByteArray(R"({"title":"File a bug","submit_label":"File","elements":[
        {"type":"text","name":"title","label":"Title","value":"Login fails on Wayland"},
        {"type":"textarea","name":"steps","label":"Steps","optional":true,"placeholder":"What did you do?",
         "value":"Open the app, sign in, wait."},
        {"type":"select","name":"severity","label":"Severity","value":"major","options":[
         {"label":"Minor","value":"minor"},{"label":"Major","value":"major"}]},
        {"type":"select","name":"owner","label":"Owner","optional":true,"data_source":"users","value":"U2"},
        {"type":"select","name":"where","label":"Channel","data_source":"channels"}]})"));
    // Created without a parent, so it belongs to the caller.
    auto* w = new SkDiaglopWidget;
    // The workspace goes in before the dialog description, whose owner and channel elements draw
    // on that workspace's users and channels.
    w->setWorld(world);
    w->setDiaglopId("D1");
    w->setDiaglop(Sk::Diaglop::makeFromJs(doc.rootObj()));
    w->setMinimumWidth(420);
    return w;
}

// The two pages share fillWorld() but not a workspace, since each factory call adds its own.
const GalleryPage pickers(QStringLiteral("selpick"), pickersPage);
const GalleryPage dialog(QStringLiteral("appdialog"), dialogPage);

} // namespace page_selpick

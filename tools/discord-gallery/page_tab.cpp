// The channel tab in a window's tab area: #general of a fixture guild with
// its topic, tool bar, input, member list and someone typing.

#include "GalleryPages.h"

#include "support/DisTestEnv.h"

#include "core/gui/MoxSettings.h"
#include "shell/MoxMainTabs.h"
#include "toolkit/MoxPaintUtils.h"

#include <QtCore/QJsonDocument>
#include <QtWidgets/QVBoxLayout>

namespace page_tab {

// Brings up the real tab area against a fake gateway and a fake HTTP server. This text is the
// session's opening state, with one server, one channel and two members; the page turns it into
// the gateway's term format and identifies with it. The tab is opened after that, when the channel
// is known, and a typing event comes last. Ids repeated further down must match the ones here.
const char kReady[] = R"({
  "session_id": "gallery-tab",
  "user": {"id": "10", "username": "me", "discriminator": "0010"},
  "guilds": [
    {"id": "100", "name": "Gallery Guild", "owner_id": "10",
     "roles": [{"id": "100", "name": "@everyone", "permissions": 68609, "position": 0}],
     "channels": [{"id": "1001", "type": 0, "name": "general", "position": 0,
                   "topic": "Plans for the weekend <b>and</b> other things"}],
     "members": [
       {"user": {"id": "10", "username": "me", "discriminator": "0010"}, "roles": []},
       {"user": {"id": "20", "username": "alpha", "discriminator": "0020"}, "roles": []}]}],
  "private_channels": []
})";

QWidget* tabPage(DisTestEnv* env)
{
    MoxBadgePaint::initGlobalData();
    if (g_preferences)
        g_preferences->user_list_visible = true;
    // Routed before the tab opens, so a request for history gets an empty list and the log has no
    // messages.
    env->rig.http.route("GET", "/api/v6/channels/1001/messages", LoopbackHttpServer::json("[]"));
    env->rig.identifySession(FlakeId(10), FakeEtf::Term::fromJson(QJsonDocument::fromJson(kReady).object()));

    auto* page = new QWidget;
    page->setMinimumSize(900, 560);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* tabs = new MoxMainTabs(page);
    layout->addWidget(tabs);
    // The status widget belongs to the tabs but is laid out here, beneath them.
    layout->addWidget(tabs->statusWidget());
    tabs->statusWidget()->setFixedHeight(22);
    tabs->openNavLoc(MoxNavLoc::discordChannel(FlakeId(1001)), MoxTabs::TargetHint::CurrentTab,
        MoxTabs::SubstitueHint::NoSubstitute, MoxTabs::ChangeToHint::ChangeTo);
    // User 20 is the other member, alpha, and not the session's own user 10.
    env->rig.gateway.sendDispatch("TYPING_START",
        FakeEtf::Term::fromJson(
            QJsonDocument::fromJson(R"({"channel_id":"1001","user_id":"20","timestamp":1})").object()));
    return page;
}

const GalleryPage registered(QStringLiteral("tab"), tabPage);

} // namespace page_tab

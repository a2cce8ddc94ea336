// The Slack channel tab in a chat window, on the fake workspace:
// "chantab": #general with its topic at the start of the tool bar, 1,234
// members, 3 pins, the log above the input, and the "Fetching…" overlay
// while older history loads (the fake never answers for it);
// "chanthread": the same window on a thread of #general, with "Broadcast
// Replies" in the tool bar;
// "chantopic": #general after its topic changed to one with a link.

#include "GalleryPages.h"

#include "support/SkTestWorld.h"

#include "shell/MoxChatWindow.h"
#include "shell/MoxGo.h"
#include "shell/MoxMainTabs.h"
#include "slack/ui/SkChanWidget.h"
#include "toolkit/MoxPaintUtils.h"
#include "toolkit/MoxTwemojiImages.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

namespace page_chantab {

const SkId C1 = SkId::literal("C1");
constexpr unsigned Base = 1700000000;

QByteArray tsText(unsigned secs)
{
    return QByteArray::number(Base + secs) + ".000100";
}

QJsonObject msg(unsigned secs, const char* user, const QString& text, unsigned thread = 0, int replies = 0)
{
    QJsonObject o{{"type", "message"}, {"user", user}, {"text", text}, {"ts", QString::fromLatin1(tsText(secs))}};
    if (thread) {
        o.insert("thread_ts", QString::fromLatin1(tsText(thread)));
        if (replies)
            o.insert("reply_count", replies);
    }
    return o;
}

QByteArray page(const QJsonArray& messages, bool more)
{
    return "\"messages\":" + QJsonDocument(messages).toJson(QJsonDocument::Compact)
        + ",\"pin_count\":3,\"has_more\":" + (more ? "true" : "false");
}

// The newest page of #general, then silence for anything older; the
// thread's replies.
void serveGeneral(SkTestWorld* tw)
{
    LoopbackSlack& slack = tw->rig.slack;
    slack.setFlannelAnswer("user_counts_request", R"("ok":true,"channel":"C1","counts":{"everyone":1234})");
    auto served = std::make_shared<bool>(false);
    slack.web.setFallback([served](const LoopbackHttpServer::Request& r) {
        if (r.path == "/api/conversations.history") {
            if (*served)
                return LoopbackSlack::stall();
            *served = true;
            return LoopbackSlack::ok(
                page({msg(100, "U2", QStringLiteral("Release thread: the installer needs a signature."), 100, 2),
                         msg(90, "U1", QStringLiteral("Morning! The build is green again :tada:")),
                         msg(40, "U2", QStringLiteral("Who has the signing key this week?"))},
                    true));
        }
        if (r.path == "/api/conversations.replies")
            return LoopbackSlack::ok(
                page({msg(100, "U2", QStringLiteral("Release thread: the installer needs a signature."), 100, 2),
                         msg(130, "U1", QStringLiteral("I have it, signing now."), 100),
                         msg(160, "U2", QStringLiteral("Thanks!"), 100)},
                    false));
        return LoopbackSlack::ok();
    });
}

QWidget* chanPage(SkTestWorld* tw, bool thread)
{
    if (!g_twemojiImages)
        g_twemojiImages = new MoxTwemojiImages(MoxTwemojiImages::tryFindTwemojiDbFilePath(), qApp);
    MoxBadgePaint::initGlobalData();
    serveGeneral(tw);
    const SkWorld world = tw->addFixtureWorld();
    if (!world)
        qWarning("The fake workspace did not answer");
    if (!MoxTabs::hasRegisteredPage(MoxNav::Type::Slack, MoxNav::SlackView::Channel)) {
        MoxTabs::registerPage<SkChanWidget>(MoxNav::Type::Slack, MoxNav::SlackView::Channel);
        MoxTabs::registerPage<SkChanWidget>(MoxNav::Type::Slack, MoxNav::SlackView::Thread);
    }
    auto* window = new MoxChatWindow;
    window->setWindowFlags(Qt::Widget);
    window->setMinimumSize(760, 520);
    const MoxNavLoc loc = thread ? MoxNavLoc::slackThread(world, C1, SkTs::fromSecsSinceEpoch(Base + 100, 100))
                                 : MoxNavLoc::slackChannel(world, C1);
    window->mainTabs()->openNavLoc(loc, MoxTabs::TargetHint::CurrentTab, MoxTabs::SubstitueHint::NoSubstitute,
        MoxTabs::ChangeToHint::ChangeTo);
    // The overlay shows only in the active window.
    QTimer::singleShot(0, window, [window] {
        window->window()->activateWindow();
        QApplication::setActiveWindow(window->window());
    });
    return window;
}

const GalleryPage channel(QStringLiteral("chantab"), [](SkTestWorld* tw) { return chanPage(tw, false); });
const GalleryPage threadPage(QStringLiteral("chanthread"), [](SkTestWorld* tw) { return chanPage(tw, true); });

const GalleryPage topicPage(QStringLiteral("chantopic"), [](SkTestWorld* tw) {
    QWidget* window = chanPage(tw, false);
    const QVector<SkWorld> worlds = tw->manager()->worlds();
    if (!worlds.isEmpty())
        tw->feed(worlds[0],
            R"({"type":"message","subtype":"channel_topic","channel":"C1","user":"U1",)"
            R"("topic":"Release notes: <https://example.com/notes|example.com/notes> - standup at 10",)"
            R"("text":"set the channel topic","ts":"1700000200.000100"})");
    return window;
});

} // namespace page_chantab

// The quick switcher on "gen" beside a Discord workspace: the Slack rows of
// the jump fixture (workspace icon, "#general" with a "1+" badge, a direct
// message with the partner's avatar, "#gen-ops" with 12 unread, the server's channel and people
// matches, each with the grey workspace name) ranked with the Discord
// channel "gen-chat".

#include "GalleryPages.h"

#include "support/DisStoreFixture.h"
#include "support/DisTestEnv.h"
#include "support/SkJumpFixture.h"

#include "core/gui/SharedImage.h"
#include "discord/client/DisClient.h"
#include "shell/MoxJumpView.h"
#include "slack/browse/SkJumpProvidersManager.h"
#include "slack/model/SkImageDispenser.h"
#include "slack/model/SkManagerPriv.h"
#include "toolkit/MoxPaintUtils.h"

#include <QtGui/QPainter>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

namespace page_switcher {

// A letter on a coloured square, as a workspace icon or an avatar.
SharedImage letterImage(QColor fill, QChar letter, int side)
{
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(0, 0, side, side), 3, 3);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setPixelSize(side * 2 / 3);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(0, 0, side, side), Qt::AlignCenter, QString(letter));
    p.end();
    return SharedImage(new SharedPixmapData(pixmap, QSize(side, side)));
}

// The Discord globals live as long as the page.
class DiscordHolder : public QObject {
public:
    using QObject::QObject;
    ~DiscordHolder() override
    {
        env.reset();
        delete MoxJump::g_moxJumpManager;
        MoxJump::g_moxJumpManager = nullptr;
    }
    std::unique_ptr<DisTestEnv> env;
};

QWidget* switcherPage(SkTestWorld* tw)
{
    auto* page = new QWidget;
    auto* holder = new DiscordHolder(page);
    MoxBadgePaint::initGlobalData();
    // Before the Discord manager, which registers its provider here.
    if (!MoxJump::g_moxJumpManager)
        MoxJump::g_moxJumpManager = new MoxJumpManager(nullptr);
    holder->env.reset(new DisTestEnv);
    if (holder->env->start() && holder->env->rig.identifySession(FlakeId(100))) {
        DisStoreFixture store(g_disClient->dbPath());
        store.addUser(FlakeId(100), QStringLiteral("me"));
        store.addGuild(FlakeId(200), QStringLiteral("Gallery Guild"));
        store.addGuildTextChannel(FlakeId(200), FlakeId(300), QStringLiteral("gen-chat"));
    }

    tw->rig.slack.setFlannelSearchAnswer("channel_query_request", SkJumpFixture::chanAnswer());
    tw->rig.slack.setFlannelSearchAnswer("user_query_request", SkJumpFixture::userAnswer());
    // Look-ups of the people only the server knows.
    tw->rig.slack.setFlannelAnswer("user_query_request", R"("ok":true,"results":[
        {"id":"U6","team_id":"T1","name":"genoveva","updated":1,"profile":{"display_name":"Genoveva","real_name":""}},
        {"id":"U7","team_id":"T1","name":"genghis","updated":1,"profile":{"display_name":"Genghis","real_name":""}},
        {"id":"U8","team_id":"T1","name":"gena","updated":1,"profile":{"display_name":"Gena","real_name":""}}])");
    const SkWorld w = SkJumpFixture::addWorld(*tw);
    if (SkMngImpl::FullSession* s = SkMngImpl::getSessionForWorld(w)) {
        s->readInfos[Sk::HistKey{SkId::literal("C1"), SkTs()}].mentions = SkMngImpl::ChanReadInfo::HasPlus;
        s->readInfos[Sk::HistKey{SkId::literal("C2"), SkTs()}].unreadCount = 12;
    }
    new SkJumpProvidersManager(page);

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel(QStringLiteral("Go to… \"gen\"")));
    auto* jump = new MoxJumpView(page, page);
    jump->setFixedSize(460, 300);
    layout->addWidget(jump);
    layout->addStretch(1);
    jump->input()->setText(QStringLiteral("gen"));
    jump->getNewResultsWithCurrentInput();

    // The images arrive once the rows are on screen and listen for them.
    QTimer::singleShot(600, page, [w, jump] {
        const int side = jump->jumpStyle().itemHeight - jump->jumpStyle().outerMargins.top()
            - jump->jumpStyle().outerMargins.bottom();
        SkImageDispenser* images = SkMngImpl::g_managerPriv->images;
        emit images->teamIconFetchFinished(Sk::TeamIconFetchResult{2, Sk::TeamIconKey{w, SkId::literal("T1"), side},
            letterImage(QColor(0x4a, 0x15, 0x4b), 'A', side)});
        emit images->userAvatarFetchFinished(Sk::UserAvatarFetchResult{2, SkId::literal("T1"), SkId::literal("U2"),
            side, letterImage(QColor(0x2e, 0x7d, 0x32), 'G', side)});
    });
    return page;
}

const GalleryPage registered(QStringLiteral("switcher"), switcherPage);

} // namespace page_switcher

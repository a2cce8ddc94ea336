// The message log of a conversation in the fixture workspace, at its newest
// message: group lines with floating avatars, a message with text and
// reactions, one both only visible to you and pinned, a reply shown with its
// thread line, a selected message, an unsent one (dimmed), one whose send
// failed, with the line under it, and one the service refused, saying why;
// the lock button beside the dial is disabled. "msglog-narrow" is the same
// log 242 px wide.

#include "GalleryPages.h"

#include "support/SkMsgDbFixture.h"
#include "support/SkTestWorld.h"

#include "slack/model/SkCache.h"
#include "slack/model/SkManagerPriv.h"
#include "slack/ui/SkMsgLog.h"
#include "toolkit/MoxTwemojiImages.h"

namespace page_msglog {

using namespace SkMsgLogImpl;

const SkId C1 = SkId::literal("C1");
const SkId U1 = SkId::literal("U1");
const SkId U2 = SkId::literal("U2");
constexpr unsigned Base = 1700000000;

class GalleryLog : public SkMsgLog {
public:
    explicit GalleryLog(int width) : m_width(width) {}
    QSize sizeHint() const override { return QSize(m_width, 560); }

private:
    int m_width;
};

QWidget* logPage(SkTestWorld* tw, int width)
{
    if (!g_twemojiImages)
        g_twemojiImages = new MoxTwemojiImages(MoxTwemojiImages::tryFindTwemojiDbFilePath(), qApp);
    const SkWorld world = tw->addFixtureWorld();
    const SkCacheRef cache = Sk::getWorldCache(world);
    auto* log = new GalleryLog(width);
    if (width < 480)
        log->setFixedWidth(width); // narrower than the gallery's window
    if (!world || !cache) {
        qWarning("The fake workspace did not answer");
        return log;
    }
    const Sk::DbConnRef write(cache->dbConn().fileRef(), Sk::DbMode::ReadWrite);
    const auto add = [&write](unsigned secs, SkId user, const QString& text, int flags = 0, unsigned thread = 0,
                         const QByteArray& reactions = QByteArray()) {
        SkMsgDbFixture::Row r;
        r.chan = C1;
        r.ts = SkTs::fromSecsSinceEpoch(Base + secs, 0);
        r.user = user;
        r.text = text;
        r.flags = flags;
        r.threadTs = thread ? SkTs::fromSecsSinceEpoch(Base + thread, 0) : SkTs();
        r.listedInChan = true;
        r.reactions = reactions;
        SkMsgDbFixture::insertMsg(write, r);
        return SkMsgLogImpl::MsgKey(r.ts.value());
    };
    add(10, U1, QStringLiteral("Should we move the release to Thursday? The installer still needs a signature."));
    add(60, U2, QStringLiteral("The build on <#C1> is green again :tada: thanks <@U1>"), 0, 0,
        R"([{"name":"tada","users":["U1","U3"],"count":2},
                                    {"name":"eyes","users":["U1"],"count":1}])");
    add(90, U2, QStringLiteral("Only you see this reminder, and it is pinned."), 1 | 2);
    add(120, U2, QStringLiteral("Thursday works for me."), 0, 10);
    const MsgKey selected = add(150, U2, QStringLiteral("This message is selected."));
    SkTestWorld::addPendingMsg(world, C1, SkTs(), qint64(Base + 200) * 1000, QStringLiteral("Sending this one…"));
    SkTestWorld::addPendingMsg(world, C1, SkTs(), qint64(Base + 201) * 1000,
        QStringLiteral("And this one did not go through."), 2);
    // One the service refused, saying why.
    const Sk::PendMsgId refused = SkTestWorld::addPendingMsg(world, C1, SkTs(), qint64(Base + 202) * 1000,
        QStringLiteral("Nor this one."), 2);
    for (SkMngImpl::PendMsg& p : SkMngImpl::getSessionForWorld(world)->pendMsgs) {
        if (p.id == refused)
            p.failureReason = QStringLiteral("channel is archived");
    }
    // The dots before the names.
    tw->feed(world, R"({"type":"presence_change","users":["U1"],"presence":"active"})");
    tw->feed(world, R"({"type":"presence_change","users":["U2"],"presence":"away"})");

    log->resize(log->sizeHint());
    log->setStyleInputs(SkMsgLog::FloatingAvatars, 2);
    // The log walks the conversation itself when it is shown.
    log->setParams(world, C1, SkTs());
    log->setSelection(keyToExtKey(selected));
    return log;
}

const GalleryPage page(QStringLiteral("msglog"), [](SkTestWorld* tw) { return logPage(tw, 620); });
const GalleryPage narrow(QStringLiteral("msglog-narrow"), [](SkTestWorld* tw) { return logPage(tw, 242); });

} // namespace page_msglog

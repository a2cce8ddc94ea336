// The message log's entries in the fixture workspace, top down: a group line
// with its separator, name and date; a message with text and reactions; one
// both only visible to you and pinned; a reply shown with its thread line; an
// unsent message (dimmed); a selected message.

#include "GalleryPages.h"

#include "support/SkMsgDbFixture.h"
#include "support/SkTestWorld.h"

#include "slack/model/SkCache.h"
#include "slack/ui/SkMsgLog.h"
#include "toolkit/MoxTwemojiImages.h"

namespace {

using namespace SkMsgLogImpl;

const SkId C1 = SkId::literal("C1");
const SkId U1 = SkId::literal("U1");
const SkId U2 = SkId::literal("U2");
constexpr unsigned Base = 1700000000;

class GalleryLog : public SkMsgLog {
public:
    QSize sizeHint() const override { return QSize(620, 470); }
};

QWidget* logPage(SkTestWorld* tw)
{
    if (!g_twemojiImages)
        g_twemojiImages = new MoxTwemojiImages(MoxTwemojiImages::tryFindTwemojiDbFilePath(), qApp);
    const SkWorld world = tw->addFixtureWorld();
    const SkCacheRef cache = Sk::getWorldCache(world);
    auto* log = new GalleryLog;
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
    const MsgKey withRxns = add(60, U2,
                                QStringLiteral("The build on <#C1> is green again :tada: thanks <@U1>"), 0, 0,
                                R"([{"name":"tada","users":["U1","U3"],"count":2},
                                    {"name":"eyes","users":["U1"],"count":1}])");
    const MsgKey labels = add(90, U2, QStringLiteral("Only you see this reminder, and it is pinned."), 1 | 2);
    const MsgKey reply = add(120, U2, QStringLiteral("Thursday works for me."), 0, 10);
    const MsgKey selected = add(150, U2, QStringLiteral("This message is selected."));
    const Sk::PendMsgId pend =
        SkTestWorld::addPendingMsg(world, C1, SkTs(), qint64(Base + 200) * 1000, QStringLiteral("Sending this one…"));

    log->resize(log->sizeHint());
    log->setStyleInputs(SkMsgLog::InlineAvatars, 2);
    log->setParams(world, C1, SkTs());
    auto& entries = log->priv()->entries;
    const auto group = [&](SkId author, unsigned secs) {
        auto g = QSharedPointer<GroupLine>::create(log);
        setGroupLineContents(log, g.data(), author, Base + secs);
        entries.append(g);
    };
    const auto msg = [&](MsgKey key, SkId author) {
        auto m = QSharedPointer<Msg>::create(log);
        setMsgContents(log, m.data(), key, author);
        entries.append(m);
    };
    group(U2, 60);
    msg(withRxns, U2);
    msg(labels, U2);
    msg(reply, U2);
    msg(selected, U2);
    group(U1, 200);
    msg(SkMsgLogImpl::pendingKey(qint64(Base + 200) * 1000, pend), U1);
    entries.append(QSharedPointer<EndSpacer>::create(log));
    log->setSelection(keyToExtKey(selected));
    log->placeEntries();
    return log;
}

const GalleryPage page(QStringLiteral("msglog"), logPage);

} // namespace

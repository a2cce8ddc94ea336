#include "slack/model/SkQuitSends.h"

#include "core/EvLogCore.h"
#include "slack/model/SkManagerPriv.h"

#include <QtCore/QCoreApplication>

#include <utility>

using namespace SkMngImpl;

namespace {

QString quitTr(const char* text)
{
    return QCoreApplication::translate("SkManager", text);
}

template <typename Each>
void eachFullSession(Each each)
{
    if (!g_managerPriv)
        return;
    for (ManagedSession* m : qAsConst(g_managerPriv->sessions)) {
        if (m && m->isFull)
            each(static_cast<FullSession*>(m));
    }
}

// Where the log names a conversation: its name, the other person of a
// direct message, else its id.
QString chanForLog(const FullSession* s, SkId chan)
{
    if (s->cache) {
        bool found = false;
        QString name;
        SkId direct;
        Sk::CacheLoad::Chan r;
        r.found = &found;
        r.name = &name;
        r.directUser = &direct;
        s->cache->chanLoad(chan, r);
        if (found && !name.isEmpty())
            return name.startsWith(QLatin1Char('#')) ? name : QLatin1Char('#') + name;
        if (found && !direct.isNull()) {
            QString display, real, autoName;
            Sk::CacheLoad::User u;
            u.displayName = &display;
            u.realName = &real;
            u.autoName = &autoName;
            s->cache->userLoad(direct, u);
            const QString who = !display.isEmpty() ? display : !real.isEmpty() ? real : autoName;
            if (!who.isEmpty())
                return quitTr("the direct message with %1").arg(who);
        }
    }
    return quitTr("conversation %1").arg(chan.toString());
}

QString noteFor(const PendMsg& p)
{
    if (p.opId != 0 || (p.flags & PendMsg::MaybePosted))
        return quitTr("; no answer came, it may have been posted");
    if (p.flags & PendMsg::FailedBeforeQuit)
        return p.failureReason.isEmpty() ? quitTr("; it failed before quitting")
                                         : quitTr("; it failed before quitting: %1").arg(p.failureReason);
    if (!p.failureReason.isEmpty())
        return quitTr("; the service refused it: %1").arg(p.failureReason);
    return quitTr("; never written");
}

} // namespace

int Sk::QuitSends::onTheirWay()
{
    int n = 0;
    eachFullSession([&](FullSession* s) {
        for (const PendMsg& p : s->pendMsgs)
            n += p.opId != 0 ? 1 : 0;
    });
    return n;
}

void Sk::QuitSends::begin()
{
    if (!g_managerPriv || std::exchange(g_managerPriv->quitBegun, true))
        return;
    eachFullSession([](FullSession* s) {
        for (PendMsg& p : s->pendMsgs) {
            if (p.opId == 0 && (p.flags & PendMsg::Failed) && !(p.flags & PendMsg::NamedAtQuit))
                p.flags |= PendMsg::FailedBeforeQuit;
        }
    });
}

void Sk::QuitSends::logNotPosted()
{
    eachFullSession([](FullSession* s) {
        for (PendMsg& p : s->pendMsgs) {
            if (p.flags & PendMsg::NamedAtQuit)
                continue;
            p.flags |= PendMsg::NamedAtQuit;
            QString text = p.text.simplified();
            if (text.size() > 40)
                text = text.left(40) + QStringLiteral("…");
            const QString line =
                quitTr("Not sent before quitting: the message \"%1\" to %2").arg(text, chanForLog(s, p.chan));
            EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Warn, line + noteFor(p));
        }
    });
}

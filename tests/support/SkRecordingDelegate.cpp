/*
 * Turns what a session reports into plain strings, so that a test can compare whole lines instead
 * of walking typed structures. cue() is the centre: for each bundle it stores one summary line in
 * calls, and passes each event and response to a detail() overload that picks out the fields of
 * its type. The small helpers in the unnamed namespace fix the separators: blanks between entries,
 * slashes within an entry. The recorder keeps only text and copied values, in the order of
 * arrival, and clears nothing by itself.
 */
#include "support/SkRecordingDelegate.h"

namespace {

// The display name comes first, then the fields in a fixed order, parted by blanks. The type tag
// decides the cast, so a case must name the struct that belongs to its tag. A type without a case
// yields its name alone.
QString detail(const Sk::Cue::Event* e)
{
    using namespace Sk::Cue;
    QStringList f{QString::fromLatin1(displayName(e->type))};
    switch (e->type) {
    case EventType::Message: {
        auto* m = static_cast<const MsgEvent*>(e);
        // Enums and booleans are written as numbers, so a listed message ends in 1 and an unlisted
        // one in 0.
        f << QString::number(int(m->kind)) << QString::number(m->subtype) << m->chan.toString() << m->user.toString()
          << m->ts.toString() << m->threadTs.toString() << QString::number(m->listedInChan);
        break;
    }
    case EventType::ChanCreated:
        f << static_cast<const ChanCreatedEvent*>(e)->chan.toString();
        break;
    case EventType::ChanJoined:
        f << static_cast<const ChanJoinedEvent*>(e)->chan.toString();
        break;
    case EventType::ChanLeft:
        f << static_cast<const ChanLeftEvent*>(e)->chan.toString();
        break;
    case EventType::ChanMarked: {
        auto* m = static_cast<const ChanMarkedEvent*>(e);
        f << m->chan.toString() << m->lastRead.toString() << QString::number(m->unreadCount)
          << QString::number(m->mentionCount);
        break;
    }
    case EventType::ThreadMarked: {
        auto* m = static_cast<const ThreadMarkedEvent*>(e);
        f << m->chan.toString() << m->threadTs.toString() << m->lastRead.toString();
        break;
    }
    case EventType::ThreadSubscrChanged: {
        auto* m = static_cast<const ThreadSubscrChangedEvent*>(e);
        f << m->chan.toString() << m->threadTs.toString() << QString::number(m->subscribed);
        break;
    }
    case EventType::ChanOpenedClosed: {
        auto* m = static_cast<const ChanOpenedClosedEvent*>(e);
        f << m->chan.toString() << QString::number(int(m->chanType)) << QString::number(m->open);
        break;
    }
    case EventType::MemberJoinedLeftChan: {
        auto* m = static_cast<const MemberJoinedLeftChanEvent*>(e);
        f << m->chan.toString() << m->user.toString() << QString::number(m->joined);
        break;
    }
    case EventType::PresUpdated:
        // One word per entry: two users in one event give two "user=number" words on the same
        // line.
        for (const PresUpdated& p : static_cast<const PresUpdatedEvent*>(e)->entries)
            f << p.user.toString() + QLatin1Char('=') + QString::number(p.presence);
        break;
    case EventType::DeskNotif: {
        auto* m = static_cast<const DeskNotifEvent*>(e);
        f << m->title << m->chan.toString() << m->ts.toString();
        break;
    }
    case EventType::EmojiRxn: {
        auto* m = static_cast<const EmojiRxnEvent*>(e);
        f << QString::number(int(m->change)) << m->chan.toString() << m->ts.toString() << m->user.toString() << m->name;
        break;
    }
    case EventType::Pin: {
        auto* m = static_cast<const PinEvent*>(e);
        f << m->chan.toString() << QString::number(m->pinCount) << QString::number(m->added);
        break;
    }
    case EventType::DiaglopOpened:
        f << QString::fromUtf8(static_cast<const DiaglopOpenedEvent*>(e)->diaglopId);
        break;
    case EventType::MutedChansChanged:
        for (SkId c : static_cast<const MutedChansChangedEvent*>(e)->chans)
            f << c.toString();
        break;
    default:
        break;
    }
    return f.join(QLatin1Char(' '));
}

QString range(const Sk::TsRange& r)
{
    // Both ends are printed as stored, with no check that the first is the earlier.
    return r.first.toString() + QLatin1Char('-') + r.last.toString();
}

// Gives "ts/user" for each message in the order of the slice. An empty slice gives an empty
// string, so the history line then ends right after "msgs ".
QString histMsgs(const Sk::Slice<Sk::Cue::HistMsg>& msgs)
{
    QStringList f;
    for (const Sk::Cue::HistMsg& m : msgs)
        f << m.ts.toString() + QLatin1Char('/') + m.user.toString();
    return f.join(QLatin1Char(' '));
}

// Channel, timestamp and author of each summary.
QString piths(const QVector<Sk::MsgPith>& list)
{
    QStringList f;
    for (const Sk::MsgPith& p : list)
        f << p.chan().toString() + QLatin1Char('/') + p.ts().toString() + QLatin1Char('/') + p.author().toString();
    return f.join(QLatin1Char(' '));
}

// Shared by the responses that carry nothing but a list of channel or user ids.
QString ids(const Sk::Slice<SkId>& list)
{
    QStringList f;
    for (SkId id : list)
        f << id.toString();
    return f.join(QLatin1Char(' '));
}

// The letter is written only when its list has entries: a bundle that updates just user U2 gives
// "u U2", and one that updates neither channels nor users gives an empty string.
QString updates(const Sk::Cue::Bundle& b)
{
    QStringList f;
    if (!b.chans.isEmpty()) {
        f << QStringLiteral("c");
        for (const Sk::Cue::ChanUpdated& c : b.chans)
            f << c.chan.toString() + QLatin1Char('/') + QString::number(int(c.type));
    }
    if (!b.users.isEmpty()) {
        f << QStringLiteral("u");
        for (const Sk::Cue::UserUpdated& u : b.users)
            f << u.user.toString();
    }
    return f.join(QLatin1Char(' '));
}

// As with events, the type tag selects the cast. The error is not looked at here, because cue()
// records it beside this text. Types without a case give an empty string, which reads the same as
// a list response with no entries.
QString detail(const Sk::Cue::Resp* r)
{
    using namespace Sk::Cue;
    switch (r->type) {
    case RespType::ShareMsg:
        return static_cast<const ShareMsg*>(r)->ts.toString();
    case RespType::FetchChanHist: {
        auto* h = static_cast<const FetchChanHist*>(r);
        // The flag bits are turned into bool before int, so that each prints as 0 or 1 whatever
        // its mask is. "known 0" tells a pin count that was not supplied from a real count of
        // zero.
        return QStringLiteral("range %1 more %2 pins %3 known %4 msgs %5")
            .arg(range(h->range))
            .arg(int(bool(h->flags & FetchChanHist::MoreAvailable)))
            .arg(h->pinCount)
            .arg(int(bool(h->flags & FetchChanHist::PinCountKnown)))
            .arg(histMsgs(h->msgs));
    }
    case RespType::FetchThreadHist: {
        auto* h = static_cast<const FetchThreadHist*>(r);
        return QStringLiteral("range %1 more %2 msgs %3")
            .arg(range(h->range))
            .arg(int(h->moreAvailable))
            .arg(histMsgs(h->msgs));
    }
    case RespType::FetchChanPins:
        return piths(static_cast<const FetchChanPins*>(r)->pins);
    case RespType::FetchMentions:
        return piths(static_cast<const FetchMentions*>(r)->msgs);
    case RespType::SearchMsgs:
        return piths(static_cast<const SearchMsgs*>(r)->msgs);
    case RespType::FetchOwnThreads: {
        auto* t = static_cast<const FetchOwnThreads*>(r);
        // The total comes from the response itself and is not summed from the roots, so a test can
        // see the two disagree. Each root follows as channel/ts/user/latest reply/last read/unread
        // replies.
        QStringList f{QStringLiteral("total %1").arg(t->totalUnreadReplies)};
        for (const FetchedThreadRoot& root : t->roots)
            f << QStringList{root.chan.toString(), root.ts.toString(), root.user.toString(),
                root.latestReply.toString(), root.lastRead.toString(), QString::number(root.unreadReplies)}
                     .join(QLatin1Char('/'));
        return f.join(QLatin1Char(' '));
    }
    case RespType::FetchChansList:
        return ids(static_cast<const FetchChansList*>(r)->chans);
    case RespType::FetchReadStates: {
        QStringList f;
        // Each channel reads channel/latest/last read/mentions/unread, the last being 0 or 1.
        for (const ChanReadInfo& c : static_cast<const FetchReadStates*>(r)->chans)
            f << QStringList{c.chan.toString(), c.latest.toString(), c.lastRead.toString(),
                QString::number(c.mentionCount), QString::number(c.hasUnreads)}
                     .join(QLatin1Char('/'));
        return f.join(QLatin1Char(' '));
    }
    case RespType::FetchFilesList: {
        QStringList f;
        for (const Sk::FileInfo& file : static_cast<const FetchFilesList*>(r)->files)
            f << file.id().toString();
        return f.join(QLatin1Char(' '));
    }
    case RespType::OpenConvUsers:
        return static_cast<const OpenConvUsers*>(r)->chan.toString();
    case RespType::UserInfoQueryFallback:
        return ids(static_cast<const UserInfoQueryFallback*>(r)->missing);
    case RespType::AttachOptions:
        return optionGroupsText(static_cast<const AttachOptions*>(r)->groups);
    case RespType::DiaglopSuggests:
        return optionGroupsText(static_cast<const DiaglopSuggests*>(r)->groups);
    case RespType::FetchBupWagOptions:
        return optionGroupsText(static_cast<const FetchBupWagOptions*>(r)->groups);
    case RespType::DiaglopFetch: {
        const Sk::Diaglop& d = static_cast<const DiaglopFetch*>(r)->diaglop;
        // Only the number of elements is shown, not their content.
        return QStringLiteral("%1 %2").arg(d.title()).arg(d.elements().size());
    }
    case RespType::ChanInfoQuery:
        // Only the ids that failed are listed, here and for the user query below, so a query that
        // succeeded in full gives an empty string.
        return ids(static_cast<const ChanInfoQuery*>(r)->failed);
    case RespType::UserInfoQuery:
        return ids(static_cast<const UserInfoQuery*>(r)->failed);
    case RespType::UserListQuery:
        return ids(static_cast<const UserListQuery*>(r)->users);
    case RespType::ChanNameQuery: {
        QStringList f;
        // Each result reads channel/type number/name/membership. Names are not escaped, so a slash
        // or blank in a name would blur the line.
        for (const ChanNameResult& c : static_cast<const ChanNameQuery*>(r)->results)
            f << QStringList{c.chan.toString(), QString::number(int(c.type)), c.name, QString::number(c.member)}.join(
                QLatin1Char('/'));
        return f.join(QLatin1Char(' '));
    }
    case RespType::UserNameQuery: {
        QStringList f;
        for (const UserNameResult& u : static_cast<const UserNameQuery*>(r)->results)
            f << u.user.toString() + QLatin1Char('/') + u.name;
        return f.join(QLatin1Char(' '));
    }
    case RespType::ChanUserCountQuery: {
        auto* c = static_cast<const ChanUserCountQuery*>(r);
        return c->chan.toString() + QLatin1Char(' ') + QString::number(c->count);
    }
    default:
        return QString();
    }
}

} // namespace

// Only the values of the options are written, not their visible labels. A group "A" with values x
// and y followed by an empty group "B" gives "A:x,y|B:".
QString optionGroupsText(const QVector<Sk::SelOptionGroup>& list)
{
    QStringList out;
    for (const Sk::SelOptionGroup& g : list) {
        QStringList opts;
        for (const Sk::SelOption& o : g.options)
            opts << o.value;
        out << g.label + QLatin1Char(':') + opts.join(QLatin1Char(','));
    }
    return out.join(QLatin1Char('|'));
}

// Runs through the bundle's channels, then events, then responses, and adds the summary line to
// calls last. Whatever is wanted later must be copied here, as the bundle is only lent by
// reference.
void SkRecordingDelegate::cue(const Sk::Cue::Bundle& b)
{
    for (const Sk::Cue::ChanUpdated& c : b.chans)
        chansUpdated.append(c);
    // This local list hides the member of the same name, which is why the loop writes this->events
    // for the detailed line and plain events for the display name.
    QStringList events;
    for (const Sk::Cue::Event* e : b.events) {
        events << QString::fromLatin1(Sk::Cue::displayName(e->type));
        this->events << detail(e);
    }
    QStringList resps;
    for (const Sk::Cue::Resp* r : b.resps) {
        // The updates belong to the bundle as a whole, so two responses in one bundle both carry
        // the same text. This lets a test check that a response arrived together with the updates
        // it depends on.
        responses.append(Response{r->type, r->error, r->opId, detail(r), updates(b)});
        resps << QStringLiteral("%1/%2/%3")
                     .arg(QString::fromLatin1(Sk::Cue::displayName(r->type)),
                         QString::fromLatin1(Sk::Cue::displayName(r->error)))
                     .arg(r->opId);
    }
    // The two joined lists go in through a single arg() call, which replaces both markers at once,
    // so a percent sign in the first cannot be taken for the marker of the second.
    calls << QStringLiteral("cue t%1 u%2 c%3 e[%4] r[%5]")
                 .arg(b.teams.count)
                 .arg(b.users.count)
                 .arg(b.chans.count)
                 .arg(events.join(QLatin1Char(',')), resps.join(QLatin1Char(',')));
}

void SkRecordingDelegate::connStateChanged(const Sk::ConnState& s)
{
    // Stored twice: the typed value for direct comparison, and a line in calls that shows where
    // the change fell among the other delegate calls.
    states.append(s);
    calls << QStringLiteral("connStateChanged %1").arg(int(s));
}

// Keeps the order of arrival. An empty prefix matches every line.
QStringList SkRecordingDelegate::callsStartingWith(const QString& prefix) const
{
    QStringList out;
    for (const QString& c : calls) {
        if (c.startsWith(prefix))
            out << c;
    }
    return out;
}

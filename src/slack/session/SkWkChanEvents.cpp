/*
 * Applies channel, member, reaction, pin and preference events from the service. A handler reads
 * the fields it needs and gives up early, usually with a warning, when one is missing; it then
 * writes the database in a transaction where stored data is touched, and posts an event to the
 * session last. Member, dialog and preference events write no database: the team preferences live
 * in the worker's current workspace value, which is replaced as a whole. The parsers for
 * permission levels and id lists are shared with other readers.
 */
#include "slack/session/SkWkChanEvents.h"

#include "slack/session/SkWkMsg.h"
#include "slack/session/SkWkRtm.h"
#include "slack/session/SkWsWorker.h"

#include <algorithm>
#include <cstring>

using namespace SkImpl;

namespace {

// Callers post this only after WkDb has reported a real change and the transaction has been
// closed.
void postChanUpdated(SkWsWorker* w, SkId chan, Sk::ChanType type)
{
    auto* e = new MiscUpdatesEvent;
    e->upd.chans.append(Sk::Cue::ChanUpdated{chan, type});
    w->postToSession(e);
}

// `what` fills the %1 of `format`. The void result lets the handlers warn and leave in one `return
// missing(...)`.
void missing(SkWsWorker* w, const QString& format, const char* what)
{
    w->sendWarning(WkWarn::MissingData, format.arg(QLatin1String(what)));
}

} // namespace

// An unknown name and a value that is no string both give false, so callers warn about them in the
// same words. `None` never comes out of here.
bool SkJs::convert(const Value& v, Sk::MaybePermLevel* out)
{
    if (!v.isString())
        return false;
    const Str s = v.toStr();
    const std::pair<const char*, Sk::MaybePermLevel> table[] = {{"ra", Sk::MaybePermLevel::Ra},
        {"regular", Sk::MaybePermLevel::Regular}, {"admin", Sk::MaybePermLevel::Admin},
        {"owner", Sk::MaybePermLevel::Owner}};
    for (const auto& row : table) {
        if (s == SkJs::Key(row.first, std::strlen(row.first))) {
            *out = row.second;
            return true;
        }
    }
    return false;
}

namespace SkImpl {

namespace TeamPrefs {
void sendPrefsKeyValMissingWarning(SkWsWorker* w, const char* key)
{
    w->sendWarning(WkWarn::MissingData,
        QStringLiteral("'%1' missing from team 'prefs' JSON data").arg(QLatin1String(key)));
}
void sendObjPrefsValConversionWarning(SkWsWorker* w, const char* key)
{
    w->sendWarning(WkWarn::Confounded,
        QStringLiteral("'%1' mismatched against expected type in team 'prefs' JSON data").arg(QLatin1String(key)));
}
} // namespace TeamPrefs

// The fields are read independently: one that is missing or has the wrong type gets its own
// warning and keeps the value `out` came with, while the rest are still taken.
void setWspaceInfoDataFromTeamPrefs(SkWsWorker* w, Sk::WspaceInfoData* out, const SkJs::Obj& prefs)
{
    if (!prefs.isValid()) {
        w->sendWarning(WkWarn::Unspecified, QStringLiteral("Team prefs data object invalid"));
        return;
    }
    const SkJs::Value realNames = prefs.get("display_real_names");
    if (!realNames.exists())
        TeamPrefs::sendPrefsKeyValMissingWarning(w, "display_real_names");
    else if (realNames.isTrue() || realNames.isFalse())
        out->preferRealNames = realNames.isTrue();
    else
        TeamPrefs::sendObjPrefsValConversionWarning(w, "display_real_names");
    // Pairs each key with the member it fills, so that one loop serves the three levels. A further
    // level needs only a row here.
    const std::pair<const char*, quint8 Sk::WspaceInfoData::*> levels[] =
        {{"who_can_at_everyone", &Sk::WspaceInfoData::shoutEveryonePermLevel},
            {"who_can_at_channel", &Sk::WspaceInfoData::shoutChanPermLevel},
            {"who_can_post_general", &Sk::WspaceInfoData::postInGeneralPermLevel}};
    for (const auto& l : levels) {
        const SkJs::Value v = prefs.get(SkJs::Key(l.first, std::strlen(l.first)));
        // Has no value until convert returns true, so it may be read only in that branch.
        Sk::MaybePermLevel level;
        if (!v.exists())
            TeamPrefs::sendPrefsKeyValMissingWarning(w, l.first);
        else if (SkJs::convert(v, &level))
            out->*l.second = quint8(level);
        else
            TeamPrefs::sendObjPrefsValConversionWarning(w, l.first);
    }
}

void parseCommaSeparatedSkIds(const SkJs::Str& text, QVector<SkId>* ids, int* failures)
{
    // Returns without touching `*failures`, so the caller has to set it to 0 first, as
    // workerUserPrefChange does.
    if (text.isEmpty() || text.size() > 65534)
        return;
    const char* p = text.data();
    const char* end = p + text.size();
    // One piece more than there are commas: "A,B,C" has two commas and three ids.
    ids->reserve(ids->size() + int(std::count(p, end, ',')) + 1);
    int failed = 0;
    // `<=` gives a text that ends in a comma one more turn with an empty piece, which is skipped.
    // For "A,B" the pieces start at 0 and 2; the second finds no comma, so `p` becomes 4, one past
    // the end at 3, and the loop stops.
    while (p <= end) {
        const char* comma = static_cast<const char*>(std::memchr(p, ',', size_t(end - p)));
        const char* pieceEnd = comma ? comma : end;
        const size_t n = size_t(pieceEnd - p);
        if (n > 0 && n < 30) {
            const SkId id = SkId::pack(p, n);
            if (id.isNull())
                ++failed;
            else
                ids->append(id);
        }
        p = pieceEnd + 1;
    }
    *failures = failed;
}

void workerMemberJoinedLeftChan(SkWsWorker* w, const SkJs::Obj& o, bool joined)
{
    SkId chan;
    SkId user;
    const bool hasChan = o.getSkId("channel", &chan);
    // With the channel missing, the user is not read at all and the warning names only the
    // channel.
    if (!hasChan || !o.getSkId("user", &user)) {
        missing(w, QStringLiteral("Member joined/left event missing '%1'"), hasChan ? "user" : "channel");
        return;
    }
    auto* e = new SingleCueEvent<Sk::Cue::MemberJoinedLeftChanEvent>;
    e->ev.chan = chan;
    e->ev.user = user;
    e->ev.joined = joined;
    w->postToSession(e);
}

void workerRxnAddedRemoved(SkWsWorker* w, const SkJs::Obj& o, bool added)
{
    const QString format = QStringLiteral("Reaction event missing '%1'");
    SkId user;
    SkJs::Str name;
    SkJs::Obj item;
    if (!o.getSkId("user", &user))
        return missing(w, format, "user");
    if (!o.getStr("reaction", &name))
        return missing(w, format, "reaction");
    if (!o.getObj("item", &item))
        return missing(w, format, "item");
    SkJs::Str type;
    if (!item.getStr("type", &type))
        return missing(w, format, "item type");
    if (type != "message")
        w->sendWarning(WkWarn::UnsupportedData,
            QStringLiteral("Non-message emoji reaction item type: ") + type.toQString());
    SkId chan;
    SkTs ts;
    if (!item.getSkId("channel", &chan))
        return missing(w, format, "item channel");
    if (!item.getSkTs("ts", &ts))
        return missing(w, format, "item ts");
    if (w->db().isMsgDeleted(chan, ts))
        return; // a late reaction never brings a deleted message back
    // modifyMsgEmojiRxns opens a transaction of its own; WkDb counts the nesting, so the two run
    // as one.
    w->db().beginTx();
    w->db().modifyMsgEmojiRxns(chan, ts, user, name, added);
    w->db().endTx();
    // Posted even when the message is not stored: the model decides what to show.
    auto* e = new SingleCueEvent<Sk::Cue::EmojiRxnEvent>;
    e->ev.change = added ? Sk::Cue::EmojiRxnType::Added : Sk::Cue::EmojiRxnType::Removed;
    e->ev.chan = chan;
    e->ev.ts = ts;
    e->ev.user = user;
    e->ev.name = name.toQString();
    w->postToSession(e);
}

// The pin count and the pinned message are handled apart. Once `channel_id` and `pin_count` are
// read the PinEvent is posted in any case; trouble with the message only means that its row is
// left alone, and it is logged rather than sent as a warning.
void workerPinAddedRemoved(SkWsWorker* w, const SkJs::Obj& o, bool added)
{
    SkId chan;
    int pinCount = 0;
    if (!o.getSkId("channel_id", &chan))
        return missing(w, QStringLiteral("Pin event missing '%1'"), "channel_id");
    if (!o.getInt("pin_count", &pinCount))
        return missing(w, QStringLiteral("Pin event missing '%1'"), "pin_count");
    // The reason for leaving the database alone, or null when the message can be used. The chain
    // stops at the first check that fails, and the later checks rely on what the earlier ones
    // filled in.
    const char* skip = nullptr;
    SkJs::Obj item;
    SkJs::Str type;
    SkId itemChan;
    SkJs::Obj message;
    MsgLikeFields f;
    if (!o.getObj("item", &item))
        skip = "Pin add/remove event is missing 'item' object. Not attempting to update any db records.";
    else if (!item.getStr("type", &type) || type != "message")
        skip = "Pin add/remove event has an 'item' object, but its 'type' is not 'message'. Not attempting to update "
               "any db records.";
    else if (!item.getSkId("channel", &itemChan))
        skip = "Pin add/remove event has a message item, but is missing 'channel' field.";
    else if (itemChan != chan)
        skip = "Pin add/remove event's 'item' channel does not match the channel of the outer pin event. Did Slack add "
               "a way to pin messages to other channels?";
    else if (!item.getObj("message", &message))
        skip = "Pin add/remove event has an 'item' object, but is missing a 'message' object.";
    else {
        f = readMsgLikeFieldsNonStrict(message);
        // The non-strict reader may come back with gaps, so the timestamp, the author and the text
        // are checked here before a row is written from them.
        if (f.ts.isNull() || f.user.isNull() || !f.hasText)
            skip = "Pin add/remove event has a 'message' object, but it does not contain valid message data.";
    }
    if (skip) {
        w->log(EvLog::Warn) << skip;
    } else {
        const bool listed = isListedInChannel(f.ts, f.threadTs, f.subtype);
        WkDb& db = w->db();
        db.beginTx();
        // A pin never adds a message: the row is rewritten only if it is already there, and the
        // look-up shares the write's transaction.
        const bool stored = db.chanMsgExists(chan, f.ts);
        QByteArray existing;
        if (stored) {
            keepStoredRxnsUnlessGiven(db, chan, f, existing);
            writeChanMsgFromFields(db, chan, f, listed);
        }
        db.endTx();
        // Posted after endTx, so the session hears of the update once the row's write is finished.
        if (stored) {
            auto* m = new SingleCueEvent<Sk::Cue::MsgEvent>;
            m->ev.kind = Sk::Cue::MsgCudType::Updated;
            m->ev.chan = chan;
            m->ev.user = f.user;
            m->ev.ts = f.ts;
            m->ev.threadTs = f.threadTs;
            m->ev.listedInChan = listed;
            w->postToSession(m);
        }
    }
    auto* e = new SingleCueEvent<Sk::Cue::PinEvent>;
    e->ev.chan = chan;
    // Clamped before the cast, which would turn -1 into 4294967295.
    e->ev.pinCount = quint32(qMax(pinCount, 0));
    e->ev.added = added;
    w->postToSession(e);
}

// `channel` arrives either as a plain id or as an object with an `id` and perhaps a `user`. The
// object is tried only when the id cannot be read, and its user counts only when the event itself
// named none.
void workerChanIsOpenChange(SkWsWorker* w, const SkJs::Obj& o, Sk::ChanType type, bool open)
{
    SkId user;
    // The result is ignored on purpose: only a direct channel needs the user, and that is checked
    // further down.
    o.getSkId("user", &user);
    SkId chan;
    if (!o.getSkId("channel", &chan)) {
        SkJs::Obj c;
        if (!o.getObj("channel", &c)) {
            w->sendWarning(WkWarn::MissingData, QStringLiteral("Missing 'channel' field in channel open/close event"));
            return;
        }
        if (!c.getSkId("id", &chan)) {
            w->sendWarning(WkWarn::MissingData,
                QStringLiteral("Channel object missing 'id' field in channel open/close event"));
            return;
        }
        if (user.isNull())
            c.getSkId("user", &user);
    }
    // A direct channel's row stores the other user's id, so without one there is nothing sound to
    // write.
    if (type == Sk::ChanType::Direct && user.isNull()) {
        w->sendWarning(WkWarn::Confounded,
            QStringLiteral(
                "Chan open/close event is for a 'im'/Direct type, but no 'user' ID was able to be located."));
        return;
    }
    // Refused before the transaction starts. After this the type is Direct or Multi, which is why
    // a plain `else` is enough below.
    if (type != Sk::ChanType::Direct && type != Sk::ChanType::Multi) {
        w->sendWarning(WkWarn::UnsupportedData, QStringLiteral("Unable to handle channel open/close event"));
        return;
    }
    w->db().beginTx();
    if (type == Sk::ChanType::Direct)
        w->db().writeDirectChannel(chan, user, open);
    else
        w->db().writeMultiChannel(chan, open);
    w->db().endTx();
    auto* e = new SingleCueEvent<Sk::Cue::ChanOpenedClosedEvent>;
    e->ev.chan = chan;
    e->ev.chanType = type;
    e->ev.open = open;
    // The same event also carries the channel update, so no separate MiscUpdatesEvent is posted.
    e->upd.chans.append(Sk::Cue::ChanUpdated{chan, type});
    w->postToSession(e);
}

void workerDialogOpened(SkWsWorker* w, const SkJs::Obj& o)
{
    SkJs::Str id;
    if (!o.getStr("dialog_id", &id)) {
        w->sendWarning(WkWarn::MissingData, QStringLiteral("'dialog_opened' event missing 'dialog_id' field"));
        return;
    }
    auto* e = new SingleCueEvent<Sk::Cue::DiaglopOpenedEvent>;
    // Converted to a byte array of its own, so the event does not lean on the parsed JSON.
    e->ev.diaglopId = id.toUtf8QByteArray();
    w->postToSession(e);
}

// `is_private` is the one update that is understood; an `updates` object without it gets a warning
// and changes nothing.
void workerChanUpdated(SkWsWorker* w, const SkJs::Obj& o)
{
    SkId chan;
    SkJs::Obj updates;
    if (!o.getSkId("channel", &chan))
        return missing(w, QStringLiteral("'channel_updated' event missing '%1' field"), "channel");
    if (!o.getObj("updates", &updates))
        return missing(w, QStringLiteral("'channel_updated' event missing '%1' field"), "updates");
    bool isPrivate = false;
    if (!updates.getBool("is_private", &isPrivate)) {
        w->sendWarning(WkWarn::UnsupportedData,
            QStringLiteral("'channel_updated' event did not contain any recognized updates"));
        return;
    }
    w->db().beginTx();
    // False when the channel is not stored or already has this value; the session is then told
    // nothing.
    const bool changed = w->db().tryUpdateNormalChannelIsPrivate(chan, isPrivate);
    w->db().endTx();
    if (changed)
        postChanUpdated(w, chan, Sk::ChanType::Normal);
}

void workerChanDeleted(SkWsWorker* w, const SkJs::Obj& o)
{
    SkId chan;
    if (!o.getSkId("channel", &chan)) {
        w->sendWarning(WkWarn::MissingData, QStringLiteral("Channel deleted event missing 'channel' field"));
        return;
    }
    w->db().beginTx();
    // True when the channel left the joined list, when it was newly flagged as deleted, or both. A
    // repeated event therefore posts nothing.
    const bool changed = w->db().tryDeleteNormChannel(chan);
    w->db().endTx();
    if (changed)
        postChanUpdated(w, chan, Sk::ChanType::Normal);
}

// Other preferences are passed over without a warning, and so is a `muted_channels` whose value is
// no string.
void workerUserPrefChange(SkWsWorker* w, const SkJs::Obj& o)
{
    SkJs::Str name;
    SkJs::Str value;
    if (!o.getStr("name", &name) || name != "muted_channels" || !o.getStr("value", &value))
        return;
    auto* e = new SingleCueEvent<Sk::Cue::MutedChansChangedEvent>;
    int failures = 0;
    parseCommaSeparatedSkIds(value, &e->ev.chans, &failures);
    // Unreadable ids cost only themselves: the event still goes out with those that were read. An
    // empty value gives an empty list, which is posted too.
    if (failures != 0)
        w->sendWarning(WkWarn::MalformedMessage,
            QStringLiteral("'muted_channels' prefs change had ") + QString::number(failures)
                + QStringLiteral(" unreadable channel IDs."));
    w->postToSession(e);
}

void workerTeamPrefChange(SkWsWorker* w, const SkJs::Obj& o)
{
    SkJs::Str name;
    if (!o.getStr("name", &name)) {
        w->sendWarning(WkWarn::MissingData, QStringLiteral("'name' missing from 'team_pref_change' event"));
        return;
    }
    const SkJs::Value value = o.get("value");
    if (!value.exists()) {
        w->sendWarning(WkWarn::MissingData, QStringLiteral("'value' missing from 'team_pref_change' event"));
        return;
    }
    const Sk::WspaceInfo& cur = w->wspace();
    // The event names a single field, so the new value starts as a copy of the four current ones;
    // otherwise the other three would fall back to their defaults.
    auto* d = new Sk::WspaceInfoData;
    d->shoutEveryonePermLevel = cur.shoutEveryonePermLevel();
    d->shoutChanPermLevel = cur.shoutChanPermLevel();
    d->postInGeneralPermLevel = cur.postInGeneralPermLevel();
    d->preferRealNames = cur.preferRealNames();
    const Sk::WspaceInfo next(d); // owns `d` from here on
    // Points into `d`, so a write through it shows in `next`. It stays null for
    // `display_real_names`, the only boolean among the known names, and that is what picks the
    // branch below.
    quint8* level = nullptr;
    if (name == "who_can_post_general")
        level = &d->postInGeneralPermLevel;
    else if (name == "who_can_at_everyone")
        level = &d->shoutEveryonePermLevel;
    else if (name == "who_can_at_channel")
        level = &d->shoutChanPermLevel;
    else if (name != "display_real_names") {
        w->sendWarning(WkWarn::UnsupportedData,
            QStringLiteral("Unrecognized team prefs field '%1' in 'team_pref_change' event").arg(name.toQString()));
        return;
    }
    Sk::MaybePermLevel converted;
    bool ok = true;
    if (level) {
        ok = SkJs::convert(value, &converted);
        if (ok)
            *level = quint8(converted);
    } else {
        ok = value.isTrue() || value.isFalse();
        if (ok)
            d->preferRealNames = value.isTrue();
    }
    if (!ok) {
        w->sendWarning(WkWarn::UnsupportedData,
            QStringLiteral("Mismatched type for team prefs field '%1' in 'team_pref_change' event")
                .arg(name.toQString()));
        return;
    }
    // Has to come after the field is set and before the comparison. An equal hash means the event
    // repeated what was known, so nothing is replaced or posted.
    d->updateHash();
    if (d->hash == cur.hash())
        return;
    // The worker's own value is replaced before the session is told of it.
    w->setWspace(next);
    w->postToSession(new TeamPrefsUpdatedEvent(next));
}

} // namespace SkImpl

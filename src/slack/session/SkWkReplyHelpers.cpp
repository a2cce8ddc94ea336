#include "slack/session/SkWkReplyHelpers.h"

#include "slack/session/SkWkEvents.h"
#include "slack/session/SkWkMsg.h"
#include "slack/session/SkWkObjects.h"
#include "slack/session/SkWsWorker.h"

namespace SkImpl {

namespace {

constexpr int kMaxAliasHops = 99;

QDebug reporterStream(QString* out, const char* typeName, const char* what)
{
    QDebug d(out);
    d.nospace().noquote() << typeName << what;
    return d;
}

// The composed text goes into the warning only; the caller returns the response.
template <class Maker>
QString missingFieldText(const Maker& m, const char* name)
{
    QString text;
    m.debug(&text) << "Missing field '" << name << "'";
    return text;
}

template <class Maker>
QString prefixedText(const Maker& m, const char* what, const QString& message)
{
    QString text;
    m.debug(&text) << what << message;
    return text;
}

// Over the limit: the whole message fails.
bool overLimit(const SkJs::Arr& a) { return a.length() > MsgPithListLimit; }

template <class T, class Make, class Keep>
QVector<T> readObjList(const SkJs::Arr& a, Make make, Keep keep)
{
    QVector<T> out;
    out.reserve(int(a.length()));
    for (size_t i = 0; i < a.length(); ++i) {
        const SkJs::Obj o = a.at(i).toObj();
        if (!o.isValid())
            continue;
        T item = make(o);
        if (keep(item))
            out.append(std::move(item));
    }
    return out;
}

bool isHttpsUrl(const SkJs::Str& s)
{
    static const char kPrefix[] = "https://";
    return s.size() > 8 && memcmp(s.data(), kPrefix, 8) == 0;
}

} // namespace

QDebug BadMakerHttpAny::debug(QString* out) const
{
    return reporterStream(out, httpFetchTypeCstring(type), " HTTP response - ");
}

OpRespEvent* BadMakerHttpAny::missingField(const char* name) const
{
    worker->sendWarning(WkWarn::MissingData, missingFieldText(*this, name));
    return createHttpReqRespError(op, type, Sk::Cue::RespError::InvalidServerResponse);
}

OpRespEvent* BadMakerHttpAny::malformed(const QString& message) const
{
    worker->sendWarning(WkWarn::MalformedMessage, prefixedText(*this, "Malformed: ", message));
    return createHttpReqRespError(op, type, Sk::Cue::RespError::InvalidServerResponse);
}

void BadMakerHttpAny::warn(WkWarn kind, const QString& message) const
{
    worker->sendWarning(kind, prefixedText(*this, "", message));
}

QDebug BadMakerWebSocketAny::debug(QString* out) const
{
    const char* name = wsCallTypeCstring(type);
    return reporterStream(out, name ? name : "<unknown>", " WebSocket reply - ");
}

OpRespEvent* BadMakerWebSocketAny::missingField(const char* name) const
{
    worker->sendWarning(WkWarn::MissingData, missingFieldText(*this, name));
    return createWsCallRespError(op, type, Sk::Cue::RespError::InvalidServerResponse);
}

OpRespEvent* BadMakerWebSocketAny::malformed(const QString& message) const
{
    worker->sendWarning(WkWarn::MalformedMessage, prefixedText(*this, "Malformed: ", message));
    return createWsCallRespError(op, type, Sk::Cue::RespError::InvalidServerResponse);
}

MsgPithResult msgPithOfJsObj(const SkJs::Obj& message, SkId channel)
{
    MsgPithResult r;
    const MsgLikeFields f = readMsgLikeFieldsNonStrict(message);
    SkJs::Arr pinnedTo;
    message.getArr("pinned_to", &pinnedTo);
    if (overLimit(pinnedTo) || overLimit(f.attachments) || overLimit(f.blocks) || overLimit(f.files)
        || overLimit(f.reactions)) {
        r.failed = true;
        return r;
    }
    QVector<SkId> pinnedChans;
    for (size_t i = 0; i < pinnedTo.length(); ++i) {
        const SkId id = skIdOfValue(pinnedTo.at(i));
        if (!id.isNull())
            pinnedChans.append(id);
    }
    const auto attaches = readObjList<Sk::AttachInfo>(
        f.attachments, [](const SkJs::Obj& o) { return Sk::AttachInfo::makeFromJs(o, SkJs::hashVal32(o.value())); },
        [](const Sk::AttachInfo& a) { return bool(a); });
    const auto bups = readObjList<Sk::TopBup>(
        f.blocks, [](const SkJs::Obj& o) { return Sk::TopBup::ofJs(o, SkJs::hashVal32(o.value())); },
        [](const Sk::TopBup&) { return true; });
    const auto files = readObjList<Sk::FileInfo>(
        f.files, [](const SkJs::Obj& o) { return Sk::FileInfo::makeFromJs(o); },
        [](const Sk::FileInfo& file) { return bool(file); });
    const auto rxns = readObjList<Sk::EmojiRxn>(
        f.reactions, [](const SkJs::Obj& o) { return Sk::EmojiRxn::makeFromJs(o); },
        [](const Sk::EmojiRxn& x) { return !x.name.isEmpty(); });
    Sk::MsgFlags::Type flags = 0;
    if (f.flags & MsgLikeFields::Ephemeral)
        flags |= Sk::MsgFlags::Ephemeral;
    if (f.flags & MsgLikeFields::Pinned)
        flags |= Sk::MsgFlags::Pinned;
    r.pith = Sk::MsgPith::make(channel, f.ts, f.threadTs, f.user, f.text.toQString(), attaches, bups, files, rxns,
        pinnedChans, message.qstr("permalink"), f.replyCount, flags);
    return r;
}

EmojiResolution tryResolveEmoji(const SkJs::Obj& emojiList, unsigned long index)
{
    EmojiResolution r;
    if (index >= emojiList.length())
        return r;
    const SkJs::Str name = emojiList.keyAt(index);
    SkJs::Value current = emojiList.valueAt(index);
    SkJs::Str firstAlias;
    SkJs::Str finalAlias;
    int hops = 1;
    static const char kAlias[] = "alias:";
    for (;;) {
        if (current.isString()) {
            const SkJs::Str s = current.toStr();
            if (s.size() < 7)
                return r;
            if (memcmp(s.data(), kAlias, 6) == 0) {
                const SkJs::Str target(s.data() + 6, s.size() - 6);
                if (firstAlias.data() == nullptr)
                    firstAlias = target;
                finalAlias = target;
                const size_t at = emojiList.find(SkJs::Key(target.data(), target.size()));
                if (at == emojiList.length())
                    break; // ends at a name outside the list (a standard emoji, say)
                if (hops > kMaxAliasHops) {
                    r.status = EmojiResolution::TooDeep;
                    return r;
                }
                ++hops;
                current = emojiList.valueAt(at);
                continue;
            }
            if (!isHttpsUrl(s))
                return r;
            r.imageUrl = s;
            break;
        }
        SkJs::Str google;
        if (current.isObject() && current.toObj().getStr("google", &google) && isHttpsUrl(google)) {
            r.imageUrl = google;
            break;
        }
        return r;
    }
    r.status = EmojiResolution::Resolved;
    r.name = name;
    r.firstAlias = firstAlias;
    r.finalAlias = finalAlias;
    return r;
}

} // namespace SkImpl

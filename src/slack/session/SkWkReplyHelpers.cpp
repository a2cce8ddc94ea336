/*
 * Shared steps for turning web-API and websocket replies into results: error reports, message
 * summaries and custom emoji lookups. BadMaker reaches the two reply kinds through overloads on
 * its type value, so one template body serves both, and its error paths warn the worker before
 * building the response. msgPithOfJsObj fails as a whole on an oversized list but merely drops
 * single unusable entries. tryResolveEmoji returns views, so the list's document must outlive its
 * result.
 */
#include "slack/session/SkWkReplyHelpers.h"

#include "slack/session/SkEndpoints.h"
#include "slack/session/SkWkEvents.h"
#include "slack/session/SkWkMsg.h"
#include "slack/session/SkWkObjects.h"
#include "slack/session/SkWsWorker.h"

#include <cstring>

namespace SkImpl {

namespace {

constexpr int kMaxAliasHops = 99;

// What tells the two kinds of reply apart.
const char* typeName(HttpReqType t)
{
    return httpFetchTypeCstring(t);
}
const char* typeName(WsCallType t)
{
    const char* name = wsCallTypeCstring(t);
    // The name can be null, and the debug prefix needs text to stream.
    return name ? name : "<unknown>";
}
const char* replyKind(HttpReqType)
{
    return " HTTP response - ";
}
const char* replyKind(WsCallType)
{
    return " WebSocket reply - ";
}
OpRespEvent* errorResponse(Sk::OpId op, HttpReqType t)
{
    return createHttpReqRespError(op, t, Sk::Cue::RespError::InvalidServerResponse);
}
OpRespEvent* errorResponse(Sk::OpId op, WsCallType t)
{
    return createWsCallRespError(op, t, Sk::Cue::RespError::InvalidServerResponse);
}

// Over the limit: the whole message fails.
bool overLimit(const SkJs::Arr& a)
{
    // Exactly 5000 entries pass; 5001 do not.
    return a.length() > MsgPithListLimit;
}

// A maker signals failure through the item itself, and keep decides whether it stays. Order is
// preserved and non-objects are skipped, so an object, a number and an object give at most two
// items. The int cast fits because msgPithOfJsObj has already refused lists over 5000.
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

// An https URL, or one of the loopback origin the test seam serves images
// from.
bool isImageUrl(const SkJs::Str& s)
{
    static const char kPrefix[] = "https://";
    if (s.size() > 8 && memcmp(s.data(), kPrefix, 8) == 0)
        return true;
    // The QUrl is parsed only once the prefix has matched.
    return s.size() > 7 && memcmp(s.data(), "http://", 7) == 0 && SkEndpoints::isFetchableImageUrl(QUrl(s.toQString()));
}

} // namespace

// The returned stream still writes to out, so what the caller streams next lands after the prefix.
template <class Type>
QDebug BadMaker<Type>::debug(QString* out) const
{
    QDebug d(out);
    d.nospace().noquote() << typeName(type) << replyKind(type);
    return d;
}

template <class Type>
OpRespEvent* BadMaker<Type>::missingField(const char* name) const
{
    warn(WkWarn::MissingData, QStringLiteral("Missing field '%1'").arg(QLatin1String(name)));
    return errorResponse(op, type);
}

template <class Type>
OpRespEvent* BadMaker<Type>::malformed(const QString& message) const
{
    warn(WkWarn::MalformedMessage, QStringLiteral("Malformed: ") + message);
    return errorResponse(op, type);
}

template <class Type>
void BadMaker<Type>::warn(WkWarn kind, const QString& message) const
{
    QString text;
    // A missing "ok" in an HTTP reply gives the type name followed by " HTTP response - Missing
    // field 'ok'". The temporary stream ends with this statement, before text is sent.
    debug(&text) << message;
    worker->sendWarning(kind, text);
}

// The member bodies live in this file and the header declares these instances extern, so another
// Type would need its own line here.
template struct BadMaker<HttpReqType>;
template struct BadMaker<WsCallType>;

MsgPithResult msgPithOfJsObj(const SkJs::Obj& message, SkId channel)
{
    MsgPithResult r;
    const MsgLikeFields f = readMsgLikeFieldsNonStrict(message);
    SkJs::Arr pinnedTo;
    message.getArr("pinned_to", &pinnedTo);
    // Checked before any list is converted, so a refused message costs little and leaves pith
    // empty.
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
    // Every block that is an object is kept, whereas attachments, files and reactions must pass a
    // test of their own.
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
    // Only these two bits reach the summary; the subscription and count-present bits are not
    // passed on.
    if (f.flags & MsgLikeFields::Ephemeral)
        flags |= Sk::MsgFlags::Ephemeral;
    if (f.flags & MsgLikeFields::Pinned)
        flags |= Sk::MsgFlags::Pinned;
    r.pith = Sk::MsgPith::make(channel, f.ts, f.threadTs, f.user, f.text.toQString(), attaches, bups, files, rxns,
        pinnedChans, message.qstr("permalink"), f.replyCount, flags);
    return r;
}

// The status starts as Invalid, so a plain return reports that. If a is "alias:b", b is "alias:c"
// and c is an https URL, index of a gives firstAlias b, finalAlias c and that URL.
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
            // "alias:" takes 6 bytes, so 7 is the shortest alias with a name; no accepted URL is
            // shorter either.
            if (s.size() < 7)
                return r;
            if (memcmp(s.data(), kAlias, 6) == 0) {
                const SkJs::Str target(s.data() + 6, s.size() - 6);
                // A null pointer means no alias was seen yet; later hops leave the first one in
                // place.
                if (firstAlias.data() == nullptr)
                    firstAlias = target;
                finalAlias = target;
                const size_t at = emojiList.find(SkJs::Key(target.data(), target.size()));
                if (at == emojiList.length())
                    break; // ends at a name outside the list (a standard emoji, say)
                // hops starts at 1, so 99 aliases can be followed and the 100th whose target is in
                // the list gives TooDeep. This is also what ends a cycle such as a to b to a.
                if (hops > kMaxAliasHops) {
                    r.status = EmojiResolution::TooDeep;
                    return r;
                }
                ++hops;
                current = emojiList.valueAt(at);
                continue;
            }
            if (!isImageUrl(s))
                return r;
            r.imageUrl = s;
            break;
        }
        SkJs::Str google;
        // An entry may also be an object, whose "google" image is used under the same URL rule.
        if (current.isObject() && current.toObj().getStr("google", &google) && isImageUrl(google)) {
            r.imageUrl = google;
            break;
        }
        return r;
    }
    // Reached only through a break: an image was found, or the chain left the list and imageUrl
    // stays empty.
    r.status = EmojiResolution::Resolved;
    r.name = name;
    r.firstAlias = firstAlias;
    r.finalAlias = finalAlias;
    return r;
}

} // namespace SkImpl

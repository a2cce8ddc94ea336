// The worker's web-API requests: each command becomes its method, its form
// fields in the order the service reads them, and its pending record.

#include "slack/session/SkWkHttpReplies.h"
#include "slack/session/SkWsWorker.h"

#include "core/MoxClock.h"

#include <iterator>
#include <QtCore/QFile>
#include <QtNetwork/QHttpPart>
#include <QtNetwork/QNetworkRequest>

namespace SkImpl {

namespace {

typedef HttpReqType H;

// The cast is unchecked: T must be the request type the command was made with. sendHttpReq keeps
// this by choosing the row through cmd->reqType. The reference is mutable so that send can move
// the parameters out.
template <HttpReqType T>
typename HttpParams<T>::type& paramsOf(OpCmdHttpReq* cmd)
{
    return static_cast<OpCmdHttpReqBySpec<T>*>(cmd)->params;
}

// Records that keep their parameters take them over from the command, which
// is freed after this anyway.
template <HttpReqType T>
void send(SkWsWorker* w, OpCmdHttpReq* cmd, const char* method, const FormFields& fields)
{
    // The fields must be complete before this point, as the command's parameters may be moved from
    // below. The new record is passed to sendWebApi and not deleted here.
    PendHttpReqBySpec<T>* rec;
    // The branch not taken isn't instantiated, so a record type without stored parameters needs no
    // constructor that accepts them.
    if constexpr (HttpRecKeepsParams<T>::value)
        rec = new PendHttpReqBySpec<T>(std::move(paramsOf<T>(cmd)));
    else
        rec = new PendHttpReqBySpec<T>();
    // The two empty lists are the multipart parts and the objects that belong to them; sendUpload
    // is the one request that fills them.
    w->sendWebApi(cmd, rec, method, fields, {}, {});
}

// Appends without looking for an existing key, so the calls' order is the order of the form and a
// key added twice appears twice.
void add(FormFields& f, const char* key, const QByteArray& value)
{
    f.append(std::make_pair(key, value));
}

QByteArray num(qint64 n)
{
    return QByteArray::number(n);
}

// The clock counts milliseconds and the division drops the fraction: 1700000000999 gives
// "1700000000".
QByteArray nowSecs()
{
    return num(MoxClock::wallMs() / 1000);
}

// The name as browsers write it into a part header: UTF-8, with the three
// bytes that could end the quoted string or the header line escaped.
QByteArray headerFileName(const QString& name)
{
    if (name.isEmpty())
        return QByteArrayLiteral("untitled");
    QByteArray out;
    // Works byte by byte on UTF-8. The bytes of a multi-byte character are all above the ASCII
    // range, so they can't be taken for one of the three escaped ones. A name like a"b becomes
    // a%22b.
    for (const char c : name.toUtf8()) {
        if (c == '"')
            out += "%22";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    return out;
}

// A proxy bot user stands for its bot.
SkId plainServiceId(SkWsWorker* w, SkId id)
{
    // A null ID and one that already starts with B need no database lookup. Any other ID is
    // replaced just if the database knows a bot for it; otherwise it goes out unchanged.
    if (id.isNull() || id.leadingChar() == 'B')
        return id;
    const SkId bot = w->db().tryGetBotIdOfProxyBotUserId(id);
    return bot.isNull() ? id : bot;
}

// The built-in bot goes by two IDs, and either one produces the same pair of fields: both
// USLACKBOT and B01 give service_id B01 and bot_user_id USLACKBOT. Any other ID gives service_id
// alone.
void appendServiceIdWithBuiltInBot(FormFields& f, SkWsWorker* w, SkId id)
{
    static const SkId slackbot = SkId::literal("USLACKBOT");
    static const SkId builtIn = SkId::literal("B01");
    if (id == slackbot || id == builtIn) {
        add(f, "service_id", builtIn.toUtf8());
        add(f, "bot_user_id", slackbot.toUtf8());
    } else {
        add(f, "service_id", plainServiceId(w, id).toUtf8());
    }
}

// A comma goes in front of each name but the first, so "channel" and "everyone" give
// "channel,everyone" and an empty list gives an empty text. The test relies on the names not being
// empty.
QByteArray joined(const QVector<const char*>& names)
{
    QByteArray out;
    for (const char* n : names) {
        if (!out.isEmpty())
            out += ',';
        out += n;
    }
    return out;
}

// Shared by channel and thread history. A limit of 0 and null timestamps mean "not set" and leave
// their field out, so the service applies its own default. Bit 1 of options asks for the bounds
// themselves to be included.
void appendHistBounds(FormFields& f, int limit, quint8 options, SkTs latest, SkTs oldest)
{
    if (limit != 0)
        add(f, "limit", num(limit));
    if (options & 1)
        add(f, "inclusive", "true");
    if (!latest.isNull())
        add(f, "latest", latest.toUtf8());
    if (!oldest.isNull())
        add(f, "oldest", oldest.toUtf8());
}

// A multipart form: the file is a part of its own ahead of the fields, and one that cannot
// be opened is answered at once.
void sendUpload(SkWsWorker* w, OpCmdHttpReq* cmd, const char* method)
{
    const auto& p = paramsOf<H::UploadFile>(cmd);
    QHttpPart file;
    file.setHeader(QNetworkRequest::ContentDispositionHeader,
        QByteArray("form-data; name=\"file\"; filename=\"" + headerFileName(p.fileName) + '"'));
    // Collects the objects that must live as long as the request. It stays empty when the upload
    // comes from memory.
    QVector<QObject*> owned;
    if (p.source == Sk::UploadFileParams::FromPath) {
        // The file is on the heap because QHttpPart neither copies nor owns its body device and
        // reads it while the upload runs, long after this function has returned.
        auto* f = new QFile(p.path);
        if (!f->open(QIODevice::ReadOnly)) {
            // Not sent: the service would take an empty file as a success.
            w->log(EvLog::Warn) << "Upload not sent: its file could not be opened -" << f->errorString();
            delete f;
            // The error builder can return null, and then there is nothing to post. This return
            // leaves before a pending record is made, so none is left waiting for a reply.
            if (OpRespEvent* e = createHttpReqRespError(cmd->opId, cmd->reqType, Sk::Cue::RespError::Unknown))
                w->postToSession(e);
            return;
        }
        file.setBodyDevice(f);
        owned.append(f);
    } else {
        file.setBody(p.bytes);
    }
    FormFields f;
    // An unnamed file has the placeholder name in its part header, but no filename field in the
    // form.
    if (!p.fileName.isEmpty())
        add(f, "filename", p.fileName.toUtf8());
    if (!p.chans.isEmpty())
        add(f, "channels", p.chans.first().toUtf8());
    if (!p.title.isEmpty())
        add(f, "title", p.title.toUtf8());
    if (!p.initialComment.isEmpty())
        add(f, "initial_comment", p.initialComment.toUtf8());
    if (!p.threadTs.isNull())
        add(f, "thread_ts", p.threadTs.toUtf8());
    if (p.broadcast)
        add(f, "broadcast", "true");
    // Calls sendWebApi directly, since the send template above always passes empty part and object
    // lists. The file list is handed over with the request that reads from it.
    w->sendWebApi(cmd, new PendHttpReqBySpec<H::UploadFile>(), method, f, {file}, owned);
}

// ---- Fields of the requests with a fixed method, in the table's order -----------------------------

FormFields editMsgFields(SkWsWorker*, const Sk::EditMsgParams& p)
{
    // The field functions share one signature, worker and parameters, so that they fit the Fields
    // argument of sendFixed. Those that need no database lookup leave the worker unnamed. They
    // return the form by value, so it no longer depends on the command.
    return {{"channel", p.chan.toUtf8()}, {"ts", p.ts.toUtf8()}, {"text", p.text.toUtf8()}};
}

FormFields delMsgFields(SkWsWorker*, const MsgRefParams& p)
{
    return {{"channel", p.chan.toUtf8()}, {"ts", p.ts.toUtf8()}};
}

FormFields shareMsgFields(SkWsWorker*, const Sk::ShareMsgParams& p)
{
    // Two conversations are named: channel is where the message is now, share_channel is where it
    // goes.
    return {{"timestamp", p.ts.toUtf8()}, {"channel", p.chan.toUtf8()}, {"text", p.comment.toUtf8()},
        {"share_channel", p.shareTo.toUtf8()}};
}

FormFields delFileFields(SkWsWorker*, const FileParams& p)
{
    return {{"file", p.file.toUtf8()}};
}

FormFields chanHistFields(SkWsWorker*, const Sk::FetchChanHistParams& p)
{
    FormFields f{{"channel", p.chan.toUtf8()}};
    // The same options byte serves the shared bounds and the pin count flag below, so a new flag
    // must not reuse the bit that appendHistBounds reads.
    appendHistBounds(f, p.limit, p.options, p.latest, p.oldest);
    if (p.options & Sk::FetchChanHistParams::IncludePinCount)
        add(f, "include_pin_count", "true");
    return f;
}

FormFields threadHistFields(SkWsWorker*, const Sk::FetchThreadHistParams& p)
{
    FormFields f{{"channel", p.chan.toUtf8()}, {"ts", p.threadTs.toUtf8()}};
    appendHistBounds(f, p.limit, p.options, p.latest, p.oldest);
    return f;
}

// Pins, leaving and closing name just the conversation.
FormFields chanFields(SkWsWorker*, const ChanParams& p)
{
    return {{"channel", p.chan.toUtf8()}};
}

FormFields chansListFields(SkWsWorker*, const Sk::FetchChansListParams& p)
{
    FormFields f{{"exclude_members", "1"}, {"limit", num(p.limit)}, {"include_shared", "true"}};
    static const char* const kTypes[] = {"public_channel", "public_channel,private_channel", "private_channel"};
    // The range check guards the array index. A kind outside 0 to 2 sends no types field instead
    // of reading past the table.
    if (p.kinds >= 0 && p.kinds <= 2)
        add(f, "types", kTypes[p.kinds]);
    return f;
}

FormFields readStatesFields(SkWsWorker*, const NoParams&)
{
    return {{"mpim_aware", "true"}, {"only_relevant_ims", "true"}, {"simple_unreads", "true"},
        {"include_threads", "true"}};
}

FormFields ownThreadsFields(SkWsWorker*, const NoParams&)
{
    // The current time makes this form differ from one call to the next. The page size is the
    // constant OwnThreadsPage.
    return {{"current_ts", nowSecs()}, {"limit", num(qint64(OwnThreadsPage))}};
}

FormFields mentionsFields(SkWsWorker*, const Sk::FetchMentionsParams& p)
{
    const quint8 o = p.options;
    // The caller's bits say what to include, while the service wants what to exclude, so each
    // clear bit adds a name. Options 3 sets reactions to 1, keeps channel mentions and excludes
    // "everyone,user_group". With bits 2, 4 and 8 all set, the exclude field is still sent, but
    // empty.
    QVector<const char*> exclude;
    if (!(o & 2))
        exclude << "channel";
    if (!(o & 4))
        exclude << "everyone";
    if (!(o & 8))
        exclude << "user_group";
    return {{"count", "100"}, {"exclude", joined(exclude)}, {"reactions", (o & 1) ? "1" : "0"}};
}

FormFields customEmojiFields(SkWsWorker*, const NoParams&)
{
    return {{"include_complex_values", "1"}};
}

FormFields noFields(SkWsWorker*, const NoParams&)
{
    return {};
}

FormFields filesListFields(SkWsWorker*, const Sk::FetchFilesListParams& p)
{
    FormFields f;
    if (!p.user.isNull())
        add(f, "user", p.user.toUtf8());
    if (!p.chan.isNull())
        add(f, "channel", p.chan.toUtf8());
    if (p.count > 0)
        add(f, "count", num(p.count));
    // The order is fixed by the caller's bits: bit 1 is "spaces" and bit 8 is "zips". Bit 0 has no
    // name, as it stands for all types.
    static const char* const kNames[] = {"spaces", "snippets", "images", "videos", "pdfs", "spreadsheets", "gdocs",
        "zips"};
    QVector<const char*> types;
    // Shifted by one against the name table because of bit 0. A value of 10 has bits 1 and 3 set
    // and gives "spaces,images".
    for (int bit = 1; bit <= 8; ++bit) {
        if (p.types & (1u << bit))
            types << kNames[bit - 1];
    }
    // With bit 0 set, or with no type bit at all, the filter is left out and files of each type
    // are listed, even if other bits are set too.
    if (!(p.types & 1) && !types.isEmpty())
        add(f, "types", joined(types));
    return f;
}

FormFields markAllThreadsFields(SkWsWorker*, const TsParams& p)
{
    return {{"max_ts", p.ts.toUtf8()}};
}

FormFields joinChanFields(SkWsWorker*, const ChanParams& p)
{
    return {{"channel", p.chan.toUtf8()}, {"_in_background", "false"}};
}

FormFields openConvUsersFields(SkWsWorker*, const IdsParams& p)
{
    return {{"users", commaSeparatedStringOfSkIds(p.ids)}, {"return_im", "true"}};
}

FormFields openConvChanFields(SkWsWorker*, const ChanParams& p)
{
    FormFields f;
    // An ID that starts with D is a direct conversation; just for those is the conversation object
    // asked for in the reply.
    if (p.chan.leadingChar() == 'D')
        add(f, "return_im", "true");
    add(f, "channel", p.chan.toUtf8());
    return f;
}

FormFields mutedChansFields(SkWsWorker*, const IdsParams& p)
{
    // Muting goes through the general preference call: the IDs form one comma-separated value of
    // the preference, not a request to add or remove a single channel.
    return {{"name", "muted_channels"}, {"value", commaSeparatedStringOfSkIds(p.ids)},
        {"reason", "update-muted-channels"}};
}

FormFields attachActionFields(SkWsWorker* w, const ServicePayloadParams& p)
{
    FormFields f{{"payload", p.payload}, {"client_token", nowSecs()}};
    // This action names the built-in bot with both of its IDs, while the suggestion request below
    // sends service_id alone.
    appendServiceIdWithBuiltInBot(f, w, p.serviceId);
    return f;
}

FormFields attachSuggestsFields(SkWsWorker* w, const ServicePayloadParams& p)
{
    return {{"payload", p.payload}, {"service_id", plainServiceId(w, p.serviceId).toUtf8()}};
}

FormFields diaglopDescrFields(SkWsWorker*, const DiaglopParams& p)
{
    // DiaglopParams is shared by the three dialog requests, and each sends just the members it
    // needs along with the ID.
    return {{"dialog_id", p.diaglopId}};
}

FormFields diaglopSubmitFields(SkWsWorker*, const DiaglopParams& p)
{
    return {{"dialog_id", p.diaglopId}, {"submission", p.submission}};
}

FormFields diaglopSuggestsFields(SkWsWorker*, const DiaglopParams& p)
{
    return {{"dialog_id", p.diaglopId}, {"name", p.elementName.toUtf8()}, {"value", p.value.toUtf8()}};
}

FormFields bupWagOptionsFields(SkWsWorker* w, const Sk::FetchBupWagOptionsParams& p)
{
    // The container is built here as a JSON object that tells the service which message the
    // element sits in. sendBupWagFields gets its container ready-made in the parameters.
    SkJs::Builder container;
    container.startObj();
    container.key("type");
    container.write_cstring("message");
    container.key("message_ts");
    container.write_SkTs(p.ts);
    container.key("channel_id");
    container.write_SkId(p.chan);
    container.key("is_ephemeral");
    container.write_bool(p.ephemeral);
    container.endObj();
    return {{"service_id", plainServiceId(w, p.serviceId).toUtf8()}, {"container", container.toQByteArray()},
        {"action_id", p.actionId}, {"block_id", p.blockId}, {"value", p.value.toUtf8()}};
}

FormFields sendBupWagFields(SkWsWorker* w, const BupWagParams& p)
{
    // The token is the prefix and the time in whole seconds, for example "web-1700000000", so two
    // actions within one second carry the same token.
    FormFields f{{"actions", p.actions}, {"container", p.container}, {"client_token", "web-" + nowSecs()}};
    appendServiceIdWithBuiltInBot(f, w, p.serviceId);
    return f;
}

FormFields cramFields(SkWsWorker*, const CramParams& p)
{
    // Converted once because the same text fills two fields, command and disp.
    const QByteArray command = p.command.toUtf8();
    return {{"command", command}, {"text", p.text.toUtf8()}, {"channel", p.chan.toUtf8()}, {"disp", command}};
}

FormFields chatActionFields(SkWsWorker*, const ChatActionParams& p)
{
    return {{"bot", p.botId.toUtf8()}, {"payload", p.payload.toUtf8()}};
}

FormFields searchMsgsFields(SkWsWorker*, const Sk::SearchMsgsParams& p)
{
    // Page is fixed at 1, so a search brings just the first page of results.
    FormFields f{{"module", "messages"}, {"query", p.query.toUtf8()}, {"page", "1"}, {"highlight", "0"},
        {"extra_message_data", "1"}, {"no_user_profile", "1"}};
    // Sort 0 orders by time and 1 by score; another value leaves the field out. The
    // search_tab_sort field below stays at "score" whatever is chosen here.
    if (p.sort == 0)
        add(f, "sort", "timestamp");
    else if (p.sort == 1)
        add(f, "sort", "score");
    add(f, "max_filter_suggestions", "10");
    add(f, "search_tab_filter", "messages");
    add(f, "search_tab_sort", "score");
    return f;
}

FormFields usersInfoFields(SkWsWorker*, const IdsParams& p)
{
    const QByteArray users = commaSeparatedStringOfSkIds(p.ids);
    return {{"canonical_avatars", "true"}, {"name_tagging", "true"}, {"users", users}, {"custom_fields_mode", "user"}};
}

// ---- Requests whose parameters pick the method ----------------------------------------------------

void sendMarkConv(SkWsWorker* w, OpCmdHttpReq* cmd, const char*)
{
    const auto& p = paramsOf<H::MarkConv>(cmd);
    // A thread timestamp decides both the method and the fields: a thread mark carries thread_ts,
    // a conversation mark carries the reason instead. Mixing them would send one method the
    // other's form.
    const bool thread = !p.threadTs.isNull();
    FormFields f{{"channel", p.chan.toUtf8()}};
    if (thread)
        add(f, "thread_ts", p.threadTs.toUtf8());
    add(f, "ts", p.ts.toUtf8());
    if (!thread)
        add(f, "reason", "viewed");
    send<H::MarkConv>(w, cmd, thread ? "subscriptions.thread.mark" : "conversations.mark", f);
}

void sendEmojiRxn(SkWsWorker* w, OpCmdHttpReq* cmd, const char*)
{
    // The method and the fields are worked out as arguments of send, so they are finished before
    // send moves the parameters that p refers to.
    const auto& p = paramsOf<H::AddRemEmojiRxn>(cmd);
    send<H::AddRemEmojiRxn>(w, cmd, p.add ? "reactions.add" : "reactions.remove",
        {{"channel", p.chan.toUtf8()}, {"timestamp", p.ts.toUtf8()}, {"name", p.name.toUtf8()}});
}

void sendPin(SkWsWorker* w, OpCmdHttpReq* cmd, const char*)
{
    const auto& p = paramsOf<H::AddRemPin>(cmd);
    send<H::AddRemPin>(w, cmd, p.add ? "pins.add" : "pins.remove",
        {{"channel", p.chan.toUtf8()}, {"timestamp", p.ts.toUtf8()}});
}

void sendThreadSubscr(SkWsWorker* w, OpCmdHttpReq* cmd, const char*)
{
    const auto& p = paramsOf<H::AddRemThreadSubscr>(cmd);
    FormFields f{{"channel", p.chan.toUtf8()}, {"thread_ts", p.threadTs.toUtf8()}};
    // The read position is optional and is left out if null, for adding and removing alike.
    if (!p.lastRead.isNull())
        add(f, "last_read", p.lastRead.toUtf8());
    send<H::AddRemThreadSubscr>(w, cmd, p.add ? "subscriptions.thread.add" : "subscriptions.thread.remove", f);
}

// ---- The table ------------------------------------------------------------------------------------

// A row without a method sends itself with the one its parameters pick.
struct Route {
    // Read just by the compile-time order check; at run time the row is found by index.
    HttpReqType type;
    const char* method;
    void (*send)(SkWsWorker* w, OpCmdHttpReq* cmd, const char* method);
};

// The fields are made before the record takes the parameters over.
template <HttpReqType T, auto Fields>
void sendFixed(SkWsWorker* w, OpCmdHttpReq* cmd, const char* method)
{
    // Fields is called while the argument list is evaluated, which is what keeps the order stated
    // above. It is a template argument, so each request type gets its own function that fits the
    // plain pointer in Route.
    send<T>(w, cmd, method, Fields(w, paramsOf<T>(cmd)));
}

// T sets both the row's type and the code that casts the command, so in rows made here the two
// can't disagree. In the hand-written rows this has to be kept by hand.
template <HttpReqType T, auto Fields>
constexpr Route fixed(const char* method)
{
    return {T, method, &sendFixed<T, Fields>};
}

// One row per request type, in the enum's order, so the type indexes it.
constexpr Route kRoutes[] = {
    fixed<H::EditMsg, editMsgFields>("chat.update"),
    fixed<H::DelMsg, delMsgFields>("chat.delete"),
    fixed<H::ShareMsg, shareMsgFields>("chat.shareMessage"),
    {H::UploadFile, "files.uploadAsync", sendUpload},
    fixed<H::DelFile, delFileFields>("files.delete"),
    fixed<H::ChanHist, chanHistFields>("conversations.history"),
    fixed<H::ThreadHist, threadHistFields>("conversations.replies"),
    fixed<H::ChanPins, chanFields>("pins.list"),
    fixed<H::ChansList, chansListFields>("conversations.list"),
    fixed<H::ReadStates, readStatesFields>("users.counts"),
    fixed<H::OwnThreads, ownThreadsFields>("subscriptions.thread.getView"),
    fixed<H::Mentions, mentionsFields>("activity.mentions"),
    fixed<H::CustomEmoji, customEmojiFields>("emoji.list"),
    fixed<H::AppsList, noFields>("apps.list"),
    fixed<H::FilesList, filesListFields>("files.list"),
    {H::MarkConv, nullptr, sendMarkConv},
    fixed<H::MarkAllThreads, markAllThreadsFields>("subscriptions.thread.clearAll"),
    {H::AddRemEmojiRxn, nullptr, sendEmojiRxn},
    {H::AddRemPin, nullptr, sendPin},
    fixed<H::JoinChan, joinChanFields>("conversations.join"),
    fixed<H::LeaveChan, chanFields>("conversations.leave"),
    fixed<H::OpenConvUsers, openConvUsersFields>("conversations.open"),
    fixed<H::OpenConvChan, openConvChanFields>("conversations.open"),
    fixed<H::CloseConv, chanFields>("conversations.close"),
    {H::AddRemThreadSubscr, nullptr, sendThreadSubscr},
    fixed<H::SetMutedChans, mutedChansFields>("users.prefs.set"),
    fixed<H::AttachAction, attachActionFields>("chat.attachmentAction"),
    fixed<H::AttachSuggests, attachSuggestsFields>("chat.attachmentSuggestion"),
    fixed<H::DiaglopDescr, diaglopDescrFields>("dialog.get"),
    fixed<H::DiaglopSubmit, diaglopSubmitFields>("dialog.submit"),
    fixed<H::DiaglopSuggests, diaglopSuggestsFields>("dialog.selectSuggestion"),
    fixed<H::FetchBupWagOptions, bupWagOptionsFields>("blocks.suggestions"),
    fixed<H::SendBupWag, sendBupWagFields>("blocks.actions"),
    fixed<H::SendCram, cramFields>("chat.command"),
    fixed<H::SendChatAction, chatActionFields>("chat.action"),
    fixed<H::SearchMsgs, searchMsgsFields>("search.modules"),
    fixed<H::UserInfoQueryFallback, usersInfoFields>("users.info"),
};

// Catches a row that was swapped or put in the wrong place. Without it such a mistake would
// compile and cast commands to the wrong parameter type.
constexpr bool routesInEnumOrder()
{
    for (quint32 i = 0; i < HttpReqTypeCount; ++i) {
        if (kRoutes[i].type != HttpReqType(i))
            return false;
    }
    return true;
}
// The size is compared first, so with a table that is too short the order check isn't evaluated
// and doesn't read past its end. A new request type therefore doesn't compile until it has a row.
static_assert(std::size(kRoutes) == HttpReqTypeCount && routesInEnumOrder(), "one route per request type, in order");

} // namespace

// The one way into this table. The caller keeps the command: nothing here deletes it, though its
// parameters may have been moved out by the time this returns.
void sendHttpReq(SkWsWorker* w, OpCmdHttpReq* cmd)
{
    const quint32 i = quint32(cmd->reqType);
    // A type outside the table does nothing at all: no request is sent, no record is made and no
    // response is posted.
    if (i < HttpReqTypeCount)
        kRoutes[i].send(w, cmd, kRoutes[i].method);
}

} // namespace SkImpl

// The worker's web-API requests: each command becomes its method, its form
// fields in the order the service reads them, and its pending record.

#include "slack/session/SkWkHttpReplies.h"
#include "slack/session/SkWsWorker.h"

#include "core/MoxClock.h"

#include <QtCore/QFile>
#include <QtNetwork/QHttpPart>
#include <QtNetwork/QNetworkRequest>

namespace SkImpl {

namespace {

typedef HttpReqType H;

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
    PendHttpReqBySpec<T>* rec;
    if constexpr (HttpRecKeepsParams<T>::value)
        rec = new PendHttpReqBySpec<T>(std::move(paramsOf<T>(cmd)));
    else
        rec = new PendHttpReqBySpec<T>();
    w->sendWebApi(cmd, rec, method, fields, {}, {});
}

void add(FormFields& f, const char* key, const QByteArray& value) { f.append(std::make_pair(key, value)); }

QByteArray num(qint64 n) { return QByteArray::number(n); }

QByteArray nowSecs() { return num(MoxClock::wallMs() / 1000); }

// The name as browsers write it into a part header: UTF-8, with the three
// bytes that could end the quoted string or the header line escaped.
QByteArray headerFileName(const QString& name)
{
    if (name.isEmpty())
        return QByteArrayLiteral("untitled");
    QByteArray out;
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
    if (id.isNull() || id.leadingChar() == 'B')
        return id;
    const SkId bot = w->db().tryGetBotIdOfProxyBotUserId(id);
    return bot.isNull() ? id : bot;
}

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

void sendUpload(SkWsWorker* w, OpCmdHttpReq* cmd)
{
    const auto& p = paramsOf<H::UploadFile>(cmd);
    QHttpPart file;
    file.setHeader(QNetworkRequest::ContentDispositionHeader,
        QByteArray("form-data; name=\"file\"; filename=\"" + headerFileName(p.fileName) + '"'));
    QVector<QObject*> owned;
    if (p.source == Sk::UploadFileParams::FromPath) {
        auto* f = new QFile(p.path);
        if (!f->open(QIODevice::ReadOnly)) {
            // Not sent: the service would take an empty file as a success.
            w->log(EvLog::Warn) << "Upload not sent: its file could not be opened -" << f->errorString();
            delete f;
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
    w->sendWebApi(cmd, new PendHttpReqBySpec<H::UploadFile>(), "files.uploadAsync", f, {file}, owned);
}

} // namespace

void sendHttpReq(SkWsWorker* w, OpCmdHttpReq* cmd)
{
    switch (cmd->reqType) {
    case H::EditMsg: {
        const auto& p = paramsOf<H::EditMsg>(cmd);
        send<H::EditMsg>(
            w, cmd, "chat.update", {{"channel", p.chan.toUtf8()}, {"ts", p.ts.toUtf8()}, {"text", p.text.toUtf8()}});
        return;
    }
    case H::DelMsg: {
        const auto& p = paramsOf<H::DelMsg>(cmd);
        send<H::DelMsg>(w, cmd, "chat.delete", {{"channel", p.chan.toUtf8()}, {"ts", p.ts.toUtf8()}});
        return;
    }
    case H::ShareMsg: {
        const auto& p = paramsOf<H::ShareMsg>(cmd);
        send<H::ShareMsg>(w, cmd, "chat.shareMessage",
            {{"timestamp", p.ts.toUtf8()}, {"channel", p.chan.toUtf8()}, {"text", p.comment.toUtf8()},
                {"share_channel", p.shareTo.toUtf8()}});
        return;
    }
    case H::UploadFile:
        sendUpload(w, cmd);
        return;
    case H::DelFile:
        send<H::DelFile>(w, cmd, "files.delete", {{"file", paramsOf<H::DelFile>(cmd).file.toUtf8()}});
        return;
    case H::ChanHist: {
        const auto& p = paramsOf<H::ChanHist>(cmd);
        FormFields f{{"channel", p.chan.toUtf8()}};
        appendHistBounds(f, p.limit, p.options, p.latest, p.oldest);
        if (p.options & Sk::FetchChanHistParams::IncludePinCount)
            add(f, "include_pin_count", "true");
        send<H::ChanHist>(w, cmd, "conversations.history", f);
        return;
    }
    case H::ThreadHist: {
        const auto& p = paramsOf<H::ThreadHist>(cmd);
        FormFields f{{"channel", p.chan.toUtf8()}, {"ts", p.threadTs.toUtf8()}};
        appendHistBounds(f, p.limit, p.options, p.latest, p.oldest);
        send<H::ThreadHist>(w, cmd, "conversations.replies", f);
        return;
    }
    case H::ChanPins:
        send<H::ChanPins>(w, cmd, "pins.list", {{"channel", paramsOf<H::ChanPins>(cmd).chan.toUtf8()}});
        return;
    case H::ChansList: {
        const auto& p = paramsOf<H::ChansList>(cmd);
        FormFields f{{"exclude_members", "1"}, {"limit", num(p.limit)}, {"include_shared", "true"}};
        static const char* const kTypes[] = {"public_channel", "public_channel,private_channel", "private_channel"};
        if (p.kinds >= 0 && p.kinds <= 2)
            add(f, "types", kTypes[p.kinds]);
        send<H::ChansList>(w, cmd, "conversations.list", f);
        return;
    }
    case H::ReadStates:
        send<H::ReadStates>(w, cmd, "users.counts",
            {{"mpim_aware", "true"}, {"only_relevant_ims", "true"}, {"simple_unreads", "true"},
                {"include_threads", "true"}});
        return;
    case H::OwnThreads:
        send<H::OwnThreads>(w, cmd, "subscriptions.thread.getView",
            {{"current_ts", nowSecs()}, {"limit", num(qint64(OwnThreadsPage))}});
        return;
    case H::Mentions: {
        const quint8 o = paramsOf<H::Mentions>(cmd).options;
        QVector<const char*> exclude;
        if (!(o & 2))
            exclude << "channel";
        if (!(o & 4))
            exclude << "everyone";
        if (!(o & 8))
            exclude << "user_group";
        send<H::Mentions>(w, cmd, "activity.mentions",
            {{"count", "100"}, {"exclude", joined(exclude)}, {"reactions", (o & 1) ? "1" : "0"}});
        return;
    }
    case H::CustomEmoji:
        send<H::CustomEmoji>(w, cmd, "emoji.list", {{"include_complex_values", "1"}});
        return;
    case H::AppsList:
        send<H::AppsList>(w, cmd, "apps.list", {});
        return;
    case H::FilesList: {
        const auto& p = paramsOf<H::FilesList>(cmd);
        FormFields f;
        if (!p.user.isNull())
            add(f, "user", p.user.toUtf8());
        if (!p.chan.isNull())
            add(f, "channel", p.chan.toUtf8());
        if (p.count > 0)
            add(f, "count", num(p.count));
        static const char* const kNames[] = {
            "spaces", "snippets", "images", "videos", "pdfs", "spreadsheets", "gdocs", "zips"};
        QVector<const char*> types;
        for (int bit = 1; bit <= 8; ++bit) {
            if (p.types & (1u << bit))
                types << kNames[bit - 1];
        }
        if (!(p.types & 1) && !types.isEmpty())
            add(f, "types", joined(types));
        send<H::FilesList>(w, cmd, "files.list", f);
        return;
    }
    case H::MarkConv: {
        const auto& p = paramsOf<H::MarkConv>(cmd);
        const bool thread = !p.threadTs.isNull();
        FormFields f{{"channel", p.chan.toUtf8()}};
        if (thread)
            add(f, "thread_ts", p.threadTs.toUtf8());
        add(f, "ts", p.ts.toUtf8());
        if (!thread)
            add(f, "reason", "viewed");
        send<H::MarkConv>(w, cmd, thread ? "subscriptions.thread.mark" : "conversations.mark", f);
        return;
    }
    case H::MarkAllThreads:
        send<H::MarkAllThreads>(
            w, cmd, "subscriptions.thread.clearAll", {{"max_ts", paramsOf<H::MarkAllThreads>(cmd).ts.toUtf8()}});
        return;
    case H::AddRemEmojiRxn: {
        const auto& p = paramsOf<H::AddRemEmojiRxn>(cmd);
        send<H::AddRemEmojiRxn>(w, cmd, p.add ? "reactions.add" : "reactions.remove",
            {{"channel", p.chan.toUtf8()}, {"timestamp", p.ts.toUtf8()}, {"name", p.name.toUtf8()}});
        return;
    }
    case H::AddRemPin: {
        const auto& p = paramsOf<H::AddRemPin>(cmd);
        send<H::AddRemPin>(
            w, cmd, p.add ? "pins.add" : "pins.remove", {{"channel", p.chan.toUtf8()}, {"timestamp", p.ts.toUtf8()}});
        return;
    }
    case H::JoinChan:
        send<H::JoinChan>(w, cmd, "conversations.join",
            {{"channel", paramsOf<H::JoinChan>(cmd).chan.toUtf8()}, {"_in_background", "false"}});
        return;
    case H::LeaveChan:
        send<H::LeaveChan>(w, cmd, "conversations.leave", {{"channel", paramsOf<H::LeaveChan>(cmd).chan.toUtf8()}});
        return;
    case H::OpenConvUsers:
        send<H::OpenConvUsers>(w, cmd, "conversations.open",
            {{"users", commaSeparatedStringOfSkIds(paramsOf<H::OpenConvUsers>(cmd).ids)}, {"return_im", "true"}});
        return;
    case H::OpenConvChan: {
        const SkId chan = paramsOf<H::OpenConvChan>(cmd).chan;
        FormFields f;
        if (chan.leadingChar() == 'D')
            add(f, "return_im", "true");
        add(f, "channel", chan.toUtf8());
        send<H::OpenConvChan>(w, cmd, "conversations.open", f);
        return;
    }
    case H::CloseConv:
        send<H::CloseConv>(w, cmd, "conversations.close", {{"channel", paramsOf<H::CloseConv>(cmd).chan.toUtf8()}});
        return;
    case H::AddRemThreadSubscr: {
        const auto& p = paramsOf<H::AddRemThreadSubscr>(cmd);
        FormFields f{{"channel", p.chan.toUtf8()}, {"thread_ts", p.threadTs.toUtf8()}};
        if (!p.lastRead.isNull())
            add(f, "last_read", p.lastRead.toUtf8());
        send<H::AddRemThreadSubscr>(w, cmd, p.add ? "subscriptions.thread.add" : "subscriptions.thread.remove", f);
        return;
    }
    case H::SetMutedChans:
        send<H::SetMutedChans>(w, cmd, "users.prefs.set",
            {{"name", "muted_channels"}, {"value", commaSeparatedStringOfSkIds(paramsOf<H::SetMutedChans>(cmd).ids)},
                {"reason", "update-muted-channels"}});
        return;
    case H::AttachAction: {
        const auto& p = paramsOf<H::AttachAction>(cmd);
        FormFields f{{"payload", p.payload}, {"client_token", nowSecs()}};
        appendServiceIdWithBuiltInBot(f, w, p.serviceId);
        send<H::AttachAction>(w, cmd, "chat.attachmentAction", f);
        return;
    }
    case H::AttachSuggests: {
        const auto& p = paramsOf<H::AttachSuggests>(cmd);
        send<H::AttachSuggests>(w, cmd, "chat.attachmentSuggestion",
            {{"payload", p.payload}, {"service_id", plainServiceId(w, p.serviceId).toUtf8()}});
        return;
    }
    case H::DiaglopDescr:
        send<H::DiaglopDescr>(w, cmd, "dialog.get", {{"dialog_id", paramsOf<H::DiaglopDescr>(cmd).diaglopId}});
        return;
    case H::DiaglopSubmit: {
        const auto& p = paramsOf<H::DiaglopSubmit>(cmd);
        send<H::DiaglopSubmit>(w, cmd, "dialog.submit", {{"dialog_id", p.diaglopId}, {"submission", p.submission}});
        return;
    }
    case H::DiaglopSuggests: {
        const auto& p = paramsOf<H::DiaglopSuggests>(cmd);
        send<H::DiaglopSuggests>(w, cmd, "dialog.selectSuggestion",
            {{"dialog_id", p.diaglopId}, {"name", p.elementName.toUtf8()}, {"value", p.value.toUtf8()}});
        return;
    }
    case H::FetchBupWagOptions: {
        const auto& p = paramsOf<H::FetchBupWagOptions>(cmd);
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
        send<H::FetchBupWagOptions>(w, cmd, "blocks.suggestions",
            {{"service_id", plainServiceId(w, p.serviceId).toUtf8()}, {"container", container.toQByteArray()},
                {"action_id", p.actionId}, {"block_id", p.blockId}, {"value", p.value.toUtf8()}});
        return;
    }
    case H::SendBupWag: {
        const auto& p = paramsOf<H::SendBupWag>(cmd);
        FormFields f{{"actions", p.actions}, {"container", p.container}, {"client_token", "web-" + nowSecs()}};
        appendServiceIdWithBuiltInBot(f, w, p.serviceId);
        send<H::SendBupWag>(w, cmd, "blocks.actions", f);
        return;
    }
    case H::SendCram: {
        const auto& p = paramsOf<H::SendCram>(cmd);
        const QByteArray command = p.command.toUtf8();
        send<H::SendCram>(w, cmd, "chat.command",
            {{"command", command}, {"text", p.text.toUtf8()}, {"channel", p.chan.toUtf8()}, {"disp", command}});
        return;
    }
    case H::SendChatAction: {
        const auto& p = paramsOf<H::SendChatAction>(cmd);
        send<H::SendChatAction>(w, cmd, "chat.action", {{"bot", p.botId.toUtf8()}, {"payload", p.payload.toUtf8()}});
        return;
    }
    case H::SearchMsgs: {
        const auto& p = paramsOf<H::SearchMsgs>(cmd);
        FormFields f{{"module", "messages"}, {"query", p.query.toUtf8()}, {"page", "1"}, {"highlight", "0"},
            {"extra_message_data", "1"}, {"no_user_profile", "1"}};
        if (p.sort == 0)
            add(f, "sort", "timestamp");
        else if (p.sort == 1)
            add(f, "sort", "score");
        add(f, "max_filter_suggestions", "10");
        add(f, "search_tab_filter", "messages");
        add(f, "search_tab_sort", "score");
        send<H::SearchMsgs>(w, cmd, "search.modules", f);
        return;
    }
    case H::UserInfoQueryFallback: {
        const QByteArray users = commaSeparatedStringOfSkIds(paramsOf<H::UserInfoQueryFallback>(cmd).ids);
        send<H::UserInfoQueryFallback>(w, cmd, "users.info",
            {{"canonical_avatars", "true"}, {"name_tagging", "true"}, {"users", users},
                {"custom_fields_mode", "user"}});
        return;
    }
    }
}

} // namespace SkImpl

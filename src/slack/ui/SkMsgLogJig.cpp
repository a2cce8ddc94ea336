/*
 * Fills, measures and paints the entries of a message log: messages, the group lines above them
 * and floating avatars. Contents come from the pending list or the world's cache, while author,
 * date and thread data are shared through maps, so one object can serve several entries. When
 * shared data changes, its callback walks the entries, compares pointers and repaints those that
 * show it. Painting and repainting take their positions from the same rectangle helpers, so the
 * two agree. A message needs its contents set first, then its layout run, since the helpers read
 * the sizes and flags these leave behind.
 */
#include "slack/ui/SkMsgLogJig.h"

#include "core/gui/MoxAppTheme.h"
#include "slack/model/SkCache.h"
#include "slack/ui/SkMsgLog.h"
#include "slack/ui/SkPaintUtil.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QLocale>
#include <QtGui/QFontMetrics>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QTextOption>

#include <cmath>

using namespace SkMsgLogImpl;

namespace {

constexpr Orvo::Type EphemeralShape = 25;
constexpr Orvo::Type PinnedShape = 201;
constexpr Orvo::Type ThreadShape = 276;
// The error colour before it is fitted to the background.
const QColor NotSentRed(0xe5, 0x48, 0x4d);
// A pending copy's flag bit: its send failed.
constexpr quint8 PendFailedFlag = 2;

Priv* dOf(const SkMsgLog* log)
{
    return log->priv();
}

int lineHeightOf(const SkMsgLog* log)
{
    return dOf(log)->lineHeight;
}

// The first callback asks for a layout pass, because a message that changes height moves its
// neighbours. The second turns a rectangle local to the view into viewport coordinates: for a
// message at y 100 whose icon line is 20 high, view row 5 is repainted at 125. It is widened by
// one pixel on both sides.
const Sk::MsgView::Callbacks msgSubViewCbs = {
    [](Sk::MsgView* v) { static_cast<Msg::View*>(v)->msg->owner->startLayoutTimer(); },
    [](Sk::MsgView* v, const QRect& r) {
        const Msg* m = static_cast<Msg::View*>(v)->msg;
        const QPoint at = m->rect.topLeft() + makeMsgSubRects(m)[1].topLeft();
        m->owner->repaintRect(r.translated(at).adjusted(-1, 0, 1, 0));
    },
};

// Calls fn(GroupLine*) for every group line showing the author's data.
template <typename Fn>
void forAuthorGroupLines(SkMsgLog* log, const AuthorData* data, Fn fn)
{
    for (const QSharedPointer<Jig>& j : dOf(log)->entries) {
        // Data is compared by address, which works because getAuthorData hands the same object to
        // group lines of the same author. The kind must be checked before the cast.
        if (j->kind == Jig::KindGroupLine && static_cast<GroupLine*>(j.data())->authorData.data() == data)
            fn(static_cast<GroupLine*>(j.data()));
    }
}

// One user line is painted by several group lines, so a change in it has to be repainted at each
// place it appears. The line itself knows no position; that comes from the group line.
const Sk::UserLine::Callbacks userLineCbs = {
    [](Sk::UserLine* l) {
        AuthorData* data = static_cast<AuthorData::Line*>(l)->data;
        l->runLayout();
        forAuthorGroupLines(data->owner, data,
            [](GroupLine* g) { g->owner->repaintRect(makeGroupLineRects(g)[0].translated(g->rect.topLeft())); });
    },
    [](Sk::UserLine* l, const QRect& r) {
        AuthorData* data = static_cast<AuthorData::Line*>(l)->data;
        forAuthorGroupLines(data->owner, data, [&r](GroupLine* g) {
            g->owner->repaintRect(r.translated(makeGroupLineRects(g)[0].topLeft() + g->rect.topLeft()));
        });
    },
};

// Copies the changed properties into the shared line, then repaints as little as the kind of
// change allows.
void authorUserObsChanged(Sk::Obs::User* o, Sk::Obs::User::Props props, bool avatarChanged)
{
    using User = Sk::Obs::User;
    AuthorData* data = static_cast<AuthorData::Obs*>(o)->data;
    SkMsgLog* log = data->owner;
    // The line carries the avatar in inline mode alone. In floating mode the picture belongs to a
    // separate entry, which the loop below repaints on its own.
    const bool withAvatar = avatarChanged && (dOf(log)->flags & Priv::InlineAvatars);
    // The size has to be read before updateAuthorProps, which may lay the line out again.
    // Afterwards the old extent would be lost and the rest of a longer name could stay on screen.
    const QSize before = data->line.size();
    updateAuthorProps(log, data, props, withAvatar);
    for (const QSharedPointer<Jig>& j : dOf(log)->entries) {
        if (j->kind == Jig::KindFloatingAvatar) {
            if (avatarChanged && static_cast<FloatingAvatar*>(j.data())->authorData.data() == data)
                log->repaintRect(j->rect);
            continue;
        }
        if (j->kind != Jig::KindGroupLine || static_cast<GroupLine*>(j.data())->authorData.data() != data)
            continue;
        if (!(props & (User::AutoName | User::Presence | User::StatusEmoji)) && !withAvatar)
            continue;
        const QRect line = makeGroupLineRects(static_cast<GroupLine*>(j.data()))[0].translated(j->rect.topLeft());
        // The narrow repaints hold only when that one thing changed. A new name or status emoji
        // can shift the rest of the line, so presence together with a name takes the last branch.
        // There, a line shrinking from 120 to 80 pixels still repaints 120.
        if (props == User::Presence && !withAvatar)
            log->repaintRect(data->line.presRect().translated(line.topLeft()));
        else if (props == 0 && withAvatar)
            log->repaintRect(data->line.avatarRect().translated(line.topLeft()));
        else
            log->repaintRect(QRect(line.topLeft(), line.size().expandedTo(before)));
    }
}

// A name in the thread root changed: lay the label out again and repaint
// every message showing it.
void threadRootChanged(Sk::PlainString* s)
{
    ThreadData* data = static_cast<ThreadData::Root*>(s)->data;
    // Messages are repainted without a new layout pass: the label stays a single elided line,
    // whatever the new name is.
    updateThreadDataTextLayout(data);
    for (const QSharedPointer<Jig>& j : dOf(data->owner)->entries) {
        if (j->kind == Jig::KindMsg && static_cast<Msg*>(j.data())->threadData.data() == data)
            data->owner->repaintRect(j->rect);
    }
}

// Callers wrap the label in QT_TRANSLATE_NOOP, since the translation tools can't pick up a string
// passed through a variable. The line keeps the font and icon size current at this call.
QExplicitlySharedDataPointer<IconTextLineData> makeIconTextLine(SkMsgLog* log, const char* label, Orvo::Type shape)
{
    QExplicitlySharedDataPointer<IconTextLineData> line(new IconTextLineData);
    line->layout.setFont(dOf(log)->normalFont);
    line->textWidth = runSingleLineTextLayout(line->layout, QCoreApplication::translate("Slack_Chatting", label));
    line->icon = MoxGuiIcons::imageOfShapeModeLength(shape, QIcon::Disabled, lineHeightOf(log));
    return line;
}

} // namespace

Msg::Msg(SkMsgLog* owner) : Jig(KindMsg, owner)
{
    // The callbacks reach the message through this back pointer, so it is set before they are
    // installed.
    view.msg = this;
    view.setCallbacks(&msgSubViewCbs);
}

// Adds up the stacked parts. With a line height of 20, an icon line, a view of 40, a not-sent text
// of 18 and a thread label of 20 give 98, so the bottom is top + 97, as QRect counts its last row.
// The width of rect must be set beforehand, because the not-sent text wraps to it.
void Msg::runLayout()
{
    view.runLayout();
    int h = view.size().height();
    if (flags & IconLineFlags)
        h += lineHeightOf(owner);
    // Kept in the message because the rectangle helpers place the thread line below this text. It
    // goes back to 0 once the message no longer counts as not sent.
    notSentHeight = (flags & NotSent) ? getNotSentLinePtr(this, rect.width())->height : 0;
    h += notSentHeight;
    if (threadData)
        h += qRound(threadData->layout.boundingRect().height());
    rect.setBottom(rect.top() + h - 1);
}

// Gives, in coordinates local to the message, the icon line, the view, the thread icon and the
// thread label. Parts that are absent stay null rectangles. The heights are those of the last
// runLayout.
std::array<QRect, 4> SkMsgLogImpl::makeMsgSubRects(const Msg* m)
{
    const int L = lineHeightOf(m->owner);
    const int w = m->rect.width();
    std::array<QRect, 4> out;
    const bool iconLine = m->flags & Msg::IconLineFlags;
    if (iconLine)
        out[0] = QRect(0, 0, w, L);
    const QSize vs = m->view.size();
    const int t = iconLine ? L : 0;
    out[1] = QRect(0, t, vs.width(), vs.height());
    if (m->threadData) {
        // The not-sent text lies between the view and the thread line, so its height is counted
        // here although it has no slot in the array.
        const int y = t + vs.height() + m->notSentHeight;
        const int s = qMin(w, L);
        const int margin = qRound(0.75 * L);
        const int g = L / 3;
        const int tw = m->threadData->textWidth;
        // The same margins, mirrored. With line height 20, width 300 and a label of 100, right to
        // left puts the icon at 265 to 284 and the label at 159 to 258; left to right the icon
        // starts at 15 and the label at 41.
        if (m->owner->layoutDirection() == Qt::RightToLeft) {
            const int iconRight = w - 1 - margin;
            out[2] = QRect(QPoint(iconRight - s + 1, y), QPoint(iconRight, y + L - 1));
            const int textRight = out[2].left() - 1 - g;
            out[3] = QRect(QPoint(textRight - tw + 1, y), QPoint(textRight, y + L - 1));
        } else {
            out[2] = QRect(margin, y, s, L);
            out[3] = QRect(margin + s + g, y, tw, L);
        }
    }
    return out;
}

// Null until runLayout has measured the text. A null rectangle intersects nothing, so Msg::paint
// can test the result without a separate check.
QRect SkMsgLogImpl::makeNotSentRect(const Msg* m)
{
    if (!(m->flags & Msg::NotSent) || m->notSentHeight <= 0)
        return QRect();
    const int t = (m->flags & Msg::IconLineFlags) ? lineHeightOf(m->owner) : 0;
    return QRect(0, t + m->view.size().height(), m->rect.width(), m->notSentHeight);
}

// Gives the user line and the date, local to the entry; both stay null if either's data is
// missing. The user line sits at the bottom of the entry: heights of 30 and 20 put it at y 10. The
// date is aligned right: in a width of 400, a text of 80 covers 316 to 395.
std::array<QRect, 2> SkMsgLogImpl::makeGroupLineRects(const GroupLine* g)
{
    std::array<QRect, 2> out;
    if (!g->authorData || !g->dateData)
        return out;
    const Priv* d = dOf(g->owner);
    const QSize ls = g->authorData->line.size();
    const int y = d->groupLineHeight - d->userLineHeight;
    out[0] = QRect(QPoint(d->leftIndent, y), ls);
    const int right = g->rect.width() - 5;
    out[1] = QRect(QPoint(right - g->dateData->textWidth + 1, y), QPoint(right, y + ls.height() - 1));
    return out;
}

// Loads a message afresh under its key, replacing what the entry held before. Flags, texts and the
// thread label all affect the height, so the entry needs runLayout afterwards.
void SkMsgLogImpl::setMsgContents(SkMsgLog* log, Msg* m, MsgKey key, SkId author)
{
    Priv* d = dOf(log);
    QString text;
    SkTs thread, edited;
    QVector<Sk::EmojiRxn> rxns;
    QVector<Sk::FileInfo> files;
    QVector<Sk::AttachInfo> attaches;
    QVector<Sk::TopBup> bups;
    quint8 msgFlags = 0;
    bool notSent = false;
    bool maybePosted = false;
    m->notSentReason.clear();
    // A pending message is looked up by id. If it has left the list, the placeholder text stays
    // and the entry doesn't count as failed.
    if (SkMsgLogImpl::isPendingKey(key)) {
        text = QStringLiteral("<missing pending message>");
        for (const Sk::HistPendingMsg& p : d->adj.getPendMsgs()) {
            if (p.id == pendIdOfKey(key)) {
                text = p.text;
                thread = p.thread;
                notSent = p.flags & PendFailedFlag;
                // Set only together with notSent, so a message flagged MaybePosted also has a
                // not-sent line to explain it.
                maybePosted = notSent && (p.flags & Sk::HistPendingMsg::MaybePosted);
                m->notSentReason = p.failureReason;
                break;
            }
        }
    } else if (const SkCacheRef cache = Sk::getWorldCache(d->world)) {
        Sk::CacheLoad::Msg req;
        req.threadTs = &thread;
        req.editedTs = &edited;
        req.text = &text;
        req.reactions = &rxns;
        req.files = &files;
        req.attachments = &attaches;
        req.blocks = &bups;
        req.flags = &msgFlags;
        // The key of a stored message is its timestamp as a 64-bit number, so it converts straight
        // back.
        cache->msgLoad(d->chan, SkTs(quint64(key)), req);
    } else {
        text = QStringLiteral("<missing message cache>");
    }
    m->key = key;
    m->threadTs = thread;
    m->author = author;
    m->text = text;
    m->view.setStyle(d->msgViewStyle);
    m->view.setWorld(d->world);
    m->view.setMsgText(text);
    m->view.setIsMsgEdited(!edited.isNull());
    m->view.setEmojiRxns(rxns);
    m->view.setFiles(files);
    m->view.setAttaches(attaches);
    m->view.setBups(bups);
    // The label is for channel logs. In a log that shows one thread it would repeat the same root
    // on its messages, so none is attached.
    if (!thread.isNull() && d->thread.isNull())
        m->threadData = getThreadData(log, d->chan, thread);
    else
        m->threadData.reset();
    // The stored flags are masked with the Msg constants directly, so the bits of Ephemeral and
    // Pinned must keep the same values in both places. Assigning the whole value also drops bits
    // left from an earlier load.
    m->flags = quint8((msgFlags & (Msg::Ephemeral | Msg::Pinned)) | (notSent ? Msg::NotSent : 0)
        | (maybePosted ? Msg::MaybePosted : 0));
}

void SkMsgLogImpl::setGroupLineContents(SkMsgLog* log, GroupLine* g, SkId author, unsigned seconds)
{
    g->author = author;
    // The exact second stays with the entry, while the date label is shared by the whole minute.
    g->seconds = seconds;
    g->authorData = getAuthorData(log, author);
    g->dateData = getDateData(log, seconds);
    g->flags = 0;
}

// Returns the author's shared data, creating it on first use. A new object gets its observer,
// callbacks and style and is filled before it enters the map, so an entry never receives a blank
// line.
QSharedPointer<AuthorData> SkMsgLogImpl::getAuthorData(SkMsgLog* log, SkId author)
{
    Priv* d = dOf(log);
    if (QSharedPointer<AuthorData> found = d->maps.authors->get(author))
        return found;
    auto* data = new AuthorData;
    data->owner = log;
    data->author = author;
    const bool inlineAvatar = d->flags & Priv::InlineAvatars;
    data->obs.setCallback(authorUserObsChanged);
    data->obs.setParams(d->world, author,
        Sk::Obs::User::AutoName | Sk::Obs::User::Presence | Sk::Obs::User::StatusEmoji | 128, d->avatarSize);
    data->line.setCallbacks(&userLineCbs);
    data->line.setStyle(d->userLineStyle);
    data->line.setWorld(d->world);
    // The two values differ only in bit 4, which is set when avatars are inline.
    data->line.setFeats(inlineAvatar ? 31 : 27);
    // The wide mask makes the first fill copy what the observer already holds, instead of waiting
    // for a change to be reported.
    updateAuthorProps(log, data, 1023, inlineAvatar);
    return d->maps.authors->insert(author, data);
}

// Copies just the properties named in the mask, plus the avatar on request. The layout runs at
// most once, after the setters, however many of them made it dirty.
void SkMsgLogImpl::updateAuthorProps(const SkMsgLog*, AuthorData* data, Sk::Obs::User::Props props, bool withAvatar)
{
    const Sk::Obs::User& o = data->obs;
    Sk::UserLine& line = data->line;
    if (props & Sk::Obs::User::AutoName)
        line.setName(o.autoName().isEmpty() ? Sk::unknownUserName() : o.autoName());
    if (props & Sk::Obs::User::Presence)
        line.setPres(o.pres());
    if (props & Sk::Obs::User::StatusEmoji)
        line.setStatusEmoji(o.statusEmoji());
    if (props & 128)
        line.setIsBot(o.isBot());
    if (withAvatar)
        line.setAvatar(o.avatar());
    if (line.isLayoutDirty())
        line.runLayout();
}

// Whole minutes, rounded down: 125 seconds give 2. minsToDateTime turns that into second 120, the
// start of the minute, so the seconds can't be recovered.
qint64 SkMsgLogImpl::tsToMinsSinceEpoch(SkTs ts)
{
    return qint64(ts.secsSinceEpoch()) / 60;
}

QDateTime SkMsgLogImpl::minsToDateTime(long long mins)
{
    return QDateTime::fromSecsSinceEpoch(qint64(mins) * 60);
}

// Seconds 61 and 119 both give key 1 and share one label. The text is made from the minute, not
// from the passed second, so it doesn't depend on which message asked first.
QSharedPointer<DateData> SkMsgLogImpl::getDateData(SkMsgLog* log, unsigned seconds)
{
    Priv* d = dOf(log);
    const qint64 key = qint64(seconds) / 60;
    if (QSharedPointer<DateData> found = d->maps.dates->get(key))
        return found;
    auto* data = new DateData;
    const QDateTime at = minsToDateTime(key);
    const QLocale loc = QLocale::system();
    data->layout.setFont(d->normalFont);
    data->textWidth = runSingleLineTextLayout(data->layout,
        loc.toString(at.time(), QLocale::ShortFormat) + QStringLiteral("  ")
            + loc.toString(at.date(), QLocale::ShortFormat));
    return d->maps.dates->insert(key, data);
}

QSharedPointer<DateData> SkMsgLogImpl::getDateData(SkMsgLog* log, SkTs ts)
{
    return getDateData(log, ts.secsSinceEpoch());
}

QSharedPointer<ThreadData> SkMsgLogImpl::getThreadData(SkMsgLog* log, SkId chan, SkTs thread)
{
    Priv* d = dOf(log);
    const ThreadKey key{chan, thread};
    if (QSharedPointer<ThreadData> found = d->maps.threads->get(key))
        return found;
    auto* data = new ThreadData;
    // Owner and key come first, because updateThreadDataText reads both. The text precedes the
    // layout, which takes its words from rootText.
    data->owner = log;
    data->key = key;
    data->rootText.setCallback(threadRootChanged);
    updateThreadDataText(data);
    updateThreadDataTextLayout(data);
    return d->maps.threads->insert(key, data);
}

// Uses the root message's text or, if that is empty, the title of its first file, then the file
// name. If nothing is found the text stays empty and the layout falls back to the timestamp.
void SkMsgLogImpl::updateThreadDataText(ThreadData* data)
{
    QString text;
    const SkWorld world = dOf(data->owner)->world;
    if (const SkCacheRef cache = Sk::getWorldCache(world)) {
        QVector<Sk::FileInfo> files;
        Sk::CacheLoad::Msg req;
        req.text = &text;
        req.files = &files;
        cache->msgLoad(data->key.chan, data->key.thread, req);
        if (text.isEmpty() && !files.isEmpty())
            text = files.first().title().isEmpty() ? files.first().fileName() : files.first().title();
    }
    data->rootText.setParams(Sk::PlainStringParams{world, text, Sk::PlainStringParams::UnicodeEmoji});
}

// Subtracts the indent, the icon, the gap, the margin and 4 more pixels from the viewport width.
// At 500 wide with indent 50 and line height 20 that is 500 - 4 - 50 - 20 - 6 - 15 = 405; narrow
// viewports give 0.
int SkMsgLogImpl::threadLineTextAvailWidth(const SkMsgLog* log)
{
    const Priv* d = dOf(log);
    const int L = d->lineHeight;
    return qMax(0, log->viewportRect().width() - 4 - d->leftIndent - L - L / 3 - qRound(0.75 * L));
}

void SkMsgLogImpl::updateThreadDataTextLayout(ThreadData* data)
{
    // Keeps the limit between 20 and 300: 405 becomes 300, 150 stays, and 0 becomes 20.
    const int limit = qMax(20, qBound(0, threadLineTextAvailWidth(data->owner), 300));
    QString root = data->rootText.output();
    if (root.isEmpty()) {
        char buf[32];
        // The microseconds are padded to six digits, as a timestamp is written: 1234 and 56 give
        // 1234.000056. Without the padding they would read as a different fraction.
        std::snprintf(buf, sizeof buf, "%u.%06u", data->key.thread.secsSinceEpoch(), data->key.thread.micros());
        root = QString::fromLatin1(buf);
    }
    data->layout.setFont(dOf(data->owner)->normalFont);
    // The limit covers the translated prefix as well as the root text, and textWidth is the width
    // after eliding.
    data->textWidth = runSingleLineTextLayoutLimitedWidth(data->layout,
        QCoreApplication::translate("Slack_Chatting", "In thread: %1").arg(root), limit);
}

int SkMsgLogImpl::runSingleLineTextLayout(QTextLayout& layout, const QString& text)
{
    return int(std::round(SkPaintUtil::layOutSingleLine(layout, text)));
}

int SkMsgLogImpl::runSingleLineTextLayoutLimitedWidth(QTextLayout& layout, const QString& text, int width)
{
    // The text is measured with the layout's own font, so setFont must come before this call.
    return runSingleLineTextLayout(layout, QFontMetrics(layout.font()).elidedText(text, Qt::ElideRight, width));
}

// Built on first use and then shared by the log's messages. It keeps its font and icon size until
// ephemLine is cleared, so a style change shows only after that.
QExplicitlySharedDataPointer<IconTextLineData> SkMsgLogImpl::getEphemLinePtr(SkMsgLog* log)
{
    Priv* d = dOf(log);
    if (!d->ephemLine)
        d->ephemLine = makeIconTextLine(log, QT_TRANSLATE_NOOP("Slack_Chatting", "Only visible to you"),
            EphemeralShape);
    return d->ephemLine;
}

QString SkMsgLogImpl::notSentReasonText(const QString& serviceSaid)
{
    static const struct {
        const char* code;
        const char* words;
    } known[] = {
        {"channel_not_found", QT_TRANSLATE_NOOP("Slack_Chatting", "the channel was not found")},
        {"not_in_channel", QT_TRANSLATE_NOOP("Slack_Chatting", "you are not a member of this channel")},
        {"msg_too_long", QT_TRANSLATE_NOOP("Slack_Chatting", "the message is too long")},
        {"restricted_action", QT_TRANSLATE_NOOP("Slack_Chatting", "posting here is restricted")},
        {"rate_limited", QT_TRANSLATE_NOOP("Slack_Chatting", "sent too fast")},
        {"is_archived", QT_TRANSLATE_NOOP("Slack_Chatting", "the channel is archived")},
    };
    // The sentences around the reason end with their own full stop, so trailing ones are removed.
    // This also lets "rate_limited." match its code and become "sent too fast". A reason not in
    // the table is returned as the service worded it.
    QString reason = serviceSaid.trimmed();
    while (reason.endsWith(QLatin1Char('.')))
        reason.chop(1);
    for (const auto& k : known) {
        if (reason == QLatin1String(k.code))
            return QCoreApplication::translate("Slack_Chatting", k.words);
    }
    return reason;
}

// Returns the wrapped failure text of a message, reusing the last layout while width, text,
// direction and font are unchanged. The text is put together on each call because it depends on
// the connection and the reason; only the line breaking is saved. Both runLayout and painting come
// through here.
QExplicitlySharedDataPointer<NotSentLineData> SkMsgLogImpl::getNotSentLinePtr(Msg* m, int width)
{
    SkMsgLog* log = m->owner;
    Priv* d = dOf(log);
    if (!m->notSentLine)
        m->notSentLine = QExplicitlySharedDataPointer<NotSentLineData>(new NotSentLineData);
    NotSentLineData* line = m->notSentLine.data();
    // The pending menu greys Resend and Cancel while not connected.
    const bool connected = d->worldObs.netState() == 2;
    QString text;
    if (m->flags & Msg::MaybePosted) {
        // A Resend may post it twice: the line says the service may hold it.
        const QString reason = m->notSentReason.isEmpty()
            ? QCoreApplication::translate("Slack_Chatting", "no answer from the service")
            : notSentReasonText(m->notSentReason);
        text = (connected ? QCoreApplication::translate("Slack_Chatting",
                    "Maybe not sent: %1. Right-click to resend or cancel it.")
                          : QCoreApplication::translate("Slack_Chatting",
                              "Maybe not sent: %1. You can resend or cancel it once connected."))
                   .arg(reason);
    } else if (m->notSentReason.isEmpty()) {
        text = connected
            ? QCoreApplication::translate("Slack_Chatting", "Not sent. Right-click to resend or cancel it.")
            : QCoreApplication::translate("Slack_Chatting", "Not sent. You can resend or cancel it once connected.");
    } else {
        const QString reason = notSentReasonText(m->notSentReason);
        text = (connected
                ? QCoreApplication::translate("Slack_Chatting", "Not sent: %1. Right-click to resend or cancel it.")
                : QCoreApplication::translate("Slack_Chatting",
                    "Not sent: %1. You can resend or cancel it once connected."))
                   .arg(reason);
    }
    // Clamped before the comparison and stored clamped, so a width of 0 finds its cached layout
    // again as 1.
    width = qMax(width, 1);
    const Qt::LayoutDirection dir = log->layoutDirection();
    if (line->width == width && line->layout.text() == text && line->layout.textOption().textDirection() == dir
        && line->layout.font() == d->normalFont)
        return m->notSentLine;
    line->layout.setFont(d->normalFont);
    QTextOption option(Qt::AlignLeading);
    // Lets a long reason without spaces break inside a word instead of running past the message's
    // edge.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(dir);
    line->layout.setText(text);
    line->layout.setTextOption(option);
    line->layout.setCacheEnabled(true);
    qreal y = 0;
    line->layout.beginLayout();
    // Stacks lines until the text is used up. The total is rounded up so that the last line isn't
    // cut: three lines of 17.5 make 52.5, stored as 53.
    for (QTextLine l = line->layout.createLine(); l.isValid(); l = line->layout.createLine()) {
        l.setLineWidth(width);
        l.setPosition(QPointF(0, y));
        y += l.height();
    }
    line->layout.endLayout();
    line->width = width;
    line->height = int(std::ceil(y));
    return m->notSentLine;
}

QColor SkMsgLogImpl::notSentColor(const QPalette& palette)
{
    // Worked out from the palette passed in, so the colour follows a change of theme without
    // anything to reset.
    return MoxColor::withContrast(NotSentRed, palette.color(QPalette::Base), palette.color(QPalette::Text), 4.5);
}

QExplicitlySharedDataPointer<IconTextLineData> SkMsgLogImpl::getPinnedLinePtr(SkMsgLog* log)
{
    Priv* d = dOf(log);
    if (!d->pinnedLine)
        d->pinnedLine = makeIconTextLine(log, QT_TRANSLATE_NOOP("Slack_Chatting", "Pinned"), PinnedShape);
    return d->pinnedLine;
}

// Draws icon and text and shrinks r to the space left over, so a second line can follow in the
// same row. With r starting at 0, 20 high, and a text of 100, the icon covers 0 to 19, the text
// starts at 26 and r then starts at 126. Right to left, r loses its right end instead.
void SkMsgLogImpl::paintIconTextLine(QPainter& p, QRect& r, const QExplicitlySharedDataPointer<IconTextLineData>& line,
    const QRect& clip)
{
    const int s = qMin(r.width(), r.height());
    const int g = r.height() / 3;
    const bool rtl = p.layoutDirection() == Qt::RightToLeft;
    const QRect icon = rtl ? QRect(r.right() - s + 1, r.top(), s, s) : QRect(r.left(), r.top(), s, s);
    if (!line->icon.isNull() && icon.intersects(clip))
        p.drawPixmap(icon, line->icon.pixmap());
    const int textLeft = rtl ? icon.left() - g - line->textWidth : icon.right() + 1 + g;
    line->layout.draw(&p, QPointF(textLeft, r.top()));
    if (rtl)
        r.setRight(textLeft - 1);
    else
        r.setLeft(textLeft + line->textWidth);
}

QColor SkMsgLogImpl::getSeparatorColor(const QPalette& palette)
{
    const QColor base = palette.color(QPalette::Base);
    // A dark window colour gets the stronger step. QColor::darker divides the brightness, so 107
    // takes a value of 255 to about 238.
    return palette.color(QPalette::Window).lightness() < 128 ? base.darker(114) : base.darker(107);
}

void Msg::paint(QPainter& p, const QRect& clip)
{
    Priv* d = dOf(owner);
    const QPalette& pal = owner->palette();
    const std::array<QRect, 4> sub = makeMsgSubRects(this);
    const QPoint at = rect.topLeft();
    if ((flags & (Ephemeral | Pinned)) && sub[0].translated(at).intersects(clip)) {
        p.setPen(pal.color(QPalette::Disabled, QPalette::Text));
        QRect r = sub[0].translated(at);
        if (flags & Ephemeral)
            paintIconTextLine(p, r, getEphemLinePtr(owner), clip);
        // Leaves one line height between the two labels. In the left-to-right case, a first label
        // ending before 126 puts the pin icon at 146 when the line height is 20.
        if ((flags & Ephemeral) && (flags & Pinned)) {
            if (p.layoutDirection() == Qt::RightToLeft)
                r.setRight(r.right() - d->lineHeight);
            else
                r.setLeft(r.left() + d->lineHeight);
        }
        if (flags & Pinned)
            paintIconTextLine(p, r, getPinnedLinePtr(owner), clip);
    }
    // A copy on its way is dimmed; one that failed says so instead.
    const bool dimmed = key < 0 && !(flags & NotSent);
    if (dimmed)
        p.setOpacity(0.6);
    view.paint(&p, sub[1].translated(at).topLeft(), clip);
    // Opacity is set back to 1.0, not to a remembered value, so the painter must arrive fully
    // opaque.
    if (dimmed)
        p.setOpacity(1.0);
    const QRect notSent = makeNotSentRect(this).translated(at);
    if (notSent.intersects(clip))
        paintNotSentLine(p, notSent);
    if (threadData) {
        const QRect icon = sub[2].translated(at);
        // Loaded when the first thread label is painted and then shared by the log, at the icon
        // height of that moment.
        if (d->threadIcon.isNull())
            d->threadIcon = MoxGuiIcons::imageOfShapeModeLength(ThreadShape, QIcon::Disabled, icon.height());
        if (!d->threadIcon.isNull())
            p.drawPixmap(icon.topLeft(), d->threadIcon.pixmap());
        p.setPen(pal.color(QPalette::Disabled, QPalette::Text));
        threadData->layout.draw(&p, sub[3].translated(at).topLeft());
        p.setPen(pal.color(QPalette::Text));
    }
    // An entry with key 0 gets no border, whatever the selection holds.
    if (d->selection == keyToExtKey(key) && key != 0) {
        p.save();
        const QColor c = (d->flags & Priv::SelBorderQuickEditFlag) ? QColor(0xcc5555) : pal.color(QPalette::Highlight);
        p.setPen(QPen(c, 1, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin));
        p.setBrush(Qt::NoBrush);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setClipRect(rect, Qt::IntersectClip);
        // The half pixel centres the one-pixel pen on the outermost pixels, and the clip keeps the
        // border inside the message, so repainting its rectangle is enough to add or remove it.
        p.drawRoundedRect(QRectF(rect.left() + 0.5, rect.top() + 0.5, rect.width() - 1, rect.height() - 1), 2, 2);
        p.restore();
    }
}

void Msg::paintNotSentLine(QPainter& p, const QRect& r)
{
    // The width is the one runLayout wrapped to, so this normally returns the cached layout.
    const QExplicitlySharedDataPointer<NotSentLineData> line = getNotSentLinePtr(this, r.width());
    p.save();
    p.setPen(notSentColor(owner->palette()));
    line->layout.draw(&p, r.topLeft());
    p.restore();
}

void GroupLine::paint(QPainter& p, const QRect& clip)
{
    const Priv* d = dOf(owner);
    const QPalette& pal = owner->palette();
    const std::array<QRect, 2> r = makeGroupLineRects(this);
    if (authorData) {
        const QRect line = r[0].translated(rect.topLeft());
        authorData->line.paint(&p, Sk::UserLineState::Normal, line.topLeft(), clip & line);
        if (dateData) {
            const QRect date = r[1].translated(rect.topLeft());
            const QColor c = MoxAppTheme::getGlobalThemeColors().chat_timestamp;
            // The name is widened by one line height, so fading starts before the two touch. With
            // the name ending at 300 and a line height of 20, a date starting at 320 fades and one
            // at 321 is drawn plainly.
            if (line.adjusted(0, 0, d->lineHeight, 0).intersects(date)) {
                // A long name runs into the date: fade the date in over it.
                if (date.width() >= 7) {
                    p.save();
                    p.setClipRect(date, Qt::IntersectClip);
                    // The colour goes from clear to full over two line heights, 40 pixels at a
                    // line height of 20, and stays full beyond that. The start of the date gives
                    // way to the name while its end stays readable.
                    QLinearGradient g(date.left() + 1, 0, date.left() + 1 + 2 * d->lineHeight, 0);
                    QColor clear = c;
                    clear.setAlpha(0);
                    g.setColorAt(0, clear);
                    g.setColorAt(1, c);
                    p.setPen(QPen(QBrush(g), 1));
                    dateData->layout.draw(&p, date.topLeft());
                    p.restore();
                }
            } else {
                p.setPen(c);
                dateData->layout.draw(&p, date.topLeft());
            }
            p.setPen(pal.color(QPalette::Text));
        }
    }
    // Drawn even when the author data is missing, so groups stay separated.
    p.fillRect(QRect(rect.left(), rect.top() + d->topPad, rect.width(), 1), getSeparatorColor(pal));
}

void FloatingAvatar::paint(QPainter& p, const QRect&)
{
    // The picture is read from the observer, not from the user line, which has it only in inline
    // mode. While it is null nothing is drawn; authorUserObsChanged repaints the entry when it
    // changes.
    if (authorData && !authorData->obs.avatar().isNull())
        p.drawPixmap(rect, authorData->obs.avatar().pixmap());
}

/*
 * Fills and recycles the widgets that show one chat message: its text, the line on a send's state,
 * images, file rows, a rich embed and reactions. A manager keeps spare widgets and the prepared
 * statements that all its content widgets share. setContents stores the item, drops the parts of
 * the message shown before and runs the fill steps one after another. A stored item's text comes
 * from the database and a pending one's from the client's map of copies, while the other parts are
 * read from their tables by the item's id. Clicks go the other way: presses on a message leave
 * through the manager's messageAction signal, while links and reactions are acted on here. Since
 * the statements are shared, each use ends with a reset before the next widget binds them.
 */
#include "discord/ui/DisBuffMsgWidgets.h"

#include "core/EvLogCore.h"
#include "core/gui/MoxAppTheme.h"
#include "core/gui/MoxSettings.h"
#include "core/MoxClock.h"
#include "core/MoxGlobalEvents.h"
#include "discord/client/DisCache.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisClientMisc.h"
#include "discord/client/DisClientTypes.h"
#include "discord/client/DisMessageSend.h"
#include "discord/client/DisSession.h"
#include "discord/client/DisUtils.h"
#include "discord/ui/DisBuffGroupWidget.h"
#include "discord/ui/DisChannelViewImpl.h"
#include "discord/ui/DisEmojiWidgets.h"
#include "discord/ui/DisManager.h"
#include "discord/ui/DisRichEmbed.h"
#include "discord/ui/DisTextDocument.h"
#include "discord/ui/DisTextView.h"
#include "toolkit/MoxMiscMenus.h"
#include "toolkit/MoxWebImages.h"

#include <cmath>
#include <functional>
#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QPair>
#include <QtCore/QSet>
#include <QtCore/QTimer>
#include <QtCore/QUrlQuery>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QDesktopServices>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QVBoxLayout>

namespace {
// Widgets of each kind built by the manager's constructor. It is no upper bound: release appends
// whatever it is given, so the pool can grow past it.
constexpr int PoolAhead = 15;
// Used both for the size asked of a resizing proxy and as the limit handed to the image display,
// so the picture fetched and the room it gets agree.
const QSize MaxInlineImage(400, 300);
const QColor SelectedFrameColor(153, 153, 170);
const QColor EditingFrameColor(204, 85, 85);
const QColor FileRowTextColor(73, 73, 73);

// Texts of the system message types 1 to 7; not translated.
QString systemLine(int type, const QString& content)
{
    // Type 4 is the one case that uses the stored content. A type without a case, 0 included,
    // shows its content unchanged, so ordinary messages can go through here too.
    switch (type) {
    case 1:
        return QStringLiteral("Users added to conversation");
    case 2:
        return QStringLiteral("Users removed from conversation");
    case 3:
        return QStringLiteral("Calling");
    case 4:
        return QStringLiteral("Changed channel name to: ") + content;
    case 5:
        return QStringLiteral("Changed channel icon");
    case 6:
        return QStringLiteral("Pinned message");
    case 7:
        return QStringLiteral("Member joined");
    default:
        return content;
    }
}

bool isSystemType(int type)
{
    // Keep this range in step with the cases of systemLine: fillText draws a type inside it in
    // Action mode.
    return type >= 1 && type <= 7;
}

// The whole seconds left until `untilMs` (monotonic), rounded up; 0 once
// the time has come.
int secondsLeft(qint64 untilMs)
{
    const qint64 left = untilMs - MoxClock::monotonicMs();
    // Adding 999 before the division rounds up: 1 ms left gives 1, 1000 ms gives 1 and 1001 ms
    // gives 2. A shown countdown thus reaches 0 when the time has really come, not up to a second
    // early.
    return left > 0 ? int((left + 999) / 1000) : 0;
}

// The seconds left of the wait a refusal named; 0 once it is over.
int refusalWaitLeft(const DisPendingMsg& m)
{
    // The refusal time must come from the same monotonic clock that secondsLeft reads. Refused at
    // 10000 with a wait of 5 s, a copy asked about at 12300 has 2700 ms left, which is 3 s. The
    // cast comes before the multiplication so that the product is worked out in 64 bits.
    return m.retryAfterS > 0 ? secondsLeft(m.refusedAtMs + qint64(m.retryAfterS) * 1000) : 0;
}

// Why the service refused a copy, in the reader's words; the event log keeps
// the answer as the service gave it. A wait it named counts down and goes
// once it is over.
QString refusalWords(const DisPendingMsg& m)
{
    // Missing Access, Missing Permissions.
    if (m.refusedStatus == 403 || m.refusedCode == 50013 || m.refusedCode == 50001)
        return QCoreApplication::translate("DisBuffMsg", "you may not send messages here");
    if (m.refusedStatus == 429) {
        // 20016: the channel's slowmode.
        const bool slowmode = m.refusedCode == 20016;
        // Worked out anew on each call, so the countdown has no number to keep: it asks for the
        // words again and gets the current one.
        const int wait = refusalWaitLeft(m);
        // Zero stands both for a refusal that named no wait and for a wait that has run out;
        // either way the sentence goes without a number.
        if (wait <= 0) {
            return slowmode ? QCoreApplication::translate("DisBuffMsg", "slowmode is on in this channel")
                            : QCoreApplication::translate("DisBuffMsg", "sent too fast");
        }
        // The count passed to translate fills %n and picks the plural form. The no-break space
        // keeps the number and its unit on one line when the text wraps.
        return slowmode
            ? QCoreApplication::translate("DisBuffMsg", "slowmode is on in this channel, wait %n\u00a0s", nullptr, wait)
            : QCoreApplication::translate("DisBuffMsg", "sent too fast, wait %n\u00a0s", nullptr, wait);
    }
    // The service names a form fault only in a nested list; a text past its
    // limit is what a user meets.
    if (m.refusedCode == 50035 && m.content.toUcs4().size() > DisChannelViewImpl::MaxMessageLength)
        return QCoreApplication::translate("DisBuffMsg", "the message is too long");
    // Other refusals show the service's own message, or the bare HTTP status if it sent none. The
    // length test above counts code points, so a character that takes two UTF-16 units counts
    // once.
    return m.refusedMessage.isEmpty() ? QCoreApplication::translate("DisBuffMsg", "HTTP %1").arg(m.refusedStatus)
                                      : m.refusedMessage.trimmed();
}

// Why a copy failed, in the reader's words, without a closing stop.
QString failWords(const DisPendingMsg& m)
{
    QString why;
    switch (m.failKind) {
    case DisPendingMsg::NoAnswer:
        why = QCoreApplication::translate("DisBuffMsg", "no answer from the service");
        break;
    case DisPendingMsg::Unchecked:
        why = QCoreApplication::translate("DisBuffMsg", "could not check whether it was sent");
        break;
    case DisPendingMsg::Offline:
        why = QCoreApplication::translate("DisBuffMsg", "the account went offline before it was sent");
        break;
    case DisPendingMsg::Gone:
        why = QCoreApplication::translate("DisBuffMsg", "the account or the file is gone");
        break;
    case DisPendingMsg::Unreachable:
        why = QCoreApplication::translate("DisBuffMsg", "the service could not be reached");
        break;
    default:
        // Reached by the kinds without a case above. A nonzero status means that the service
        // answered and refused; without one, the reason stored with the copy is all there is to
        // tell.
        why = m.refusedStatus ? refusalWords(m) : m.failReason.trimmed();
        break;
    }
    // sendStateText sets its own full stop after the reason, so one kept here would be doubled.
    // The loop strips several, "Failed..." becoming "Failed", and ends at once on an empty text.
    while (why.endsWith(QLatin1Char('.')))
        why.chop(1);
    return why;
}

// Whether the account that sent the copy is connected: Resend and Cancel
// wait for it, as they do for Slack.
bool senderConnected(const DisPendingMsg& m)
{
    // Looks up the session of the user who sent the copy, not of whichever account is active now.
    // No client or no session counts as not connected.
    const DisSession* s = g_disClient ? g_disClient->findSessionForOwnUserId(m.userId) : nullptr;
    return s && s->stateType == DisSessionState_Connected;
}

}

// Whether Cancel is offered. A connected sender is asked for only once the copy has failed; in the
// other states disPendingMayCancel alone decides, so a copy still waiting can be cancelled while
// its account is offline.
bool disPendingOffersCancel(const DisPendingMsg& m)
{
    return disPendingMayCancel(m) && (m.state != DisPendingMsg::Failed || senderConnected(m));
}

// Whether Resend is offered. Unlike Cancel, it needs a connected sender in whatever state the copy
// is.
bool disPendingOffersResend(const DisPendingMsg& m)
{
    return disPendingMayResend(m) && senderConnected(m);
}

namespace {

// Whether the copy's line counts down a wait.
bool countsDown(const DisPendingMsg& m)
{
    // A waiting copy with a named wait counts as ticking for as long as it waits, even when the
    // time is past: sendStateText then holds the number at 1 until the state changes.
    if (m.state == DisPendingMsg::Waiting)
        return m.namedWait;
    // A refused copy stops ticking when its wait reaches 0. The tick refreshes the text before it
    // asks this, so the last text shown has already lost its number.
    return m.state == DisPendingMsg::Failed && m.refusedStatus == 429 && refusalWaitLeft(m) > 0;
}

// What the line says of a copy in `state`; empty when it says nothing.
QString sendStateText(const DisPendingMsg& m)
{
    // An empty result is a signal to fillText, which then removes the line instead of showing a
    // blank one.
    switch (m.state) {
    case DisPendingMsg::Waiting: {
        if (!m.namedWait)
            return QString();
        // Its wait left; once over, it is on its way again any moment.
        const int wait = qMax(1, secondsLeft(m.retryAtMs));
        return m.refusedCode == 20016 ? QCoreApplication::translate("DisBuffMsg",
                   "Waiting: slowmode is on in this channel, posting again in %n\u00a0s", nullptr, wait)
                                      : QCoreApplication::translate("DisBuffMsg",
                                          "Waiting: sent too fast, posting again in %n\u00a0s", nullptr, wait);
    }
    case DisPendingMsg::Failed: {
        // The words of the pending menu's items, with the reason the copy
        // keeps. A copy whose check could not be done may have been posted.
        const QString why = failWords(m);
        // For a failed copy the menu's tests depend on this same connection, so the words of the
        // tail follow what the menu can offer.
        const bool connected = senderConnected(m);
        QString head = m.failKind == DisPendingMsg::Unchecked
            ? QCoreApplication::translate("DisBuffMsg", "Maybe not sent")
            : QCoreApplication::translate("DisBuffMsg", "Not sent");
        if (!why.isEmpty())
            head = QCoreApplication::translate("DisBuffMsg", "%1: %2").arg(head, why);
        // A copy with an embed is told of Cancel only, both while connected and while not.
        const QString tail = m.embed
            ? (connected ? QCoreApplication::translate("DisBuffMsg", "Right-click to cancel it.")
                         : QCoreApplication::translate("DisBuffMsg", "You can cancel it once connected."))
            : (connected ? QCoreApplication::translate("DisBuffMsg", "Right-click to resend or cancel it.")
                         : QCoreApplication::translate("DisBuffMsg", "You can resend or cancel it once connected."));
        // Gives, for instance, "Not sent: sent too fast, wait 3 s. Right-click to resend or cancel
        // it." Both texts go into one call of arg, which replaces in a single pass, so a "%2"
        // within the service's own words is left as it is.
        return QCoreApplication::translate("DisBuffMsg", "%1. %2").arg(head, tail);
    }
    case DisPendingMsg::Checking:
        return QCoreApplication::translate("DisBuffMsg", "Checking whether it was sent. Right-click to cancel it.");
    case DisPendingMsg::Sent:
        // The messages typed after it went on while it waits.
        return m.linePassed ? QCoreApplication::translate("DisBuffMsg",
                   "Waiting for the service's answer; the messages after it were sent meanwhile.")
                            : QString();
    default:
        return QString();
    }
}

// Shown rows of each kind (image embeds, image attachments, file attachments,
// reactions) per message. The service allows only a few of each; a widget for
// every one of thousands stored would freeze the window.
constexpr int MaxShownPerKind = 100;

// Steps `st`, bound and not yet stepped, handing the first MaxShownPerKind
// rows to `take`; resets it and logs how many rows of `kind` were left out.
template <typename Take>
void stepShownRows(MoxStmt& st, FlakeId message, const char* kind, Take take)
{
    int total = 0;
    // Goes on stepping past the cap so that the log can give the true count: with 250 rows, `take`
    // runs 100 times and the warning says 250.
    while (st.step()) {
        if (total < MaxShownPerKind)
            take(st);
        ++total;
    }
    // Reset as soon as the rows are read, so the shared statement holds no open read and can be
    // bound for another message.
    st.reset();
    // A capped message is filled again on every layout that shows it; the
    // log says so once per message and kind.
    static QSet<QPair<quint64, QString>> warned;
    // Each lambda passed as `take` has a type of its own, so each caller gets its own instance of
    // this function and its own set. Entries stay until the program ends.
    if (total > MaxShownPerKind && !warned.contains({message.value(), QLatin1String(kind)})) {
        warned.insert({message.value(), QLatin1String(kind)});
        EvLogGlobal::addLogEvent(EvLog::Application, EvLog::Warn,
            QStringLiteral("Message %1 has %2 %3; only the first %4 are shown")
                .arg(message.toString(), QString::number(total), QLatin1String(kind),
                    QString::number(MaxShownPerKind)));
    }
}
}

// ---------------------------------------------------------------- pool

struct DisBuffWidgetsManager::Priv {
    // Handed out by reference through statements(). Whoever binds one must step and reset it
    // before another user binds the same one.
    Statements stmts;
    // Holds parked widgets only. One that is taken leaves the list, and the manager keeps no other
    // pointer to it until it is released.
    QVector<DisBuffGroupWidget*> freeGroups;
    QVector<DisBuffMsgContentWidget*> freeContent;
};

// Prepares the statements and fills the pool. The client and its database must exist before this
// runs, since both are used here directly.
DisBuffWidgetsManager::DisBuffWidgetsManager(QObject* parent) : QObject(parent), d(new Priv)
{
    // Lets the action type be carried by queued signal connections, which copy their arguments by
    // registered type.
    qRegisterMetaType<DisBuffMsgAction>();
    sqlite3* db = g_disClient->db;
    // fillText reads these columns by position: 0 content, 1 type, 2 edited, 3 deleted. Change the
    // list and its indexes together.
    d->stmts.message = MoxStmt(db, "select content, type, edited, deleted from message where id = ?");
    // The same four columns in the same order as the image attachments below; both fills read them
    // as 0 to 3.
    d->stmts.imageEmbeds = MoxStmt(db,
        "select url, thumbnail, width, height from message_image_embed where message_id = ?");
    d->stmts.richEmbed = MoxStmt(db, "select content from message_rich_embed where message_id = ?");
    d->stmts.imageAttachments = MoxStmt(db,
        "select url, thumbnail, width, height from message_image_attachment where message_id = ?");
    d->stmts.fileAttachments = MoxStmt(db,
        "select filename, url, filesize from message_file_attachment where message_id = ?");
    // Reactions whose count has fallen to 0 are left out here, so that no chip is built for them.
    d->stmts.reactionCounts = MoxStmt(db,
        "select count, emoji_id, emoji_name from message_emoji_reaction_count where message_id = ? and count > 0");
    // The name is part of the key because Unicode reactions all carry the null id and differ by
    // name alone.
    d->stmts.reactionUsers = MoxStmt(db,
        "select user_id from message_emoji_reaction where message_id = ? and emoji_id = ? and emoji_name = ?");
    // Made ahead so that the first screen of a channel builds nothing.
    for (int i = 0; i < PoolAhead; ++i)
        d->freeGroups.append(new DisBuffGroupWidget(this, nullptr));
    for (int i = 0; i < PoolAhead; ++i)
        d->freeContent.append(new DisBuffMsgContentWidget(this, nullptr));
    // Reaches the parked groups only, as the list holds no others; groups in use must get the
    // change by another way.
    if (g_globalEvents) {
        connect(g_globalEvents, &MoxGlobalEvents::preferencesChanged, this, [this] {
            for (DisBuffGroupWidget* w : d->freeGroups)
                w->updateFromPreferences();
        });
    }
}

// Deletes the parked widgets; those still handed out belong to their takers. Content widgets hold
// the manager through a QPointer, which becomes null when it is destroyed, so a later setContents
// or action of theirs does nothing.
DisBuffWidgetsManager::~DisBuffWidgetsManager()
{
    qDeleteAll(d->freeGroups);
    d->freeGroups.clear();
    qDeleteAll(d->freeContent);
    d->freeContent.clear();
}

DisBuffGroupWidget* DisBuffWidgetsManager::takeGroupWidget()
{
    // The pool never refuses: when it is empty a new widget is built, and it joins the pool on its
    // release. The caller gets a widget without a parent if it is new, and has to place it.
    if (d->freeGroups.isEmpty())
        return new DisBuffGroupWidget(this, nullptr);
    return d->freeGroups.takeLast();
}

// Takes a group back for reuse; null is ignored. The widget is parked as it is, neither cleared
// nor taken from its parent, so the caller does that first. Release it once per take: the list
// does not look for duplicates, and the destructor deletes each entry.
void DisBuffWidgetsManager::releaseGroupWidget(DisBuffGroupWidget* widget)
{
    if (widget)
        d->freeGroups.append(widget);
}

int DisBuffWidgetsManager::freeGroupWidgetCount() const
{
    return d->freeGroups.size();
}

DisBuffMsgContentWidget* DisBuffWidgetsManager::takeContentWidget()
{
    // The widget released last is taken first.
    if (d->freeContent.isEmpty())
        return new DisBuffMsgContentWidget(this, nullptr);
    return d->freeContent.takeLast();
}

// Takes a content widget back under the same rules as a group. The parts of its message stay alive
// until clearResourcesOnly is called, which does not happen here.
void DisBuffWidgetsManager::releaseContentWidget(DisBuffMsgContentWidget* widget)
{
    if (widget)
        d->freeContent.append(widget);
}

int DisBuffWidgetsManager::freeContentWidgetCount() const
{
    return d->freeContent.size();
}

DisBuffWidgetsManager::Statements& DisBuffWidgetsManager::statements()
{
    return d->stmts;
}

// ---------------------------------------------------------------- helpers

QUrl DisBuffMsgWidgetsImpl::sizedThumbnailUrl(const QString& thumbnail, int width, int height)
{
    // A URL that is not on a resizing proxy is returned as parsed, since the size and format
    // parameters mean something to such a proxy only.
    QUrl url(thumbnail);
    if (!DisClientImpl::isResizingProxyUrl(thumbnail))
        return url;
    // Merged into the URL's own query: a signed proxy URL keeps its signature.
    QUrlQuery query(url);
    // The query is written back only if an item of it changed, so a small picture keeps its URL as
    // it came.
    bool changed = false;
    const QString path = url.path();
    // For a video the proxy is asked for a JPEG. The path alone is tested, so a query after the
    // file name does not hide its ending.
    if (path.endsWith(QLatin1String(".webm")) || path.endsWith(QLatin1String(".mp4"))) {
        // Removed before it is added, because addQueryItem would put a second value beside one
        // that is there already.
        query.removeAllQueryItems(QStringLiteral("format"));
        query.addQueryItem(QStringLiteral("format"), QStringLiteral("jpeg"));
        changed = true;
    }
    // Shrinks and never enlarges. For 1600 by 900 the scales are 0.25 and 0.33; the smaller one
    // makes it 400 by 225, which keeps the proportions and fits both limits. The division is done
    // in doubles, so a height of 0 gives infinity and the width's scale wins.
    if (width > MaxInlineImage.width() || height > MaxInlineImage.height()) {
        const double scale = qMin(double(MaxInlineImage.width()) / width, double(MaxInlineImage.height()) / height);
        // Rounded down so that neither side can pass its limit: 1000 by 333 at 0.4 gives 400 by
        // 133.
        const int w = int(std::floor(width * scale));
        const int h = int(std::floor(height * scale));
        query.removeAllQueryItems(QStringLiteral("width"));
        query.removeAllQueryItems(QStringLiteral("height"));
        query.addQueryItem(QStringLiteral("width"), QString::number(w));
        query.addQueryItem(QStringLiteral("height"), QString::number(h));
        changed = true;
    }
    if (changed)
        url.setQuery(query);
    return url;
}

void DisBuffMsgWidgetsImpl::openUrlOrWarn(const QUrl& url, QWidget* parent)
{
    // All clicks on links, rows and pictures in this code come through here, so this one test
    // decides which kinds of URL reach the desktop's handler.
    if (MoxMiscContextMenus::isOpenableUrl(url)) {
        QDesktopServices::openUrl(url);
        return;
    }
    const QString scheme = url.scheme().isEmpty() ? QStringLiteral("(none)") : url.scheme();
    // The box belongs to the top-level window and not to the widget clicked, because a refill may
    // delete that widget while the notice is still open.
    auto* box = new QMessageBox(QMessageBox::Warning, QCoreApplication::translate("DisChanBuff", "Unsafe URL"),
        QCoreApplication::translate("DisChanBuff",
            "This link was not opened: links of the kind \"%1\" are not "
            "opened from messages.")
            .arg(scheme),
        QMessageBox::Ok, parent ? parent->window() : nullptr);
    // open() returns at once and leaves nobody to delete the box afterwards, so it deletes itself
    // when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("unsafeUrlNotice"));
    box->open();
}

// ---------------------------------------------------------------- frame

DisMsgContentHighlightFrame::DisMsgContentHighlightFrame(QWidget* parent) : QWidget(parent)
{
    // Qt does not fill the background, so the message under the frame stays visible.
    setAttribute(Qt::WA_NoSystemBackground);
    // The frame covers the whole message; without this it would take the clicks meant for the
    // text, links and pictures below.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void DisMsgContentHighlightFrame::setColor(const QColor& color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void DisMsgContentHighlightFrame::paintEvent(QPaintEvent* event)
{
    // A colour not yet set is invalid and draws nothing.
    if (!m_color.isValid() || event->region().isEmpty())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(m_color, 1, Qt::DashLine);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // A pen one pixel wide is centred on its path, so the half-pixel offset puts the line on whole
    // pixels. At a width of 100 the path runs from 0.5 to 99.5, which keeps the right edge inside
    // the widget.
    p.drawRoundedRect(QRectF(0.5, 0.5, width() - 1, height() - 1), 2, 2);
}

// ---------------------------------------------------------------- file rows

DisBuffFileAttchWidget::DisBuffFileAttchWidget(QWidget* parent) : QWidget(parent)
{
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 1, 0, 0);
    m_box = new QFrame(this);
    m_box->setFrameShape(QFrame::Panel);
    QPalette pal = m_box->palette();
    // The colour is set for each group, so the text does not change when the window loses the
    // focus.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        pal.setColor(group, QPalette::ButtonText, FileRowTextColor);
    m_box->setPalette(pal);
    // The labels set no role of their own and take this one from the box, which is how they come
    // to use the colour set above.
    m_box->setForegroundRole(QPalette::ButtonText);
    m_box->setCursor(Qt::PointingHandCursor);
    auto* inner = new QHBoxLayout(m_box);
    inner->setContentsMargins(5, 5, 5, 5);
    // Names come from other people: never read as markup.
    m_name = new QLabel(m_box);
    m_name->setTextFormat(Qt::PlainText);
    m_size = new QLabel(m_box);
    m_size->setTextFormat(Qt::PlainText);
    m_size->setEnabled(false);
    inner->addWidget(m_name);
    inner->addWidget(m_size);
    outer->addWidget(m_box);
    // Takes up the spare width, so the box stays as narrow as its text and the area beside it is
    // not clickable.
    outer->addStretch(1);
    // The labels pass a press on to their parent, so the filter on the box sees clicks on the name
    // and the size as well.
    m_box->installEventFilter(this);
}

// For a picture that is shown as a row instead of inline: the second label gives its size in
// pixels where a file has its size in bytes.
void DisBuffFileAttchWidget::setContentAsImage(const QString& name, const QUrl& url, const QSize& size)
{
    m_url = url;
    m_name->setText(name);
    m_size->setText(QString::number(size.width()) + QLatin1Char('x') + QString::number(size.height()));
}

void DisBuffFileAttchWidget::setContentAsFile(const QString& name, const QUrl& url, qint64 size)
{
    m_url = url;
    m_name->setText(name);
    m_size->setText(sizeString(size));
}

QString DisBuffFileAttchWidget::nameText() const
{
    return m_name->text();
}
QString DisBuffFileAttchWidget::sizeText() const
{
    return m_size->text();
}

QString DisBuffFileAttchWidget::sizeString(qint64 bytes)
{
    // Whole units, cut and not rounded: 1023 gives "1023 bytes", 1535 gives "1 kb" and 1048575
    // gives "1023 kb". Each limit is the first value of the next unit, so a count of 0 appears in
    // bytes only.
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" bytes");
    if (bytes < 1048576)
        return QString::number(bytes >> 10) + QStringLiteral(" kb");
    if (bytes < 1073741824)
        return QString::number(bytes >> 20) + QStringLiteral(" mb");
    return QString::number(bytes >> 30) + QStringLiteral(" gb");
}

bool DisBuffFileAttchWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_box || event->type() != QEvent::MouseButtonPress)
        return QWidget::eventFilter(watched, event);
    auto* me = static_cast<QMouseEvent*>(event);
    if (me->button() == Qt::LeftButton) {
        DisBuffMsgWidgetsImpl::openUrlOrWarn(m_url, this);
        // The press ends here, so opening a file does not also send a LeftPress action for the
        // message.
        return true;
    }
    if (me->button() == Qt::RightButton)
        MoxMiscContextMenus::execUrlContextMenu(m_url, me->globalPos());
    // Left unhandled so the press reaches the message.
    me->ignore();
    return false;
}

// ---------------------------------------------------------------- content widget

// The line under a copy whose send did not go through, or is being checked:
// a failure in red, readable on the log's background in every theme. Painted
// here from the palette's base and text, which it never changes, so a
// style or a theme change cannot feed back into it. Like the text above
// it, it is as tall as its words wrapped at its width, which the log's rows
// are measured by.
class DisSendStateLine : public QWidget {
public:
    explicit DisSendStateLine(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("sendState"));
        // The layout must not stretch the line: its height follows from its words and is set by
        // fitHeight.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        fitHeight();
    }

    void setState(const QString& text, bool failed)
    {
        // The countdown calls this every second; an unchanged text costs neither a measuring nor a
        // repaint.
        if (text == m_text && failed == m_failed)
            return;
        m_text = text;
        m_failed = failed;
        // What a screen reader says of it, too.
        setAccessibleName(text);
        fitHeight();
        update();
    }

    // While `tick` says the line still counts down a wait, it is asked again
    // every second; it updates the line.
    void countDown(std::function<bool()> tick)
    {
        // Made when first needed and kept for later countdowns. As a child of the line it dies
        // with it, so no tick can come after the line is gone.
        if (!m_countdown) {
            m_countdown = new QTimer(this);
            m_countdown->setObjectName(QStringLiteral("sendStateCountdown"));
            m_countdown->setInterval(1000);
            connect(m_countdown, &QTimer::timeout, this, [this] {
                // The tick does the refreshing itself; its answer only decides whether the timer
                // goes on.
                if (!m_tick || !m_tick())
                    m_countdown->stop();
            });
        }
        // Replaces the tick of an earlier state. An empty function is the way to end a countdown,
        // as fillText does when a line goes from waiting to another state.
        m_tick = std::move(tick);
        if (m_tick)
            m_countdown->start();
        else
            m_countdown->stop();
    }

    QSize sizeHint() const override { return QSize(qMax(fontMetrics().horizontalAdvance(m_text), 1), height()); }
    // A width of 0 lets the line be squeezed and wrap; a long reason would otherwise force the log
    // to be wider.
    QSize minimumSizeHint() const override { return QSize(0, height()); }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        // fitHeight changes the height and so causes another resize. Reacting to the width alone
        // ends that round.
        if (event->size().width() != event->oldSize().width())
            fitHeight();
    }
    void changeEvent(QEvent* event) override
    {
        QWidget::changeEvent(event);
        if (event->type() == QEvent::FontChange)
            fitHeight();
    }
    void paintEvent(QPaintEvent*) override
    {
        const QPalette& pal = palette();
        const QColor background = pal.color(QPalette::Base);
        const QColor text = pal.color(QPalette::Text);
        // The colours are read from the palette on each paint and none is stored, so a new theme
        // takes effect with the next repaint.
        const QColor wanted = m_failed ? QColor(0xe5, 0x48, 0x4d) : pal.color(QPalette::Disabled, QPalette::Text);
        QPainter p(this);
        p.setPen(MoxColor::withContrast(wanted, background, text, 4.5));
        // Drawn with the same flags that fitHeight measures with. If the two differed, the words
        // could wrap into more lines than there is room for.
        p.drawText(rect(), Flags, m_text);
    }

private:
    // Before its first layout it has no width: one line until then.
    void fitHeight()
    {
        const int width = this->width() > 0 ? this->width() : qMax(fontMetrics().horizontalAdvance(m_text), 1);
        // The rectangle is made far taller than any such text, so that the width alone decides the
        // wrapping. An empty text still gets the height of one line.
        const int h = qMax(fontMetrics().boundingRect(QRect(0, 0, width, 1 << 20), Flags, m_text).height(),
            fontMetrics().height());
        // Setting the same fixed height again is skipped, which spares the parent a needless
        // layout pass.
        if (h != minimumHeight() || h != maximumHeight())
            setFixedHeight(h);
    }

    static constexpr int Flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
    QString m_text;
    bool m_failed = false;
    QTimer* m_countdown = nullptr;
    std::function<bool()> m_tick;
};

class DisBuffMsgContentWidgetPriv {
public:
    DisBuffMsgContentWidgetPriv(DisBuffMsgContentWidget* q, DisBuffWidgetsManager* pool) : q(q), pool(pool) {}

    void sendAction(int type, const QPoint& pos)
    {
        // The manager may have been destroyed while this widget is still in use; the action is
        // then dropped.
        if (pool)
            emit pool->messageAction(q, DisBuffMsgAction{type, pos});
    }

    // Deleting a widget also takes it out of the main layout, so the lists are all that is left to
    // empty.
    void deleteImagesAndRows()
    {
        for (auto& pair : images)
            delete pair.second;
        images.clear();
        qDeleteAll(fileRows);
        fileRows.clear();
    }

    void deleteReactions()
    {
        // The layout does not own the widgets placed in it: deleting it alone would leave the
        // chips behind as children of the message.
        for (auto& pair : reactions)
            delete pair.second;
        reactions.clear();
        delete reactionsLayout;
        // Null tells fillReactions to build a layout again with the first reaction it finds.
        reactionsLayout = nullptr;
    }

    void fillText(FlakeId channelId);
    void fillImageEmbeds();
    void fillRichEmbed();
    void fillImageAttachments();
    void fillFileAttachments();
    void fillReactions();
    void addInlineImage(const QString& url, const QString& thumbnail, int width, int height);
    void addImageRow(const QString& url, int width, int height);

    DisBuffMsgContentWidget* q;
    QPointer<DisBuffWidgetsManager> pool;
    QVBoxLayout* mainLayout = nullptr;
    DisTextView* textView = nullptr;
    QHBoxLayout* reactionsLayout = nullptr;
    // Kept from one message to the next and filled again when both have an embed, unlike the
    // images and rows, which are rebuilt on each fill.
    DisRichEmbed* richEmbed = nullptr;
    DisMsgContentHighlightFrame* frame = nullptr;
    DisBuffItem item;
    DisBuffHighlightType highlight = NoHighlight;
    // Each chip is kept with its emoji id, because emojiReactionClicked starts from the chip and
    // has to find the id.
    QVector<std::pair<FlakeId, DisEmojiReaction*>> reactions;
    QVector<DisBuffFileAttchWidget*> fileRows;
    // The URL here is the one fetched, which may be a resized thumbnail. The link that a click
    // opens is in the display's "original_url" property.
    QVector<std::pair<QUrl, MoxWebImageDisplay*>> images;
    DisSendStateLine* sendState = nullptr;
};

void DisBuffMsgContentWidgetPriv::fillText(FlakeId channelId)
{
    QString text;
    auto mode = DisText::ContentMode::Normal;
    bool pending = false;
    QString stateText;
    bool failed = false;
    bool countdown = false;
    if (item.kind == DisBuffItem::Stored) {
        MoxStmt& st = pool->statements().message;
        st.bind(1, item.id);
        // A message without a row leaves the text empty and the mode Normal, which hides the text
        // view below.
        if (st.step()) {
            const int type = st.colInt(1);
            text = systemLine(type, st.colString(0));
            // The order of the tests decides when several hold: a deleted message shows as deleted
            // even if it was edited, and an edited system message shows as edited.
            if (st.colInt64(3) != 0)
                mode = DisText::ContentMode::Deleted;
            else if (st.colInt64(2) != 0)
                mode = DisText::ContentMode::Edited;
            else if (isSystemType(type))
                mode = DisText::ContentMode::Action;
        }
        st.reset();
    } else if (item.kind == DisBuffItem::Pending) {
        const auto& map = g_disClient->pendingMessages();
        const auto it = map.constFind(item.id);
        // A copy can leave the map before the log drops its item; it is then filled as an empty
        // text.
        if (it != map.constEnd()) {
            text = it->content;
            pending = true;
            stateText = sendStateText(*it);
            failed = it->state == DisPendingMsg::Failed;
            countdown = countsDown(*it);
        }
    }
    const FlakeId guild = channelId.isNull() ? FlakeId() : DisCache::guildIdOfChannel(channelId);
    textView->setFromParams(text, guild, mode);
    textView->setDisplayAsPending(pending);
    // An empty text is hidden in Normal mode only. In the other modes the view stays, so a deleted
    // message without words can still be seen as deleted.
    textView->setVisible(mode != DisText::ContentMode::Normal || !text.isEmpty());
    if (stateText.isEmpty()) {
        // Deleting the line also ends its countdown, as the timer is its child.
        delete sendState;
        sendState = nullptr;
        return;
    }
    if (!sendState) {
        sendState = new DisSendStateLine(q);
        // Inserted right after the text view and not appended: on a refill the layout may still
        // hold parts of the earlier one, such as the rich embed, and the line belongs above them.
        mainLayout->insertWidget(mainLayout->indexOf(textView) + 1, sendState);
    }
    sendState->setState(stateText, failed);
    std::function<bool()> tick;
    if (countdown) {
        // The line is held by plain pointer, since the timer that calls this is its child and
        // cannot outlive it. The id is copied, as the widget may be given another item; the copy
        // itself is looked up afresh on each tick, because it may have left the map.
        tick = [line = sendState, nonce = item.id] {
            if (!g_disClient)
                return false;
            const auto& map = g_disClient->pendingMessages();
            const auto it = map.constFind(nonce);
            if (it == map.constEnd())
                return false;
            line->setState(sendStateText(*it), it->state == DisPendingMsg::Failed);
            return countsDown(*it);
        };
    }
    // Called without a countdown too: the line may be reused, and the timer of its earlier state
    // has to stop.
    sendState->countDown(std::move(tick));
}

void DisBuffMsgContentWidgetPriv::fillImageEmbeds()
{
    // With pictures turned off, embedded images are left out altogether, whereas attached ones
    // still appear as rows to click.
    if (!g_preferences || !g_preferences->show_images_in_chat)
        return;
    MoxStmt& st = pool->statements().imageEmbeds;
    st.bind(1, item.id);
    struct Row {
        QString url, thumbnail;
        int w, h;
    };
    QVector<Row> rows;
    // Rows are gathered first and widgets built afterwards, so the shared statement is already
    // reset while the displays are being made.
    stepShownRows(st, item.id, "image embeds", [&rows](MoxStmt& row) {
        rows.append({row.colString(0), row.colString(1), row.colInt(2), row.colInt(3)});
    });
    for (const Row& r : rows)
        addInlineImage(r.url, r.thumbnail, r.w, r.h);
}

void DisBuffMsgContentWidgetPriv::fillRichEmbed()
{
    MoxStmt& st = pool->statements().richEmbed;
    st.bind(1, item.id);
    // One step only: a single embed is shown per message, the first row the table gives.
    const bool found = st.step();
    const QByteArray json = found ? st.colTextByteArray(0) : QByteArray();
    st.reset();
    if (!found) {
        // The embed may be left from the message shown before, and this one has none.
        delete richEmbed;
        richEmbed = nullptr;
        return;
    }
    // Text that is not valid JSON gives an empty object, so the preference test and setContent
    // need no case for it.
    const QJsonObject object = QJsonDocument::fromJson(json).object();
    if (!DisRichEmbed::contentShouldBeDisplayedAccordingToPrefs(object)) {
        delete richEmbed;
        richEmbed = nullptr;
        return;
    }
    if (!richEmbed) {
        richEmbed = new DisRichEmbed(q);
        mainLayout->addWidget(richEmbed);
    }
    richEmbed->setContent(object);
}

void DisBuffMsgContentWidgetPriv::fillImageAttachments()
{
    MoxStmt& st = pool->statements().imageAttachments;
    st.bind(1, item.id);
    struct Row {
        QString url, thumbnail;
        int w, h;
    };
    QVector<Row> rows;
    stepShownRows(st, item.id, "image attachments", [&rows](MoxStmt& row) {
        rows.append({row.colString(0), row.colString(1), row.colInt(2), row.colInt(3)});
    });
    // Missing preferences count as pictures turned off, so nothing is fetched without a setting
    // that allows it.
    const bool inlineImages = g_preferences && g_preferences->show_images_in_chat;
    for (const Row& r : rows) {
        if (inlineImages)
            addInlineImage(r.url, r.thumbnail, r.w, r.h);
        else
            addImageRow(r.url, r.w, r.h);
    }
}

void DisBuffMsgContentWidgetPriv::fillFileAttachments()
{
    MoxStmt& st = pool->statements().fileAttachments;
    st.bind(1, item.id);
    // A file row needs nothing more from the database, so it is built while the rows are being
    // stepped.
    stepShownRows(st, item.id, "file attachments", [this](MoxStmt& stored) {
        auto* row = new DisBuffFileAttchWidget(q);
        row->setContentAsFile(stored.colString(0), QUrl(stored.colString(1)), stored.colInt64(2));
        mainLayout->addWidget(row);
        fileRows.append(row);
    });
}

void DisBuffMsgContentWidgetPriv::fillReactions()
{
    // The chips are rebuilt on each fill and not updated. This also runs when the new message has
    // no reactions, which removes those of the message before.
    deleteReactions();
    struct Row {
        int count;
        FlakeId emojiId;
        QString name;
    };
    QVector<Row> rows;
    MoxStmt& counts = pool->statements().reactionCounts;
    counts.bind(1, item.id);
    stepShownRows(counts, item.id, "reactions", [&rows](MoxStmt& row) {
        rows.append({row.colInt(0), row.colFlake(1), row.colString(2)});
    });
    const FlakeId ownUser = g_disManager ? g_disManager->activeUserId() : FlakeId();
    for (const Row& r : rows) {
        // Made with the first reaction, so a message without any does not get the empty margins of
        // this layout.
        if (!reactionsLayout) {
            reactionsLayout = new QHBoxLayout;
            reactionsLayout->setAlignment(Qt::AlignLeft);
            reactionsLayout->setContentsMargins(0, 3, 0, 2);
            reactionsLayout->setSpacing(4);
            mainLayout->addLayout(reactionsLayout);
        }
        auto* chip = new DisEmojiReaction(q);
        // The number comes from the table of counts and the users below from another one, so the
        // two need not agree.
        chip->setCount(r.count);
        if (r.emojiId.isNull())
            chip->setEmojiText(r.name);
        else
            chip->setDisEmoji(r.emojiId, r.name);
        // A Unicode reaction's id is the null id, stored as -1: bound as it is stored.
        QVector<FlakeId> users;
        // A second statement runs for each chip. The counts have been read to the end by now, and
        // this one is reset within the loop before the next chip binds it.
        MoxStmt& st = pool->statements().reactionUsers;
        st.bind(1, item.id);
        st.bind(2, r.emojiId);
        st.bind(3, r.name);
        while (st.step())
            users.append(st.colFlake(0));
        st.reset();
        chip->setUsers(users);
        chip->setOwnUserId(ownUser);
        reactionsLayout->addWidget(chip);
        QObject::connect(chip, &DisEmojiReaction::leftClicked, q, &DisBuffMsgContentWidget::emojiReactionClicked);
        // Read back when the chip is clicked: a Unicode emoji has no id of its own, so the request
        // needs the name.
        chip->setProperty("used_name", r.name);
        reactions.append({r.emojiId, chip});
    }
}

void DisBuffMsgContentWidgetPriv::addInlineImage(const QString& url, const QString& thumbnail, int width, int height)
{
    const QUrl imageUrl = DisBuffMsgWidgetsImpl::sizedThumbnailUrl(thumbnail, width, height);
    // Pictures on other hosts are not fetched unasked: the reader clicks the row.
    if (!DisClientImpl::isServiceImageUrl(imageUrl)) {
        addImageRow(url, width, height);
        return;
    }
    auto* display = new MoxWebImageDisplay(q);
    // Listed so that deleteImagesAndRows can delete it with the next fill.
    images.append({imageUrl, display});
    display->setParams(imageUrl, QSize(width, height), MaxInlineImage);
    display->setCursor(Qt::PointingHandCursor);
    // The display's clicks and menu requests are handled by the message's eventFilter.
    display->installEventFilter(q);
    // A click opens the full picture; the URL the display loads may be a smaller copy of it.
    display->setProperty("original_url", url);
    mainLayout->addWidget(display, 0, Qt::AlignLeft);
}

void DisBuffMsgContentWidgetPriv::addImageRow(const QString& url, int width, int height)
{
    const QUrl link(url);
    auto* row = new DisBuffFileAttchWidget(q);
    // The file name is taken in its encoded form and decoded once, so "a%20b.png" is shown as "a
    // b.png".
    row->setContentAsImage(QUrl::fromPercentEncoding(link.fileName(QUrl::FullyEncoded).toUtf8()), link,
        QSize(width, height));
    mainLayout->addWidget(row);
    fileRows.append(row);
}

// Builds the text view alone, which stays for the widget's whole life. The other parts are made by
// the fill steps when a message has them, so a pooled widget starts out light.
DisBuffMsgContentWidget::DisBuffMsgContentWidget(DisBuffWidgetsManager* pool, QWidget* parent)
    : QWidget(parent), d(new DisBuffMsgContentWidgetPriv(this, pool))
{
    d->mainLayout = new QVBoxLayout(this);
    d->mainLayout->setContentsMargins(0, 0, 0, 0);
    d->mainLayout->setSpacing(0);
    d->textView = new DisTextView(this);
    d->mainLayout->addWidget(d->textView);
    connect(d->textView, &DisTextView::textSelectionModified, this,
        [this] { d->sendAction(DisBuffMsgAction::TextSelected, QPoint(0, 0)); });
}

DisBuffMsgContentWidget::~DisBuffMsgContentWidget() = default;

void DisBuffMsgContentWidget::setContents(FlakeId channelId, const DisBuffItem& item)
{
    // The statements belong to the manager; once it is gone there is nothing to read with, and the
    // widget keeps what it shows.
    if (!d->pool)
        return;
    // Set before the fill steps, as each of them takes the message id from here.
    d->item = item;
    // Images and rows are appended by their fills, so the old ones must go first. The send state
    // line, the embed and the reactions are replaced or removed by their own steps.
    d->deleteImagesAndRows();
    d->fillText(channelId);
    d->fillImageEmbeds();
    d->fillRichEmbed();
    d->fillImageAttachments();
    d->fillFileAttachments();
    d->fillReactions();
    // On screen, a layout counts a new part only once it is shown, which
    // Qt leaves to a later turn: the height measured now must be the one
    // shown, or the message read moves when the part appears.
    if (isVisible()) {
        for (QWidget* part : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            // The attribute is set once a widget has been shown or hidden on request. Testing it
            // leaves a text view that fillText has hidden as it is.
            if (!part->testAttribute(Qt::WA_WState_ExplicitShowHide))
                part->show();
        }
    }
    // Parts made since the frame was raised lie above it and would cover its border.
    if (d->frame)
        d->frame->raise();
}

DisBuffItem DisBuffMsgContentWidget::buffItem() const
{
    return d->item;
}
DisBuffHighlightType DisBuffMsgContentWidget::highlight() const
{
    return d->highlight;
}

void DisBuffMsgContentWidget::setHighlight(DisBuffHighlightType type)
{
    if (type == d->highlight)
        return;
    d->highlight = type;
    if (type == NoHighlight) {
        // Deleted and not hidden, so that only highlighted messages carry a frame.
        delete d->frame;
        d->frame = nullptr;
        return;
    }
    // Editing has a colour of its own; any other highlight gets the colour of a selection.
    const QColor color = type == Editing ? EditingFrameColor : SelectedFrameColor;
    if (d->frame) {
        d->frame->setColor(color);
        return;
    }
    d->frame = new DisMsgContentHighlightFrame(this);
    // The frame is in no layout, so it is sized by hand here and again in resizeEvent.
    d->frame->setGeometry(rect());
    d->frame->setColor(color);
    d->frame->raise();
    // A child made after its parent was shown stays hidden until it is shown itself.
    d->frame->show();
}

bool DisBuffMsgContentWidget::textSelectionEnabled() const
{
    return d->textView->textSelectionEnabled();
}
void DisBuffMsgContentWidget::setTextSelectionEnabled(bool enabled)
{
    d->textView->setTextSelectionEnabled(enabled);
}
QString DisBuffMsgContentWidget::selectedPlainText() const
{
    return d->textView->selectedPlainText();
}
void DisBuffMsgContentWidget::clearTextSelection()
{
    d->textView->clearTextSelection();
    d->textView->update();
}

void DisBuffMsgContentWidget::clearResourcesOnly()
{
    // Empties the widget for parking: all parts but the text view are deleted, which also ends a
    // running countdown. The highlight is not touched.
    d->deleteImagesAndRows();
    d->deleteReactions();
    delete d->richEmbed;
    d->richEmbed = nullptr;
    delete d->sendState;
    d->sendState = nullptr;
    // After this buffItem() no longer names the old message, so a parked widget cannot be taken
    // for it.
    d->item = DisBuffItem();
    d->textView->clearResourcesOnly();
    // A refill cuts and inserts, and a document never forgets a character
    // format it once held (every link has its own): only clearing lets a
    // parked widget's document shrink back.
    d->textView->document()->clear();
}

DisTextView* DisBuffMsgContentWidget::textView() const
{
    return d->textView;
}
DisRichEmbed* DisBuffMsgContentWidget::richEmbed() const
{
    return d->richEmbed;
}
DisMsgContentHighlightFrame* DisBuffMsgContentWidget::highlightFrame() const
{
    return d->frame;
}

// The chips in the order of the fill. They are deleted by the next setContents or
// clearResourcesOnly, so the pointers must not be kept beyond that; the same holds for the file
// rows and image displays below.
QVector<DisEmojiReaction*> DisBuffMsgContentWidget::reactions() const
{
    QVector<DisEmojiReaction*> out;
    for (const auto& pair : d->reactions)
        out.append(pair.second);
    return out;
}

QVector<DisBuffFileAttchWidget*> DisBuffMsgContentWidget::fileRows() const
{
    return d->fileRows;
}

QVector<MoxWebImageDisplay*> DisBuffMsgContentWidget::imageDisplays() const
{
    QVector<MoxWebImageDisplay*> out;
    for (const auto& pair : d->images)
        out.append(pair.second);
    return out;
}

void DisBuffMsgContentWidget::emojiReactionClicked()
{
    if (d->item.id.isNull())
        return;
    // sender() names the chip only while its signal is being delivered. In a direct call the chip
    // is null, matches no entry below, and nothing happens.
    auto* chip = qobject_cast<DisEmojiReaction*>(sender());
    FlakeId emojiId;
    // A separate flag is needed because a null emoji id is a valid result: it stands for a Unicode
    // emoji.
    bool found = false;
    for (const auto& pair : d->reactions) {
        if (pair.second == chip) {
            emojiId = pair.first;
            found = true;
            break;
        }
    }
    if (!found || !g_disClient)
        return;
    const FlakeId ownUser = g_disClient->hack_getDefaultUserId();
    if (ownUser.isNull())
        return;
    // The item carries no channel, so it is looked up from the message; a message that cannot be
    // found gets no request.
    const DisUtils::ChannelLocation where = DisUtils::findChannelOfMessage(d->item.id);
    if (where.kind == DisUtils::ChannelNotFound)
        return;
    const QString name = chip->property("used_name").toString();
    // No local change: the refill after the stored reaction change shows it.
    if (chip->hasOwnReaction())
        g_disClient->deleteDiscordEmojiReactionAsUser(where.channel, d->item.id, ownUser, emojiId, name);
    else
        g_disClient->addDiscordEmojiReactionAsUser(where.channel, d->item.id, ownUser, emojiId, name);
}

bool DisBuffMsgContentWidget::eventFilter(QObject* watched, QEvent* event)
{
    // Anything other than an image display goes to the base class.
    auto* display = qobject_cast<MoxWebImageDisplay*>(watched);
    if (!display)
        return QWidget::eventFilter(watched, event);
    const QUrl url(display->property("original_url").toString());
    if (event->type() == QEvent::ContextMenu) {
        MoxMiscContextMenus::execUrlContextMenu(url, static_cast<QContextMenuEvent*>(event)->globalPos());
        // Handled here, so the request does not go on to contextMenuEvent and open the message's
        // menu as well.
        return true;
    }
    if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        DisBuffMsgWidgetsImpl::openUrlOrWarn(url, this);
        // As with file rows, the press ends here and sends no LeftPress action.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void DisBuffMsgContentWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        d->sendAction(DisBuffMsgAction::LeftPress, event->globalPos());
    // The base class ignores the press, which lets it go on to the parent widget after the action
    // has been sent.
    QWidget::mousePressEvent(event);
}

void DisBuffMsgContentWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt reports the second press of a quick pair as a double click and not as a press. Sent as
    // LeftPress too, it makes fast clicking count each time.
    if (event->button() == Qt::LeftButton)
        d->sendAction(DisBuffMsgAction::LeftPress, event->globalPos());
    QWidget::mouseDoubleClickEvent(event);
}

void DisBuffMsgContentWidget::contextMenuEvent(QContextMenuEvent* event)
{
    d->sendAction(DisBuffMsgAction::ContextMenu, event->globalPos());
}

void DisBuffMsgContentWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The frame is outside the layout and would otherwise keep its old size.
    if (d->frame)
        d->frame->setGeometry(rect());
}

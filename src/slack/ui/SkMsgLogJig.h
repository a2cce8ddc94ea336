#pragma once

// The entries of the Slack message log: messages, the group lines heading
// each run of one author's messages, the end spacer and floating avatars.
// Each has a rectangle in viewport coordinates and paints itself. Data many
// entries share (an author's observer and user line, the date text of one
// minute, the label of one thread) lives in weak maps and dies with its last
// entry. GUI thread only.

#include "core/gui/SharedImage.h"
#include "core/SharedImage.h"
#include "slack/model/SkObs.h"
#include "slack/ui/SkMsgAdj.h"
#include "slack/ui/SkMsgView.h"
#include "slack/ui/SkPlainString.h"
#include "slack/ui/SkUserLine.h"

#include "toolkit/MoxOverlayWindow.h"

#include <QtCore/QEnableSharedFromThis>
#include <QtCore/QPointer>
#include <QtCore/QSharedData>
#include <QtCore/QSharedPointer>
#include <QtGui/QTextLayout>

#include <array>
#include <memory>
#include <vector>

class QPainter;
class SkMsgLog;

namespace SkMsgLogImpl {

namespace MiniEvent {
// Positions in entry coordinates.
struct MouseUpdateEvent {
    quint32 type = 0;
    QPoint pos;
};
struct MouseLeaveEvent {
    quint32 type = 1;
};
// A cancelled press is released with every field but the type 0.
struct MouseButtonEvent {
    quint32 type = 2;
    QPoint pos;
    QPoint globalPos;
    Qt::MouseButton button = Qt::NoButton;
    Qt::KeyboardModifiers modifiers;
};
} // namespace MiniEvent

class Jig : public QEnableSharedFromThis<Jig> {
public:
    enum Kind : quint16 { KindMsg = 0, KindGroupLine = 1, KindEndSpacer = 2, KindFloatingAvatar = 3 };

    Jig(Kind kind, SkMsgLog* owner) : kind(kind), z(kind == KindFloatingAvatar ? 1 : 0), owner(owner) {}
    Jig(const Jig&) = delete;
    Jig& operator=(const Jig&) = delete;
    virtual ~Jig() = default;

    virtual void miniMouseUpdateEvent(const MiniEvent::MouseUpdateEvent&) {}
    virtual void miniMouseLeaveEvent(const MiniEvent::MouseLeaveEvent&) {}
    virtual bool miniMousePressEvent(const MiniEvent::MouseButtonEvent&) { return false; }
    virtual void miniMouseReleaseEvent(const MiniEvent::MouseButtonEvent&) {}
    virtual void paint(QPainter&, const QRect&) {}

    quint16 kind;
    qint16 z;
    QRect rect; // viewport coordinates; null until placed
    SkMsgLog* owner;
};

struct AuthorData {
    struct Obs : Sk::Obs::User {
        AuthorData* data = nullptr;
    };
    struct Line : Sk::UserLine {
        AuthorData* data = nullptr;
    };
    AuthorData()
    {
        obs.data = this;
        line.data = this;
    }
    SkMsgLog* owner = nullptr;
    SkId author;
    Obs obs;
    Line line;
};

struct DateData {
    QTextLayout layout;
    int textWidth = 0;
};

struct ThreadKey {
    SkId chan;
    SkTs thread;
    bool operator==(const ThreadKey& o) const { return chan == o.chan && thread == o.thread; }
};

struct ThreadData {
    struct Root : Sk::PlainString {
        ThreadData* data = nullptr;
    };
    ThreadData() { rootText.data = this; }
    SkMsgLog* owner = nullptr;
    ThreadKey key;
    Root rootText;
    QTextLayout layout;
    int textWidth = 0;
};

template <typename K, typename V>
using WeakMap = Util::SharedPointerWeakMap<Util::WeakMapAssocListTraits<K, V, std::vector>>;

struct RefcDataMaps {
    QSharedPointer<WeakMap<SkId, AuthorData>> authors = WeakMap<SkId, AuthorData>::create();
    QSharedPointer<WeakMap<qint64, DateData>> dates = WeakMap<qint64, DateData>::create();
    QSharedPointer<WeakMap<ThreadKey, ThreadData>> threads = WeakMap<ThreadKey, ThreadData>::create();
};

struct IconTextLineData : QSharedData {
    int textWidth = 0;
    QTextLayout layout;
    SharedImage icon;
};

// The words under a copy that was not sent, wrapped at the width of the
// log's messages; laid out again when the width, the font or the words
// change.
struct NotSentLineData : QSharedData {
    QTextLayout layout;
    int width = -1; // what it is wrapped at
    int height = 0;
};

class Msg;

// The tooltip of a hovered reaction: who reacted.
struct MsgEmojiRxnTip {
    struct Text : Sk::PlainString {
        MsgEmojiRxnTip* tip = nullptr;
    };
    MsgEmojiRxnTip();
    ~MsgEmojiRxnTip();
    void show();

    Msg* msg = nullptr;
    Sk::EmojiRxn rxn;
    Text text;
    QPointer<MoxOverlayWindow> window;
    QPoint anchor; // entry coordinates
};

class Msg : public Jig {
public:
    // NotSent: a copy whose send failed; MaybePosted: one whose answer was
    // lost after its request went out, so the service may hold it.
    enum Flags : quint8 { Ephemeral = 1, Pinned = 2, NotSent = 4, MaybePosted = 8 };
    // The line above the text; a copy's not-sent line goes below it.
    static constexpr quint8 IconLineFlags = Ephemeral | Pinned;
    struct View : Sk::MsgView {
        Msg* msg = nullptr;
    };

    explicit Msg(SkMsgLog* owner);
    ~Msg() override;
    void runLayout();
    void paint(QPainter& p, const QRect& clip) override;
    void paintNotSentLine(QPainter& p, const QRect& r);
    void miniMouseUpdateEvent(const MiniEvent::MouseUpdateEvent& e) override;
    void miniMouseLeaveEvent(const MiniEvent::MouseLeaveEvent& e) override;
    bool miniMousePressEvent(const MiniEvent::MouseButtonEvent& e) override;
    void miniMouseReleaseEvent(const MiniEvent::MouseButtonEvent& e) override;

    void clearMsgHighlight();
    // After the contents were reloaded: a showing tooltip is made again.
    void bumpTip();
    void clearTip();
    const Sk::EmojiRxn* findRxnInMsgViewByRawName(const QString& name) const;
    void setTipToEmojiRxn(const QPoint& point, const Sk::EmojiRxn& rxn);
    // The showing tooltip's text; empty without one.
    QString tipText();
    // Sets the view's highlight and repaints what changed.
    void applyHighlight(const Sk::MsgViewHit::Highlight& h);

    MsgKey key = 0;
    SkTs threadTs;
    SkId author;
    QString text;
    QSharedPointer<ThreadData> threadData;
    View view;
    std::unique_ptr<MsgEmojiRxnTip> tip;
    quint8 flags = 0;
    int notSentHeight = 0; // of the not-sent line, as last laid out
    QString notSentReason; // why the service refused the copy, in its words
    QExplicitlySharedDataPointer<NotSentLineData> notSentLine;
};

class GroupLine : public Jig {
public:
    explicit GroupLine(SkMsgLog* owner) : Jig(KindGroupLine, owner) {}
    void paint(QPainter& p, const QRect& clip) override;
    void miniMouseUpdateEvent(const MiniEvent::MouseUpdateEvent& e) override;
    void miniMouseLeaveEvent(const MiniEvent::MouseLeaveEvent& e) override;
    bool miniMousePressEvent(const MiniEvent::MouseButtonEvent& e) override;

    SkId author;
    unsigned seconds = 0;
    QSharedPointer<AuthorData> authorData;
    QSharedPointer<DateData> dateData;
    quint8 flags = 0; // bit 0 dirty
};

class EndSpacer : public Jig {
public:
    explicit EndSpacer(SkMsgLog* owner) : Jig(KindEndSpacer, owner) {}
};

class FloatingAvatar : public Jig {
public:
    explicit FloatingAvatar(SkMsgLog* owner) : Jig(KindFloatingAvatar, owner) {}
    void paint(QPainter& p, const QRect& clip) override;
    void miniMouseUpdateEvent(const MiniEvent::MouseUpdateEvent& e) override;
    void miniMouseLeaveEvent(const MiniEvent::MouseLeaveEvent& e) override;
    bool miniMousePressEvent(const MiniEvent::MouseButtonEvent& e) override;

    SkId author;
    unsigned seconds = 0;
    QSharedPointer<AuthorData> authorData;
};

// Icon line, view, thread icon, thread text; relative to the entry.
std::array<QRect, 4> makeMsgSubRects(const Msg* m);
// The not-sent line, right below the view; null without one.
QRect makeNotSentRect(const Msg* m);
// Author line, date.
std::array<QRect, 2> makeGroupLineRects(const GroupLine* g);

void setMsgContents(SkMsgLog* log, Msg* m, MsgKey key, SkId author);
void setGroupLineContents(SkMsgLog* log, GroupLine* g, SkId author, unsigned seconds);

QSharedPointer<AuthorData> getAuthorData(SkMsgLog* log, SkId author);
QSharedPointer<DateData> getDateData(SkMsgLog* log, unsigned seconds);
QSharedPointer<DateData> getDateData(SkMsgLog* log, SkTs ts);
QSharedPointer<ThreadData> getThreadData(SkMsgLog* log, SkId chan, SkTs thread);
void updateAuthorProps(const SkMsgLog* log, AuthorData* data, Sk::Obs::User::Props props, bool withAvatar);
void updateThreadDataText(ThreadData* data);
void updateThreadDataTextLayout(ThreadData* data);

QExplicitlySharedDataPointer<IconTextLineData> getEphemLinePtr(SkMsgLog* log);
QExplicitlySharedDataPointer<IconTextLineData> getPinnedLinePtr(SkMsgLog* log);
// The line of a copy that was not sent, without an icon, wrapped at
// `width`: why, when the service said, and what the pending menu offers now
// (nothing while the workspace is not connected).
QExplicitlySharedDataPointer<NotSentLineData> getNotSentLinePtr(Msg* m, int width);
// Why the service refused a copy, in the reader's words: the codes it gives
// for the common refusals are put in words, anything else is kept as said
// (without a trailing full stop).
QString notSentReasonText(const QString& serviceSaid);
// The error colour that line is drawn in: legible on the log's background.
QColor notSentColor(const QPalette& palette);
// Draws from the leading edge of `r` and moves that edge past the label.
void paintIconTextLine(QPainter& p, QRect& r, const QExplicitlySharedDataPointer<IconTextLineData>& line,
    const QRect& clip);

int runSingleLineTextLayout(QTextLayout& layout, const QString& text);
int runSingleLineTextLayoutLimitedWidth(QTextLayout& layout, const QString& text, int width);

QColor getSeparatorColor(const QPalette& palette);
qint64 tsToMinsSinceEpoch(SkTs ts);
QDateTime minsToDateTime(long long mins);

int threadLineTextAvailWidth(const SkMsgLog* log);

} // namespace SkMsgLogImpl

#pragma once

// The message log of one Slack conversation (a channel, or one thread of
// it): a stack of entries painted in a viewport.
//
// Least form: the owner stacks entries itself (placeEntries); the history
// walk, scrolling and mouse interaction come with the log's layout pass.

#include "slack/model/SkHistObs.h"
#include "slack/model/SkRelay.h"
#include "slack/ui/SkMsgLogJig.h"

#include <QtCore/QBasicTimer>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

class DuzDragDial;
class DuzLockButton;
class SkMsgLog;

namespace SkMsgLogImpl {

// The viewport the entries are painted in.
class Scroll : public QWidget {
public:
    explicit Scroll(SkMsgLog* log);

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void enterEvent(QEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    SkMsgLog* m_log;
};

struct Priv {
    struct WorldDb : Sk::Relay::WorldDb {
        SkMsgLog* log = nullptr;
    };
    struct WorldCue : Sk::Relay::WorldCue {
        SkMsgLog* log = nullptr;
    };
    struct WorldObs : Sk::Obs::World {
        SkMsgLog* log = nullptr;
    };
    struct HistObs : Sk::HistObs {
        SkMsgLog* log = nullptr;
    };

    enum Flags : quint8 { SelBorderQuickEditFlag = 1, InlineAvatars = 2, FloatingAvatars = 4 };

    SkWorld world = 0;
    SkId chan;
    SkTs thread;
    WorldDb dbFeed;
    WorldObs worldObs;
    HistObs histObs;
    WorldCue cueFeed;
    SkCacheRef cache;
    SkMsgAdj::MsgAdjCache adj;
    QVector<QSharedPointer<Jig>> entries;
    QVector<QSharedPointer<Jig>> entriesNext; // the list a pass builds
    // Pixels the user scrolled toward older messages since the last pass.
    static constexpr qint32 ShowNewest = 0x7fffffff;
    qint32 scrollOffset = ShowNewest;
    bool atNewest = false;
    MsgKey rangeLo = 0; // smallest and largest stored key kept
    MsgKey rangeHi = 0;
    RefcDataMaps maps;
    QExplicitlySharedDataPointer<IconTextLineData> ephemLine;
    QExplicitlySharedDataPointer<IconTextLineData> pinnedLine;
    QFont normalFont;
    QFont boldFont;
    Sk::MsgViewStyle msgViewStyle;
    Sk::UserLineStyle userLineStyle;
    SharedImage threadIcon;
    Sk::MsgLogKey selection;
    // Metrics; -1 until the first style update.
    int avatarSize = -1;
    int leftIndent = -1;
    int lineHeight = -1;
    int topPad = -1;
    int sepThickness = -1;
    int gap = -1;
    int userLineHeight = -1;
    int groupLineHeight = -1;
    int bottomMargin = -1;
    quint8 flags = 0;
    QBasicTimer layoutTimer;
    Scroll* viewport = nullptr;
    DuzDragDial* dial = nullptr;
    DuzLockButton* lockButton = nullptr;
    int dialColumnWidth = 0;
    bool joinsShown = true;
    bool fgCandidate = false;
    // Mouse: the entry under the pointer with its entry-local position, the
    // entry that took a press, and the open select or date picker.
    QWeakPointer<Jig> hovered;
    QPoint hoveredPos;
    QWeakPointer<Jig> pressed;
    bool customCursor = false;
    QPointer<QWidget> openPicker;
};

// Rebuilds the entries around the reading position.
void layoutEntries(SkMsgLog* log);
// Reloads the message entry of that stored message, if shown.
void updateMessage(SkMsgLog* log, SkTs ts);
void cueBundle(SkMsgLog* log, const Sk::Cue::Bundle& bundle);

// Mouse dispatch over the entries; positions in viewport coordinates.
void updateWithMousePos(SkMsgLog* log, const QPoint& pos);
bool mousePressAtPos(SkMsgLog* log, const QPoint& pos, const QPoint& globalPos, Qt::MouseButton button,
    Qt::KeyboardModifiers modifiers);
bool mouseReleaseAtPos(SkMsgLog* log, const QPoint& pos, const QPoint& globalPos, Qt::MouseButton button,
    Qt::KeyboardModifiers modifiers);
// The topmost entry there (a floating avatar before the message under it).
QSharedPointer<Jig> findEntryAtViewportPos(const SkMsgLog* log, const QPoint& pos);
Msg* findMsgAtViewportPos(const SkMsgLog* log, const QPoint& pos, QRect* rect);
void setCurrentCursorShape(SkMsgLog* log, Qt::CursorShape shape);
void clearCurrentCursor(SkMsgLog* log);

bool showUserAuthorDataCtxMenu(SkMsgLog* log, const AuthorData* author, const QPoint& globalPos,
    Qt::MouseButton button);
void showMsgCtxMenu_Normal(SkMsgLog* log, const Msg* m, const QPoint& globalPos);
void showMsgCtxMenu_Pending(SkMsgLog* log, const Msg* m, const QPoint& globalPos);
void showMsgCtxMenu(SkMsgLog* log, const Msg* m, const QPoint& globalPos);
void openThread(SkMsgLog* log, SkTs thread, bool newTab);
void attachAxnClicked(SkMsgLog* log, SkId author, SkTs ts, bool ephemeral, const Sk::AttachInfo& attach,
    const Sk::AttachAxn& axn);
void bupWagClicked(SkMsgLog* log, const Msg* m, SkId author, SkTs ts, bool ephemeral, const QVector<Sk::TopBup>& blocks,
    const Sk::BupWagPath& path);

} // namespace SkMsgLogImpl

class SkMsgLog : public QWidget {
    Q_OBJECT

public:
    enum SelBorderMode { SelBorderNormal = 0, SelBorderQuickEdit = 1 };
    enum AvatarMode { NoAvatars = 0, InlineAvatars = 1, FloatingAvatars = 2 };

    explicit SkMsgLog(QWidget* parent = nullptr);
    ~SkMsgLog() override;

    void setParams(SkWorld world, SkId chan, SkTs thread);
    SkWorld world() const { return d->world; }
    SkId chan() const { return d->chan; }
    SkTs thread() const { return d->thread; }

    bool isFetching() const { return d->histObs.isFetching(); }

    Sk::MsgLogKey selection() const { return d->selection; }
    bool hasSelection() const { return d->selection.kind != 0; }
    void setSelection(Sk::MsgLogKey key);
    void clearSelection() { setSelection(Sk::MsgLogKey()); }
    void copySelectionToClipboard();
    SelBorderMode selectionBorderMode() const;
    void setSelectionBorderMode(SelBorderMode mode);

    // Style inputs the preferences give the full log: avatar mode, the extra
    // group padding and the fonts (the widget's font and the system's fixed
    // font when not set).
    void setStyleInputs(AvatarMode mode, int extraGroupPadding, const QFont& normal = QFont(),
        const QFont& code = QFont());

    // Stacks the entries top down at the viewport width, laying each out.
    void placeEntries();

    // Moves the content by dy pixels toward older messages at the next pass;
    // ignored while the log waits to show the newest message.
    void scrollByPixels(int dy);
    void scrollPageUp();
    void scrollPageDown();
    void scrollEnd();
    bool isAtNewest() const { return d->atNewest; }
    QWidget* viewport() const;
    DuzDragDial* dial() const { return d->dial; }
    DuzLockButton* lockButton() const { return d->lockButton; }
    // The viewport's rectangle, also before the log is first laid out.
    QRect viewportRect() const { return QRect(0, 0, qMax(0, width() - d->dialColumnWidth), height()); }
    void scrollViewport(int dy);
    // Reads the preferences again: dial speeds, joins, fonts and avatars.
    void preferencesChanged();
    void layoutFinished();
    // Registers as foreground candidate while it shows the newest stored messages.
    void updateFgCandidacy();

    SkMsgLogImpl::Priv* priv() const { return d; }

    // Repaints a viewport rectangle.
    void repaintRect(const QRect& r);
    void paintEntries(QPainter& p, const QRect& area);
    void viewportResized();

    // Any number of changes within one turn of the event loop make one pass.
    void startLayoutTimer();
    int layoutTimerId() const { return d->layoutTimer.timerId(); }

signals:
    void isFetchingChanged(bool fetching);
    void selectionChanged();

protected:
    void timerEvent(QTimerEvent* e) override;

private:
    void updateStyles();
    void applyStyleChange();
    void setJoinsShown(bool shown);
    void postSelectionChanged();
    QRect selectionBand(Sk::MsgLogKey key) const;

    SkMsgLogImpl::Priv* d;
    AvatarMode m_avatarMode = NoAvatars;
    int m_extraPadding = 0;
    QFont m_normalFont, m_codeFont;
};

#pragma once

// The pins panel's parts, for its own file and its tests.

#include "slack/browse/SkChanPinsWidget.h"
#include "slack/browse/SkHeld.h"

#include "core/RefCounted.h"
#include "slack/model/SkQuery.h"
#include "slack/model/SkRelay.h"
#include "slack/ui/SkMsgView.h"
#include "slack/ui/SkUserLine.h"

#include <QtCore/QBasicTimer>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtCore/QVector>
#include <QtWidgets/QAbstractScrollArea>

class SkAlignedOverlay;

namespace SkChanPinsWidgetImpl {

class Scroll;
struct Item;

constexpr int ThrottleMs = 2000;
constexpr int Margin = 5;   // around the message and right of the time
constexpr int ItemGap = 15; // below each item

using SkBrowse::Held;

extern const Sk::EasyUserLine::Callbacks userLineCbs;
extern const Sk::MsgView::Callbacks msgViewCbs;

// One pinned message; its parts' rectangles are relative to its top-left.
struct Item {
    Item(Scroll* owner, const Sk::UserLineStyle& lineStyle, const Sk::MsgViewStyle& viewStyle);
    Item(const Item&) = delete;
    Item& operator=(const Item&) = delete;

    int bandHeight() const;
    QRect bandRect(int width) const;
    QRect lineRect(int width) const;
    QRect timeRect(int width) const;
    QRect msgRect() const;
    int height(int width) const;

    qint32 refCount = 0;
    Scroll* owner;
    Sk::MsgPith msg;
    Held<Sk::EasyUserLine, Item> line;
    Held<Sk::MsgView, Item> view;
    Qt::LayoutDirection lineDirection = Qt::LeftToRight;
    int laidOutWidth = -1;
};

// An item where it shows in the viewport.
struct Placed {
    Item* item;
    QRect rect;
};

class Scroll : public QAbstractScrollArea {
public:
    explicit Scroll(QWidget* parent);
    ~Scroll() override;

    QSize sizeHint() const override;

    // The items of an answer, reusing those shown.
    void setItems(SkWorld world, const QVector<Sk::MsgPith>& msgs);
    void remakeSizing();
    void wantSizing();
    QVector<Placed> positionedItems() const;
    // The item's place in the viewport; null when it is not positioned.
    QRect placeOf(const Item* item) const;

    SkWorld world = 0;
    QVector<Util::RefCounted<Item>> items;
    Sk::UserLineStyle lineStyle;
    Sk::MsgViewStyle viewStyle;
    QBasicTimer sizingTimer;
    bool sizingDirty = false;

protected:
    void timerEvent(QTimerEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void paintItem(QPainter* p, const Placed& pl, const QRect& exposed);
};

class Priv : public QObject {
public:
    explicit Priv(SkChanPinsWidget* q);
    ~Priv() override;

    void setParams(SkWorld world, SkId chan);
    void wantRefetch();
    void servePendingRefetch();
    void startThrottledFetch();
    void startOverlayTimer();
    void onAnswer(const QVector<Sk::MsgPith>& msgs);
    void updateOverlay();

    SkChanPinsWidget* q;
    Held<Sk::Relay::WorldCue, Priv> cues;
    Held<Sk::Obs::World, Priv> worldObs;
    Held<Sk::ChanPinsQuery, Priv> query;
    SkWorld world = 0;
    SkId chan;
    QPointer<SkAlignedOverlay> overlay;
    QBasicTimer overlayTimer;
    // A QTimer so that its interval can be read.
    QTimer* throttleTimer;
    Scroll* scroll;
    bool refetchPending = false;

protected:
    void timerEvent(QTimerEvent* e) override;
};

} // namespace SkChanPinsWidgetImpl

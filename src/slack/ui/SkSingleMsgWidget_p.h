#pragma once

// The single message widget's state, for its tests.

#include "slack/ui/SkMsgView.h"
#include "slack/ui/SkSingleMsgWidget.h"

#include <QtCore/QBasicTimer>
#include <QtCore/QObject>

namespace Sk::SingleMsgWidgetImpl {

class Priv : public QObject {
public:
    explicit Priv(SingleMsgWidget* owner);
    ~Priv() override;

    struct View : MsgView {
        SingleMsgWidget* owner = nullptr;
    };

    void rebuildStyle();
    // Lays out when needed.
    void ensureLayout();
    // A position in widget coordinates; (0, 0) stands for none.
    void updatePointer(const QPoint& widgetPos);
    // The message coordinates of a widget position; (0, 0) when outside.
    QPoint toMsgPos(const QPoint& widgetPos) const;
    void startPointerTimer();
    // After a change that may have dirtied a clean layout.
    void changed(bool wasDirty);
    // A content or width change made by `apply`.
    template <typename F>
    void change(F apply)
    {
        relayoutTimer.stop();
        const bool wasDirty = view.isLayoutDirty();
        apply();
        changed(wasDirty);
    }
    // The width to adapt to at a widget width.
    int adaptedWidth(int widgetWidth) const;
    void setViewWidth(int width);

    SingleMsgWidget* owner;
    View view;
    QString text;
    QBasicTimer relayoutTimer;
    QBasicTimer pointerTimer;
    int contentWidth = 240;
    // The width the view lays out for.
    int viewWidth = 240;
    bool adapts = false;
    bool handCursor = false;

protected:
    void timerEvent(QTimerEvent* e) override;
};

extern const MsgView::Callbacks msgViewCbs;

} // namespace Sk::SingleMsgWidgetImpl

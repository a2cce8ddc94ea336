#pragma once

// Messages fetched on demand (search results, mentions) rather than a
// channel's history: a list of one-line summaries, a pane with the whole
// selected message, the actions on one summary, and the list and pane side
// by side. They show what they are given and fetch nothing.

#include "core/SkCore.h"
#include "slack/session/SkValues.h"

#include <QtCore/QObject>
#include <QtCore/QVector>
#include <QtWidgets/QWidget>

class QAction;
class QLayout;

namespace Sk {

namespace MsgPithListActionsImpl {
class Priv;
}
namespace MsgPithsUniListImpl {
class ListView;
}
namespace MsgPithDetailWidgetImpl {
class Priv;
}
namespace MsgPithListDetailSplitImpl {
class Priv;
}

// "Open Channel", "Copy Permalink" and "Copy Text" on one summary, enabled
// only while a world and a summary are set and the summary has what the
// action needs.
class MsgPithListActions : public QObject {
    Q_OBJECT
public:
    explicit MsgPithListActions(QObject* parent);
    ~MsgPithListActions() override;

    SkWorld world() const;
    MsgPith msgPith() const;
    void setWorldAndMsgPith(SkWorld world, const MsgPith& pith);
    void setWorld(SkWorld world);
    void setMsgPith(const MsgPith& pith);

    // Where "Open Channel" opens; null once the widget is gone.
    QWidget* contextWidget() const;
    void setContextWidget(QWidget* widget);

    // The three actions, in menu order.
    QVector<QAction*> actions() const;
    // Opens a web permalink in the browser; not in actions(), so only the
    // owners that want it offer it.
    QAction* openInBrowserAction() const;
    // One text-beside-icon tool button per action of actions().
    void addToolButtons(QLayout* layout) const;

private:
    MsgPithListActionsImpl::Priv* d;
};

// One fixed-height row per summary: channel and time, author, and the
// text's first line fading out where it overflows. Several rows may be
// selected; rows are keyed by (channel, ts).
class MsgPithsUniList : public QWidget {
    Q_OBJECT
public:
    explicit MsgPithsUniList(QWidget* parent);
    ~MsgPithsUniList() override;

    SkWorld world() const;
    // In the given order.
    QVector<MsgPith> items() const;
    // Selected keys that the new rows no longer hold leave the selection.
    void setListData(SkWorld world, const QVector<MsgPith>& items);
    // The summary when exactly one key is selected, else the empty one.
    MsgPith singleSelection() const;

    // While anchored, a list scrolled to the bottom stays there as rows come.
    bool anchorScrollToBottom() const;
    void setAnchorScrollToBottom(bool anchor);

    // The list view itself: its scroll bar, viewport and painted rows.
    MsgPithsUniListImpl::ListView* view() const { return m_view; }

Q_SIGNALS:
    void selectionChanged();

private:
    MsgPithsUniListImpl::ListView* m_view;
};

// One summary in full: "#channel - Members: N", the author, the message.
class MsgPithDetailWidget : public QWidget {
    Q_OBJECT
public:
    explicit MsgPithDetailWidget(QWidget* parent);
    ~MsgPithDetailWidget() override;

    SkWorld world() const;
    MsgPith item() const;
    // Nothing happens for the same world and the same shared summary.
    void setWorldAndMsgPith(SkWorld world, const MsgPith& pith);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The pane's parts.
    MsgPithDetailWidgetImpl::Priv* impl() const { return d; }

private:
    MsgPithDetailWidgetImpl::Priv* d;
};

// The list and the detail pane in a splitter; the list's context menu holds
// the actions, which follow the single selection as the pane does.
class MsgPithListDetailSplit : public QWidget {
    Q_OBJECT
public:
    explicit MsgPithListDetailSplit(QWidget* parent);
    ~MsgPithListDetailSplit() override;

    void setListData(SkWorld world, const QVector<MsgPith>& items);
    MsgPith singleSelection() const;
    bool listAnchorScrollToBottom() const;
    void setListAnchorScrollToBottom(bool anchor);

    // A copy of the actions' list.
    QVector<QAction*> actions() const;
    void addToolButtons(QLayout* layout) const;

    MsgPithsUniList* list() const;
    MsgPithDetailWidget* detail() const;
    MsgPithListActions* listActions() const;

Q_SIGNALS:
    void selectionChanged();

private:
    MsgPithListDetailSplitImpl::Priv* d;
};

} // namespace Sk

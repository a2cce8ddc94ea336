#pragma once

// The threads the user follows in one Slack workspace: one row per thread,
// newest reply last, with the repliers' avatars, the thread's first line,
// the unread count and the time of the latest reply. The Threads Overview
// tab builds its menu and tool bar from its actions.

#include "core/SkCore.h"
#include "slack/model/SkModelKeys.h"

#include <QtCore/QByteArray>
#include <QtCore/QVector>
#include <QtWidgets/QWidget>

class QAction;

namespace SkThreadsListImpl {
class Priv;
}

class SkThreadsList : public QWidget {
    Q_OBJECT
public:
    explicit SkThreadsList(QWidget* parent);
    ~SkThreadsList() override;

    SkWorld world() const;
    void setWorld(SkWorld world);
    bool isFetching() const;

    // {0, 0} when there is no current row.
    Sk::HistKey currentItem() const;
    bool hasSelection() const;
    // In the order the selection model lists them.
    QVector<Sk::HistKey> selectedItems() const;

    // The scroll position, current row and selection as bytes; empty with
    // neither a current row nor a selection. Bytes of another form are
    // ignored by the load; a load before the rows arrive waits for them.
    QByteArray serializedSelectionState() const;
    void loadSerializedSelectionState(const QByteArray& state);

    // The tab badge word: unread threads times two, 3 for a mention alone,
    // 0 when unknown.
    quint32 unreadThreadsBadge() const;

    QWidget* viewport() const;
    QAction* openInTabAction() const;
    QAction* markAsReadAction() const;
    QAction* markAllAsReadAction() const;
    QAction* unsubAction() const;

    // For tests: the list's parts.
    SkThreadsListImpl::Priv* impl() const { return d; }

signals:
    void currentItemChanged();
    void selectionChanged();
    void doubleClicked(const Sk::HistKey& key);
    void dataBecameAvailable();
    void isFetchingChanged();
    void unreadThreadsCountChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend class SkThreadsListImpl::Priv;
    SkThreadsListImpl::Priv* d;
};

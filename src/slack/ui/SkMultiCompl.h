#pragma once

// The '@' and '#' completion pop-up of the Slack chat input: a list model
// answered by the world's user and channel name searches plus the special
// mentions the caller allows, and the delegate that paints its rows.

#include "core/SkCore.h"

#include <memory>
#include <QtCore/QAbstractListModel>
#include <QtCore/QBasicTimer>
#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QTimerEvent>
#include <QtCore/QVector>
#include <QtWidgets/QListView>
#include <QtWidgets/QStyledItemDelegate>

class QCompleter;
class QListView;
class QPainter;
class SkMultiComplModelPriv;
class SkMultiComplItemDelegatePriv;

namespace SkMultiComplImpl {

struct ModelRowData {
    quint8 rowType = 0;   // 0 none, 1 user, 2 channel, 3 special mention
    quint8 shoutType = 0; // 1 here, 2 channel, 3 everyone
    SkId id;              // user or channel; 0 for special rows
    QString text;         // name, channel name without '#', or the word
};

// "here", "channel", "everyone", made once.
struct GlobalStrings {
    QString here;
    QString channel;
    QString everyone;
    static const GlobalStrings& get();
};

// The rows a pop-up shows now: probe down from the top for the first row,
// then step from row to row below it.
QVector<QModelIndex> visibleRows(const QListView* view);

// Row geometry of both pop-ups: the square of side min(width, height) at
// the row's leading edge, and the row less `skip` pixels from that edge.
QRect leadingSquare(const QRect& row, Qt::LayoutDirection dir);
QRect afterLeading(const QRect& row, int skip, Qt::LayoutDirection dir);
// Makes the pop-up's current row (its first when it has none) current and
// selected, in the pop-up and in the completer.
void selectFirstRow(QCompleter* completer);
// The faint highlight behind a selected row.
void fillSelectionTint(QPainter* painter, const QRect& rect, const QPalette& palette);

// A pop-up delegate's painted visuals: pruned to the visible rows shortly
// after a paint, all dropped when the pop-up stays hidden after that.
template <typename Key, typename Vis>
struct PopupVisuals {
    QHash<Key, Vis> cache;
    QBasicTimer pruneTimer;
    QBasicTimer dropTimer;

    ~PopupVisuals()
    {
        pruneTimer.stop();
        dropTimer.stop();
    }
    void painted(int pruneMs, QObject* owner)
    {
        if (!pruneTimer.isActive())
            pruneTimer.start(pruneMs, owner);
    }
    // True when the event was one of the two timers. keyOf(index, &key)
    // is false for a row without a visual.
    template <typename KeyOf>
    bool timerEvent(QTimerEvent* event, bool modelAlive, const QListView* view, QObject* owner, KeyOf keyOf)
    {
        const bool shown = view && view->isVisible();
        if (event->timerId() == pruneTimer.timerId()) {
            pruneTimer.stop();
            if (!modelAlive || !shown) {
                cache.clear();
                return true;
            }
            QSet<Key> seen;
            Key key;
            for (const QModelIndex& index : visibleRows(view)) {
                if (keyOf(index, &key))
                    seen.insert(key);
            }
            for (auto it = cache.begin(); it != cache.end();)
                it = seen.contains(it.key()) ? std::next(it) : cache.erase(it);
            if (!dropTimer.isActive())
                dropTimer.start(500, owner);
            return true;
        }
        if (event->timerId() == dropTimer.timerId()) {
            dropTimer.stop();
            if (!shown)
                cache.clear();
            return true;
        }
        return false;
    }
};

} // namespace SkMultiComplImpl

class SkMultiComplModel : public QAbstractListModel {
    Q_OBJECT
public:
    // Special mentions a user search may add.
    using UserNameOptions = quint8;
    enum : UserNameOptions { OfferHere = 1, OfferChannel = 2, OfferEveryone = 4 };

    explicit SkMultiComplModel(QObject* parent = nullptr);
    ~SkMultiComplModel() override;

    void setWorld(SkWorld world);
    SkWorld world() const;

    void queryUserName(const QString& prefix, UserNameOptions options);
    void queryChanName(const QString& prefix);
    void clearCurrentResults();

    int rowType(int row) const;
    SkId rowToId(int row) const;
    int rowToShoutType(int row) const;
    int idToRow(SkId id) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

Q_SIGNALS:
    // After every answer, also an empty one.
    void resultsReady();

private:
    friend class SkMultiComplModelPriv;
    std::unique_ptr<SkMultiComplModelPriv> d;
};

class SkMultiComplItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit SkMultiComplItemDelegate(QObject* parent = nullptr);
    ~SkMultiComplItemDelegate() override;

    void setWorld(SkWorld world);
    void setModel(SkMultiComplModel* model);
    void setView(QListView* view);
    int rowHeight() const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // For tests: the cached visuals and the running timers (0 when stopped).
    int visualCount() const;
    int pruneTimerId() const;
    int dropTimerId() const;

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    friend class SkMultiComplItemDelegatePriv;
    std::unique_ptr<SkMultiComplItemDelegatePriv> d;
};

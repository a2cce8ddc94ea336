#pragma once

// The '@' and '#' completion pop-up of the Slack chat input: a list model
// answered by the world's user and channel name searches plus the special
// mentions the caller allows, and the delegate that paints its rows.

#include "core/SkCore.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QVector>
#include <QtWidgets/QStyledItemDelegate>
#include <memory>

class QListView;
class SkMultiComplModelPriv;
class SkMultiComplItemDelegatePriv;

namespace SkMultiComplImpl {

struct ModelRowData {
    quint8 rowType = 0;    // 0 none, 1 user, 2 channel, 3 special mention
    quint8 shoutType = 0;  // 1 here, 2 channel, 3 everyone
    SkId id;               // user or channel; 0 for special rows
    QString text;          // name, channel name without '#', or the word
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

#pragma once

// The ':' completion pop-up of the Slack chat input: every standard emoji
// name, then the workspace's custom emoji (the completer filters), and the
// delegate that paints each row as its image and name.

#include "core/SkCore.h"

#include <memory>
#include <QtCore/QAbstractListModel>
#include <QtWidgets/QStyledItemDelegate>

class QListView;
class SkEmojiComplModelPriv;
class SkEmojiComplItemDelegatePriv;

class SkEmojiComplModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit SkEmojiComplModel(QObject* parent = nullptr);
    ~SkEmojiComplModel() override;

    void setWorld(SkWorld world);
    SkWorld world() const;
    // The standard entries, which come before the custom ones.
    int standardCount() const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    friend class SkEmojiComplModelPriv;
    std::unique_ptr<SkEmojiComplModelPriv> d;
};

class SkEmojiComplItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit SkEmojiComplItemDelegate(QObject* parent = nullptr);
    ~SkEmojiComplItemDelegate() override;

    void setWorld(SkWorld world);
    void setModel(SkEmojiComplModel* model);
    void setView(QListView* view);
    int iconSize() const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // For tests: the cached visuals and the running timers (0 when stopped).
    int visualCount() const;
    int pruneTimerId() const;
    int hideTimerId() const;

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    friend class SkEmojiComplItemDelegatePriv;
    std::unique_ptr<SkEmojiComplItemDelegatePriv> d;
};

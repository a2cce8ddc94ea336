#pragma once

#include "core/FlakeId.h"
#include "core/gui/SharedImage.h"

#include <QtCore/QAbstractListModel>
#include <QtWidgets/QStyledItemDelegate>

#include <memory>

class DisEmojiCompletionModelPriv;
class DisEmojiCompletionItemDelegatePriv;

// The candidates of the chat input's emoji completer: the custom emoji the
// default user may use in the channel, then every standard shortcode.
// Edit role: the name; user role: 0 custom, 1 standard; user role + 1: the
// emoji id (FlakeId) or the Twemoji row id (int).
class DisEmojiCompletionModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Kind { CustomEmoji = 0, StandardEmoji = 1 };

    DisEmojiCompletionModel(FlakeId channelId, QObject* parent);
    ~DisEmojiCompletionModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::unique_ptr<DisEmojiCompletionModelPriv> d;
};

// Paints one candidate as a 28-pixel picture and its name. Asks for
// wantsRefresh when pictures of recently painted rows arrive, once per pass
// of the event loop.
class DisEmojiCompletionItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int PictureSize = 28;

    explicit DisEmojiCompletionItemDelegate(QWidget* parent);
    ~DisEmojiCompletionItemDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

public Q_SLOTS:
    void discordEmojiPresented(const FlakeId& id, int size, const SharedImage& image);
    void twemojiImagePresented(int rowId, const SharedImage& image);
    void receiveRedrawTimeout();

Q_SIGNALS:
    void wantsRefresh();

private:
    std::unique_ptr<DisEmojiCompletionItemDelegatePriv> d;
};

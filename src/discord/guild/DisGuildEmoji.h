#pragma once

// The Emoji page of the server settings window: the guild's custom emoji
// with image, name, author, creation time and whether they are animated.
// A user who may manage emoji sees the service's full list, renames in
// place, adds (button, paste or drop) and deletes after a confirmation;
// anyone else sees the store's emoji without authors and changes nothing.

#include "core/FlakeId.h"
#include "core/gui/SharedImage.h"
#include "discord/client/Dread.h"

#include <QtCore/QAbstractTableModel>
#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QSharedPointer>
#include <QtCore/QVector>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QWidget>

#include <memory>

class DisGuildEmoji;
class QTableView;
class QTimer;

namespace DisGuildEmojiImpl {

constexpr int ImageSize = 32;
constexpr int RowHeight = 36;
constexpr int PruneMs = 10;
// The service's limit of regular emoji per guild.
constexpr int MaxRegularEmoji = 50;
constexpr int EmojiIdRole = Qt::UserRole;
constexpr int AuthorIdRole = Qt::UserRole + 1;

struct Row {
    FlakeId id;
    FlakeId authorId; // null until a fetch names the author
    QString name;
    bool managed = false;
    bool animated = false;
};

QVector<Row> loadEmojiRowsFromDb(FlakeId guild);
// Elements without an "id", a string "name" and boolean "managed" and
// "animated" are left out.
QVector<Row> loadEmojiRowsFromFetchData(const Dread::Ctx* ctx, Dread::VList list);

class TableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TableModel(DisGuildEmoji* page);
    ~TableModel() override;

    void loadEmojiFromDb(FlakeId guild);
    void updateRowsFromFetch(const Dread::Ctx* ctx, Dread::VList list);
    // Both return whether a row was inserted.
    bool incrementalUpdateFromDb(FlakeId guild);
    bool incrementalUpdateFromRows(const QVector<Row>& newRows);
    void clear();
    int emojiIdToRow(FlakeId emoji) const;
    FlakeId rowToEmojiId(int row) const;
    const QVector<Row>& rows() const { return m_rows; }
    bool hasFullDetails() const { return m_fullDetails; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    DisGuildEmoji* m_page;
    QVector<Row> m_rows;
    bool m_fullDetails = false;
};

struct Vis {
    SharedImage image;
};

class ItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    ItemDelegate(TableModel* model, QTableView* view, QObject* parent);
    ~ItemDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Emoji with a picture kept.
    int visCount() const { return m_vis.size(); }

private:
    friend QSharedPointer<Vis> getVisPtr(ItemDelegate* delegate, FlakeId emoji);
    friend void pruneVis(ItemDelegate* delegate);
    void imagePresented(FlakeId emoji, int size, const SharedImage& image);

    QPointer<TableModel> m_model;
    QPointer<QTableView> m_view;
    QHash<FlakeId, QSharedPointer<Vis>> m_vis;
    QTimer* m_pruneTimer;
};

QSharedPointer<Vis> getVisPtr(ItemDelegate* delegate, FlakeId emoji);
// Keeps only the pictures of the rows in view.
void pruneVis(ItemDelegate* delegate);

struct Priv;

} // namespace DisGuildEmojiImpl

class DisGuildEmoji : public QWidget {
    Q_OBJECT
public:
    explicit DisGuildEmoji(QWidget* parent);
    ~DisGuildEmoji() override;

    FlakeId ownUserId() const;
    void setOwnUserId(FlakeId user);
    FlakeId guildId() const;
    void setGuildId(FlakeId guild);
    bool mayManageEmoji() const;

    DisGuildEmojiImpl::TableModel* model() const;
    QTableView* tableView() const;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    std::unique_ptr<DisGuildEmojiImpl::Priv> d;
};

#pragma once

// The categories and channels of one guild as a tree, in the store's order.
// The model never moves its own rows for an edit: a drop or a rename becomes
// a request, and the rows follow when the server's echo reaches the store.

#include "core/FlakeId.h"
#include "discord/client/DisGuildAdminTypes.h"

#include <QtCore/QAbstractItemModel>
#include <QtCore/QHash>
#include <QtCore/QVector>
#include <QtWidgets/QStyledItemDelegate>

#include <memory>

class DisGuildChanNameValidatorSet;
class QMimeData;
struct DisChanges;

namespace DisGuildChannelsTreeModelImpl {

enum ItemType { TextChannel = 0, VoiceChannel = 1, Category = 2 };

struct Item_Category;

struct Item_Channel {
    Item_Channel(ItemType t, FlakeId i) : type(t), id(i) {}
    virtual ~Item_Channel();

    ItemType type;
    FlakeId id;
    Item_Category* parent = nullptr;
    // What the store held at the last reload.
    int storedPosition = 0;
    // Numbers of the current tree (set by each reload) and of the drop
    // being weighed; a drop numbering counts only with the current stamp.
    struct {
        int position = 0;
        FlakeId parentId;
    } tree, drop;
    quint32 dropStamp = 0;
    quint32 dragStamp = 0;
};

struct Item_TextChannel : Item_Channel {
    explicit Item_TextChannel(FlakeId i) : Item_Channel(TextChannel, i) {}
};

struct Item_VoiceChannel : Item_Channel {
    explicit Item_VoiceChannel(FlakeId i) : Item_Channel(VoiceChannel, i) {}
};

struct Item_Category : Item_Channel {
    explicit Item_Category(FlakeId i) : Item_Channel(Category, i) {}
    ~Item_Category() override;

    QVector<Item_Channel*> children;
    // Within a reload: how many children the store still has.
    int keptRows = 0;
};

struct DragContent {
    // False when the data is no whole id list.
    bool readable = false;
    bool hasText = false;
    bool hasVoice = false;
    bool hasCategories = false;
    QVector<Item_Channel*> items;
};

struct DropTarget {
    Item_Category* directory = nullptr;
    int row = -1;
    bool valid = false;
};

extern const char ChannelIdListType[];

QByteArray writeChannelIdList(const QVector<FlakeId>& ids);
// False for anything but a whole list: a count, then that many ids.
bool readChannelIdList(const QByteArray& bytes, QVector<FlakeId>* ids);

struct Priv;

} // namespace DisGuildChannelsTreeModelImpl

class DisGuildChannelsTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit DisGuildChannelsTreeModel(QObject* parent);
    ~DisGuildChannelsTreeModel() override;

    FlakeId guildId() const;
    FlakeId ownUserId() const;
    void setGuildId(FlakeId guild);
    void setOwnUserId(FlakeId user);

    // Brings the rows in step with the store; change sets that concern the
    // guild call it.
    void reload();

    QModelIndex indexOfChannel(FlakeId channel) const;
    FlakeId channelOfIndex(const QModelIndex& index) const;
    FlakeId parentOfChannel(FlakeId channel) const;

    // What a drop would send; empty for a refused drop and for one that
    // leaves the tree as it is.
    QVector<DisGuildChannelPositionModification> dropModifications(const QMimeData* data, int row,
        const QModelIndex& parent) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
        const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
        const QModelIndex& parent) override;
    Qt::DropActions supportedDropActions() const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

Q_SIGNALS:
    // Categories that appeared with a reload, for the view to expand.
    void expandableIndicesAdded(const QVector<QModelIndex>& indexes);

private:
    using Item = DisGuildChannelsTreeModelImpl::Item_Channel;
    using Dir = DisGuildChannelsTreeModelImpl::Item_Category;

    QModelIndex indexOfItem(Item* item) const;
    QModelIndex indexOfDirectory(Dir* dir) const;
    QVector<Item*>& childrenOf(Dir* dir) const;
    bool recomputeCanManage();
    void repaintAll();
    void refreshDirectory(Dir* dir);
    void trimDirectory(Dir* dir);
    void disChanges(const DisChanges& changes);
    DisGuildChannelsTreeModelImpl::DragContent dragContent(const QMimeData* data) const;
    DisGuildChannelsTreeModelImpl::DropTarget dropTarget(const DisGuildChannelsTreeModelImpl::DragContent& content,
        int row, const QModelIndex& parent) const;
    // Parses the data once; false for a drop that is refused.
    bool weighDrop(const QMimeData* data, int row, const QModelIndex& parent,
        DisGuildChannelsTreeModelImpl::DragContent* content, DisGuildChannelsTreeModelImpl::DropTarget* target) const;
    // Numbers every item into its drop slot, stamped with `stamp`.
    void numberPositions(const DisGuildChannelsTreeModelImpl::DropTarget& target, const QVector<Item*>& dragged,
        quint32 stamp) const;
    void numberDirectory(Dir* dir, const DisGuildChannelsTreeModelImpl::DropTarget& target,
        const QVector<Item*>& dragged, quint32 stamp, int* counters) const;
    QVector<DisGuildChannelPositionModification> modifications(const DisGuildChannelsTreeModelImpl::DropTarget& target,
        const QVector<Item*>& dragged) const;

    std::unique_ptr<DisGuildChannelsTreeModelImpl::Priv> d;
};

// Inline renames with the name rules of the item's kind.
class DisGuildChannelsItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit DisGuildChannelsItemDelegate(QObject* parent = nullptr);
    ~DisGuildChannelsItemDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
        const QModelIndex& index) const override;

private:
    const QValidator* validatorOf(const QModelIndex& index) const;

    DisGuildChanNameValidatorSet* m_validators;
};

#pragma once

// The roles and members that have a permission overwrite on one guild
// channel: roles first, then members, each with a colour swatch or a small
// avatar. Follows the store.

#include "core/FlakeId.h"
#include "core/gui/SharedImage.h"
#include "toolkit/UniListView.h"

#include <QtCore/QSharedPointer>
#include <QtGui/QColor>
#include <QtWidgets/QWidget>

#include <memory>

class QAction;
class DisChannelPermsList;
struct DisChanges;

namespace DisChannelPermsListImpl {

enum Kind : int { RoleKind = 0, MemberKind = 1 };

struct Key {
    FlakeId target;
    int kind = RoleKind;

    bool operator==(const Key& o) const { return target == o.target && kind == o.kind; }
    bool operator!=(const Key& o) const { return !(*this == o); }
};

inline uint qHash(const Key& key, uint seed = 0) noexcept
{
    const uint h = ::qHash(key.target, seed);
    return ((h << 16) | (h >> 16)) ^ uint(key.kind);
}

struct Vis {
    QString text;
    QColor color; // invalid: none
    SharedImage avatar;
};

// Whether a change set (overflow aside) touches what a channel's overwrite
// view shows: the channel, or its guild's roles and members.
bool concernsChannel(const DisChanges& changes, FlakeId channel, FlakeId guild);

struct Priv;

} // namespace DisChannelPermsListImpl

class DisChanPermsUniList
    : public UniListView<DisChannelPermsListImpl::Key, QSharedPointer<DisChannelPermsListImpl::Vis>> {
    Q_OBJECT
public:
    static constexpr int RowHeight = 16;

    DisChanPermsUniList(DisChannelPermsList* list, DisChannelPermsListImpl::Priv* d);

    // Leaves the selection as it is.
    void clearCurrent();

protected:
    void keysList(const DisChannelPermsListImpl::Key** keys, int* count) override;
    void paintItem(QPainter* painter, const QRegion& exposed, const QRect& rowRect,
        const DisChannelPermsListImpl::Key& key, const QSharedPointer<DisChannelPermsListImpl::Vis>& vis) override;
    QSharedPointer<DisChannelPermsListImpl::Vis> mapItem(const DisChannelPermsListImpl::Key& key) override;
    void unmapItem(const DisChannelPermsListImpl::Key& key,
        const QSharedPointer<DisChannelPermsListImpl::Vis>& vis) override;

private:
    DisChannelPermsList* m_list;
    DisChannelPermsListImpl::Priv* d;
};

namespace DisChannelPermsListImpl {

struct Priv {
    FlakeId channelId;
    FlakeId guildId;
    QVector<Key> keys;
    DisChanPermsUniList* view = nullptr;
    QVector<FlakeId> selectedTargets;
    QVector<QAction*> actions;
};

} // namespace DisChannelPermsListImpl

class DisChannelPermsList : public QWidget {
    Q_OBJECT
public:
    explicit DisChannelPermsList(QWidget* parent);
    ~DisChannelPermsList() override;

    FlakeId channelId() const;
    void setChannelId(FlakeId channel);
    // Ids of the selected rows, roles and members alike, in no order.
    QVector<FlakeId> selectedTargets() const;

    // Not owned; shown in the rows' context menu.
    QVector<QAction*> contextMenuActions() const;
    void setContextMenuActions(const QVector<QAction*>& actions);

    DisChanPermsUniList* listView() const;

Q_SIGNALS:
    void selectionChanged();

private:
    void reload();
    void disChanges(const DisChanges& changes);

    std::unique_ptr<DisChannelPermsListImpl::Priv> d;
};

#pragma once

#include "core/FlakeId.h"
#include "core/SharedImage.h"
#include "shell/MoxNavLoc.h"

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QSharedPointer>
#include <QtWidgets/QStyledItemDelegate>

class MoxPlaylistsTreeModel;
class QTimer;
class QTreeView;

namespace MoxPlaylistsTreeItemDelegateImpl {
// What a bookmark row shows: 0 other, 1 Discord channel, 2 Slack channel.
struct Vis_Base {
    virtual ~Vis_Base();
    virtual QString text() const = 0;
    virtual SharedImage image() const;
    int kind = 0;
};
}

// Paints bookmark rows with their channel's name and image. Visuals are
// made for painted rows and pruned to the visible ones shortly after.
class MoxPlaylistsTreeItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int PruneInterval = 50;

    MoxPlaylistsTreeItemDelegate(MoxPlaylistsTreeModel* model, QTreeView* view, QObject* parent = nullptr);
    ~MoxPlaylistsTreeItemDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    MoxPlaylistsTreeItemDelegateImpl::Vis_Base* getVisPtr(const MoxNavLoc& loc, int iconSize);
    // The visuals held now, by location.
    QList<MoxNavLoc> cachedLocations() const { return m_vis.keys(); }
    QTimer* pruneTimer() const { return m_prune; }
    void pruneRows();
    void changeOwnUserId(FlakeId user);
    void repaintView();

private:
    QPointer<MoxPlaylistsTreeModel> m_model;
    QPointer<QTreeView> m_view;
    QHash<MoxNavLoc, QSharedPointer<MoxPlaylistsTreeItemDelegateImpl::Vis_Base>> m_vis;
    QTimer* m_prune = nullptr;
};

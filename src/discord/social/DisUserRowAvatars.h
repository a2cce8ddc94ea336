#pragma once

// The avatars of the user rows a list view paints (the user id is the row's
// Qt::UserRole value). A listener per painted user is kept while its row is
// in view: every paint schedules a prune, which drops the users whose rows
// have left the viewport. A listener's change repaints the view.

#include "core/FlakeId.h"
#include "core/gui/SharedImage.h"

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSharedPointer>

class DisUserListener;
class QAbstractItemView;
class QModelIndex;
class QRect;
class QStyle;
class QStyleOptionViewItem;
class QTimer;

class DisUserRowAvatars : public QObject {
    Q_OBJECT
public:
    // The prune timer is a child named "pruneTimer".
    DisUserRowAvatars(int pruneDelayMs, QObject* parent);
    ~DisUserRowAvatars() override;

    void setView(QAbstractItemView* view) { m_view = view; }
    // The user's avatar at `size`, following the user from now on.
    SharedImage avatar(FlakeId user, int size);
    // Schedules the prune unless it is pending.
    void painted();
    QList<FlakeId> users() const { return m_listeners.keys(); }

    // The row's user; null when the value is not one.
    static FlakeId userOf(const QModelIndex& index);
    // Gives the option a square decoration as tall as the row on the left and
    // returns where the style puts it.
    static QRect squareDecoration(QStyleOptionViewItem* opt, QStyle** style);

private:
    void prune();

    QPointer<QAbstractItemView> m_view;
    QHash<FlakeId, QSharedPointer<DisUserListener>> m_listeners;
    QTimer* m_pruneTimer;
};

/*
 * Keeps one listener for each user whose avatar was asked for and drops those no longer on screen.
 * avatar() creates the listener on first use and afterwards only reads from it; painted() arms a
 * single-shot timer whose prune() compares the listeners with the rows the view shows at that
 * moment.
 */
#include "discord/social/DisUserRowAvatars.h"

#include "discord/ui/DisListen.h"

#include <QtCore/QSet>
#include <QtCore/QTimer>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyleOptionViewItem>

DisUserRowAvatars::DisUserRowAvatars(int pruneDelayMs, QObject* parent)
    : QObject(parent), m_pruneTimer(new QTimer(this))
{
    m_pruneTimer->setObjectName(QStringLiteral("pruneTimer"));
    m_pruneTimer->setSingleShot(true);
    m_pruneTimer->setInterval(pruneDelayMs);
    connect(m_pruneTimer, &QTimer::timeout, this, &DisUserRowAvatars::prune);
}

DisUserRowAvatars::~DisUserRowAvatars() = default;

FlakeId DisUserRowAvatars::userOf(const QModelIndex& index)
{
    const QVariant v = index.data(Qt::UserRole);
    // The exact type is checked because value() would otherwise try a conversion.
    return v.userType() == qMetaTypeId<FlakeId>() ? v.value<FlakeId>() : FlakeId();
}

QRect DisUserRowAvatars::squareDecoration(QStyleOptionViewItem* opt, QStyle** style)
{
    const int side = opt->rect.height();
    opt->decorationSize = QSize(side, side);
    opt->decorationPosition = QStyleOptionViewItem::Left;
    opt->features |= QStyleOptionViewItem::HasDecoration;
    *style = opt->widget ? opt->widget->style() : QApplication::style();
    return (*style)->subElementRect(QStyle::SE_ItemViewItemDecoration, opt, opt->widget);
}

SharedImage DisUserRowAvatars::avatar(FlakeId user, int size)
{
    QSharedPointer<DisUserListener>& listener = m_listeners[user];
    if (!listener) {
        listener = QSharedPointer<DisUserListener>::create();
        // The lambda holds its own weak pointer, so a change that arrives after the view is
        // destroyed does nothing.
        QPointer<QAbstractItemView> view = m_view;
        connect(listener.data(), &DisUserListener::propertiesChanged, this, [view] {
            if (view)
                view->viewport()->update();
        });
        DisListen::UserParams params;
        params.userId = user;
        params.avatarSize = size;
        params.props = DisListen::UserProps::Name | DisListen::UserProps::Discrim | DisListen::UserProps::Avatar
            | DisListen::UserProps::Status;
        listener->setParams(params);
    }
    return listener->userAvatar();
}

void DisUserRowAvatars::painted()
{
    // A running timer is not restarted, otherwise steady repainting would put the prune off for
    // good.
    if (!m_pruneTimer->isActive())
        m_pruneTimer->start();
}

void DisUserRowAvatars::prune()
{
    QSet<FlakeId> shown;
    // With no view the set stays empty and every listener is dropped.
    if (m_view) {
        QModelIndex index = m_view->indexAt(QPoint(0, 0));
        while (index.isValid()) {
            shown.insert(userOf(index));
            // Steps to the pixel just below the row: one covering 0 to 19 leads to a probe at y =
            // 20. Below the last row the index is invalid and the walk ends.
            index = m_view->indexAt(QPoint(0, m_view->visualRect(index).bottom() + 1));
        }
    }
    for (auto it = m_listeners.begin(); it != m_listeners.end();) {
        if (shown.contains(it.key()))
            ++it;
        else
            it = m_listeners.erase(it);
    }
}

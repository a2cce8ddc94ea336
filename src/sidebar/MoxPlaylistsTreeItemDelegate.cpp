/*
 * Draws each bookmark row from a small visual object that supplies its text and image, cached in
 * m_vis by location. paint asks getVisPtr for the visual, which is created on first use with a
 * listener or observer that repaints the view when its channel changes. Each paint also makes sure
 * the prune timer is running, and pruneRows then drops the visuals of locations no longer on
 * screen, together with their listeners. A change of the active Discord user updates the cached
 * Discord visuals in place.
 */
#include "sidebar/MoxPlaylistsTreeItemDelegate.h"

#include "discord/ui/DisListen.h"
#include "discord/ui/DisManager.h"
#include "sidebar/MoxPlaylistsTreeModel.h"
#include "slack/model/SkObs.h"
#include "slack/session/SkValues.h"
#include "slack/ui/SkPlainString.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QTreeView>

namespace MoxPlaylistsTreeItemDelegateImpl {

Vis_Base::~Vis_Base() = default;

SharedImage Vis_Base::image() const
{
    return SharedImage();
}

namespace {

struct Vis_DisChannel : Vis_Base {
    DisChannelListener listener;
    QString text() const override
    {
        const QString name = listener.channelName();
        return name.isEmpty() ? QStringLiteral("...") : name;
    }
    SharedImage image() const override { return listener.channelImage(); }
};

struct Vis_SkChannel;
// The callback is a plain function that receives only the observer, so owner leads back to the
// visual and from there to the delegate.
struct SkFatIn : Sk::Obs::FatChan {
    Vis_SkChannel* owner = nullptr;
};

struct Vis_SkChannel : Vis_Base {
    MoxPlaylistsTreeItemDelegate* delegate = nullptr;
    SkFatIn obs;
    QString text() const override
    {
        const QString& name = obs.chanName();
        return name.isEmpty() ? Sk::unknownUserName() : Sk::chanDisplayText(obs.chanType(), name);
    }
    SharedImage image() const override { return obs.image(); }
};

struct Vis_Unknown : Vis_Base {
    QString text() const override { return QCoreApplication::translate("Mox_Bookmarks_List_Editor", "[Unknown]"); }
};

void skChanChanged(Sk::Obs::FatChan* obs, Sk::Obs::FatChan::Props, bool)
{
    static_cast<SkFatIn*>(obs)->owner->delegate->repaintView();
}

// Asks the style to reserve room for a small icon even when the index has no decoration. paint and
// sizeHint both use it, so measured and painted rows agree.
QStyleOptionViewItem smallIconOption(const QStyleOptionViewItem& option)
{
    QStyleOptionViewItem opt(option);
    const QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    const int size = style->pixelMetric(QStyle::PM_SmallIconSize, nullptr, opt.widget);
    opt.decorationSize = QSize(size, size);
    opt.features |= QStyleOptionViewItem::HasDecoration;
    return opt;
}

} // namespace
} // namespace MoxPlaylistsTreeItemDelegateImpl

using namespace MoxPlaylistsTreeItemDelegateImpl;

MoxPlaylistsTreeItemDelegate::MoxPlaylistsTreeItemDelegate(MoxPlaylistsTreeModel* model, QTreeView* view,
    QObject* parent)
    : QStyledItemDelegate(parent), m_model(model), m_view(view), m_prune(new QTimer(this))
{
    m_prune->setSingleShot(true);
    m_prune->setInterval(PruneInterval);
    connect(m_prune, &QTimer::timeout, this, &MoxPlaylistsTreeItemDelegate::pruneRows);
    if (g_disManager) {
        connect(g_disManager, &DisManager::activeUserIdChanged, this, &MoxPlaylistsTreeItemDelegate::changeOwnUserId);
        changeOwnUserId(g_disManager->activeUserId());
    }
}

MoxPlaylistsTreeItemDelegate::~MoxPlaylistsTreeItemDelegate() = default;

void MoxPlaylistsTreeItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
    const QModelIndex& index) const
{
    const QVariant value = index.data(MoxPlaylistsTreeModel::LocationRole);
    QStyleOptionViewItem opt = smallIconOption(option);
    const QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    const QRect decoration = style->subElementRect(QStyle::SE_ItemViewItemDecoration, &opt, opt.widget);
    SharedImage image;
    if (value.canConvert<MoxNavLoc>()) {
        // The const_cast lets the const paint fill the cache. The icon width counts only when the
        // visual is created; a cached one keeps its first size.
        Vis_Base* vis = const_cast<MoxPlaylistsTreeItemDelegate*>(this)->getVisPtr(value.value<MoxNavLoc>(),
            opt.decorationSize.width());
        // The base paint refills the option from the index, so this text lasts only where the
        // index has no display text of its own.
        opt.text = vis->text();
        image = vis->image();
    }
    QStyledItemDelegate::paint(painter, opt, index);
    // Drawn after the base paint, which would otherwise cover the image with the row's background.
    if (!image.isNull() && !decoration.isNull())
        painter->drawPixmap(QRect(decoration.topLeft(), image.layoutSize()), image.pixmap());
    // A running timer is not restarted, so steady repainting cannot keep putting the pruning off.
    if (!m_prune->isActive())
        m_prune->start();
}

QSize MoxPlaylistsTreeItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    return QStyledItemDelegate::sizeHint(smallIconOption(option), index);
}

Vis_Base* MoxPlaylistsTreeItemDelegate::getVisPtr(const MoxNavLoc& loc, int iconSize)
{
    // The returned pointer belongs to m_vis and is valid only until pruneRows erases the entry, so
    // callers must not keep it.
    auto it = m_vis.constFind(loc);
    if (it != m_vis.constEnd())
        return it.value().data();
    QSharedPointer<Vis_Base> vis;
    if (loc.type == MoxNav::Type::Discord && loc.disView == MoxNav::DiscordView::Channel) {
        auto dis = QSharedPointer<Vis_DisChannel>::create();
        dis->kind = 1;
        DisListen::ChannelParams params;
        params.ownUserId = g_disManager ? g_disManager->activeUserId() : FlakeId();
        params.channelId = loc.disChannel;
        params.imageSize = iconSize;
        params.props = DisListen::ChannelProps::Name | DisListen::ChannelProps::Image;
        connect(&dis->listener, &DisChannelListener::propertiesChanged, this,
            &MoxPlaylistsTreeItemDelegate::repaintView);
        // Set after the connection is made, so a change reported during this call still repaints
        // the view.
        dis->listener.setParams(params);
        vis = dis;
    } else if (loc.type == MoxNav::Type::Slack && loc.skView == MoxNav::SlackView::Channel) {
        auto sk = QSharedPointer<Vis_SkChannel>::create();
        sk->kind = 2;
        sk->delegate = this;
        sk->obs.owner = sk.data();
        sk->obs.setCallback(&skChanChanged);
        sk->obs.setParams(loc.skWorld, loc.skChannel, 2, iconSize);
        vis = sk;
    } else {
        vis = QSharedPointer<Vis_Unknown>::create();
    }
    m_vis.insert(loc, vis);
    return vis.data();
}

void MoxPlaylistsTreeItemDelegate::pruneRows()
{
    if (!m_model || !m_view)
        return;
    QSet<MoxNavLoc> seen;
    const int height = m_view->viewport()->height();
    int y = 0;
    while (y < height) {
        const QModelIndex index = m_view->indexAt(QPoint(0, y));
        if (!index.isValid())
            break;
        const QRect r = m_view->visualRect(index);
        // Ensures progress: past this test bottom + 1 is at least y, so the next y, bottom + 2, is
        // larger and the loop ends.
        if (!r.isValid() || r.bottom() + 1 < y)
            break;
        const MoxNavLoc loc = index.data(MoxPlaylistsTreeModel::LocationRole).value<MoxNavLoc>();
        if (!loc.isNone())
            seen.insert(loc);
        // Lands one pixel inside the next row: with rows 20 high, the first ends at 19 and y
        // becomes 21, within 20 to 39.
        y = r.bottom() + 2;
    }
    for (auto it = m_vis.begin(); it != m_vis.end();) {
        if (seen.contains(it.key()))
            ++it;
        else
            it = m_vis.erase(it);
    }
}

void MoxPlaylistsTreeItemDelegate::changeOwnUserId(FlakeId user)
{
    bool changed = false;
    for (const auto& vis : qAsConst(m_vis)) {
        // The cast below is valid only for kind 1, which getVisPtr sets on Vis_DisChannel alone.
        if (vis->kind != 1)
            continue;
        auto* dis = static_cast<Vis_DisChannel*>(vis.data());
        DisListen::ChannelParams params = dis->listener.params();
        if (params.ownUserId == user)
            continue;
        params.ownUserId = user;
        dis->listener.setParams(params);
        changed = true;
    }
    if (changed)
        repaintView();
}

void MoxPlaylistsTreeItemDelegate::repaintView()
{
    // Item views paint on their viewport, so that is what must be updated. update only schedules a
    // repaint, so a listener may call this even during paint.
    if (m_view)
        m_view->viewport()->update();
}

#include "discord/social/DisIgnoreListEditor.h"

#include "discord/client/DisCache.h"
#include "discord/client/DisClient.h"
#include "discord/ui/DisListen.h"
#include "discord/ui/DisManager.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QRegExp>
#include <QtCore/QSet>
#include <QtCore/QTimer>
#include <QtGui/QKeySequence>
#include <QtGui/QPainter>
#include <QtWidgets/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

namespace {

QString trEditor(const char* text)
{
    return QCoreApplication::translate("DisIgnoreListEditor", text);
}

constexpr int PruneDelayMs = 50;
constexpr int RemoveIconShape = 226;
constexpr qreal DisabledOpacity = 0.5;

FlakeId userOf(const QModelIndex& index)
{
    const QVariant v = index.data(Qt::UserRole);
    return v.userType() == qMetaTypeId<FlakeId>() ? v.value<FlakeId>() : FlakeId();
}

QString nameOf(FlakeId user)
{
    return g_disClient && !user.isNull() ? DisCache::userName(user) : QString();
}

} // namespace

struct DisIgnoreListEditorImpl::Vis {
    DisUserListener listener;
};

struct DisIgnoreListEditorImpl::Priv {
    QLineEdit* filter = nullptr;
    DisIgnoreListEditorModel* model = nullptr;
    DisIgnoreListFilterProxyModel* proxy = nullptr;
    QListView* list = nullptr;
    QAction* remove = nullptr;
};

// ---- the model

DisIgnoreListEditorModel::DisIgnoreListEditorModel(QObject* parent) : QAbstractListModel(parent)
{
    if (!g_disManager)
        return;
    const QSet<FlakeId> users = g_disManager->mutedUsers();
    m_users.reserve(users.size());
    for (FlakeId user : users)
        m_users.append(user);
    connect(g_disManager, &DisManager::mutedUsersChanged, this, &DisIgnoreListEditorModel::ignoredUsersChanged);
}

DisIgnoreListEditorModel::~DisIgnoreListEditorModel() = default;

int DisIgnoreListEditorModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_users.size();
}

QVariant DisIgnoreListEditorModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::UserRole || index.parent().isValid() || index.row() < 0 || index.row() >= m_users.size())
        return {};
    return QVariant::fromValue(m_users.at(index.row()));
}

void DisIgnoreListEditorModel::ignoredUsersChanged(const QSet<FlakeId>& added, const QSet<FlakeId>& removed)
{
    for (int i = 0; i < m_users.size();) {
        if (!removed.contains(m_users.at(i))) {
            ++i;
            continue;
        }
        beginRemoveRows(QModelIndex(), i, i);
        m_users.remove(i);
        endRemoveRows();
    }
    if (added.isEmpty())
        return;
    const int first = m_users.size();
    beginInsertRows(QModelIndex(), first, first + added.size() - 1);
    for (FlakeId user : added)
        m_users.append(user);
    endInsertRows();
}

// ---- the filter

bool DisIgnoreListFilterProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    const QRegExp pattern = filterRegExp();
    if (pattern.isEmpty())
        return true;
    const FlakeId user = userOf(sourceModel()->index(sourceRow, 0, sourceParent));
    const QString name = nameOf(user);
    // Users the store does not know cannot be matched by name: keep them.
    if (name.isEmpty())
        return true;
    return pattern.indexIn(name) >= 0;
}

// ---- the delegate

DisIgnoreListEditorDelegate::DisIgnoreListEditorDelegate(QAbstractItemView* view)
    : QStyledItemDelegate(view)
    , m_view(view)
    , m_pruneTimer(new QTimer(this))
{
    m_pruneTimer->setObjectName(QStringLiteral("pruneTimer"));
    m_pruneTimer->setSingleShot(true);
    m_pruneTimer->setInterval(PruneDelayMs);
    connect(m_pruneTimer, &QTimer::timeout, this, &DisIgnoreListEditorDelegate::prune);
}

DisIgnoreListEditorDelegate::~DisIgnoreListEditorDelegate() = default;

void DisIgnoreListEditorDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const int side = opt.rect.height();
    opt.decorationSize = QSize(side, side);
    opt.decorationPosition = QStyleOptionViewItem::Left;
    opt.features |= QStyleOptionViewItem::HasDecoration;
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    const QRect decoration = style->subElementRect(QStyle::SE_ItemViewItemDecoration, &opt, widget);

    SharedImage image;
    const FlakeId user = userOf(index);
    if (!user.isNull()) {
        QSharedPointer<DisIgnoreListEditorImpl::Vis>& vis = m_vis[user];
        if (!vis) {
            vis = QSharedPointer<DisIgnoreListEditorImpl::Vis>::create();
            QPointer<QAbstractItemView> view = m_view;
            connect(&vis->listener, &DisUserListener::propertiesChanged, this, [view] {
                if (view)
                    view->viewport()->update();
            });
            DisListen::UserParams params;
            params.userId = user;
            params.avatarSize = decoration.height();
            params.props = DisListen::UserProps::Name | DisListen::UserProps::Discrim | DisListen::UserProps::Avatar
                | DisListen::UserProps::Status;
            vis->listener.setParams(params);
        }
        const QString name = nameOf(user);
        opt.text = name.isEmpty() ? QStringLiteral("...") : name;
        image = vis->listener.userAvatar();
    }

    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    if (image && !decoration.isEmpty()) {
        painter->save();
        if (!(opt.state & QStyle::State_Enabled))
            painter->setOpacity(DisabledOpacity);
        painter->drawPixmap(decoration, image.pixmap());
        painter->restore();
    }
    if (!m_pruneTimer->isActive())
        m_pruneTimer->start();
}

void DisIgnoreListEditorDelegate::prune()
{
    QSet<FlakeId> shown;
    if (m_view) {
        QModelIndex index = m_view->indexAt(QPoint(0, 0));
        while (index.isValid()) {
            shown.insert(userOf(index));
            index = m_view->indexAt(QPoint(0, m_view->visualRect(index).bottom() + 1));
        }
    }
    for (auto it = m_vis.begin(); it != m_vis.end();) {
        if (shown.contains(it.key()))
            ++it;
        else
            it = m_vis.erase(it);
    }
}

// ---- the window

DisIgnoreListEditor::DisIgnoreListEditor(QWidget* parent)
    : QWidget(parent)
    , d(std::make_unique<DisIgnoreListEditorImpl::Priv>())
{
    d->filter = new QLineEdit(this);
    d->filter->setPlaceholderText(trEditor("Filter"));
    d->model = new DisIgnoreListEditorModel(this);
    d->proxy = new DisIgnoreListFilterProxyModel(this);
    d->proxy->setSourceModel(d->model);
    d->proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    d->list = new QListView(this);
    d->remove = new QAction(trEditor("Remove Ignore"), this);
    auto* delegate = new DisIgnoreListEditorDelegate(d->list);
    d->list->setSelectionMode(QAbstractItemView::SingleSelection);
    d->list->setUniformItemSizes(true);
    d->list->setItemDelegate(delegate);
    d->list->setModel(d->proxy);
    d->list->setContextMenuPolicy(Qt::ActionsContextMenu);
    d->list->addAction(d->remove);
    d->list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    d->remove->setShortcut(QKeySequence::Delete);
    d->remove->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    d->remove->setIcon(MoxGuiIcons::qiconOfShape(RemoveIconShape));
    addAction(d->remove);
    connect(d->list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &DisIgnoreListEditor::updateAction);
    connect(d->remove, &QAction::triggered, this, &DisIgnoreListEditor::removeSelected);
    connect(d->filter, &QLineEdit::textChanged, this,
            [this](const QString& text) { d->proxy->setFilterWildcard(text); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(d->filter);
    layout->addWidget(d->list, 1);
    auto* row = new QHBoxLayout;
    auto* button = new QToolButton(this);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setDefaultAction(d->remove);
    row->addWidget(button);
    row->addStretch();
    layout->addLayout(row);
    updateAction();
}

DisIgnoreListEditor::~DisIgnoreListEditor() = default;

void DisIgnoreListEditor::updateAction()
{
    d->remove->setEnabled(d->list->selectionModel()->hasSelection());
}

void DisIgnoreListEditor::removeSelected()
{
    QVector<FlakeId> users;
    for (const QModelIndex& index : d->list->selectionModel()->selectedIndexes())
        users.append(userOf(index));
    for (FlakeId user : qAsConst(users)) {
        if (g_disManager && !user.isNull())
            g_disManager->removeMutedUser(user);
    }
}

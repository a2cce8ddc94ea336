/*
 * Shows the users muted in g_disManager as a filterable list and lets the selected one be removed.
 * DisIgnoreListEditorModel holds only user ids, the filter proxy looks up names to match them, and
 * the delegate looks up names and avatars while painting. Removal goes the long way round: the
 * window asks the manager, and the model drops the row when mutedUsersChanged arrives. Without a
 * manager the list stays empty.
 */
#include "discord/social/DisIgnoreListEditor.h"

#include "discord/client/DisCache.h"
#include "discord/client/DisClient.h"
#include "discord/social/DisUserRowAvatars.h"
#include "discord/ui/DisManager.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QRegExp>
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
    return DisUserRowAvatars::userOf(index);
}

QString nameOf(FlakeId user)
{
    // An empty result stands for a null user, an absent client or a name that is not known; the
    // filter and the delegate both rely on this.
    return g_disClient && !user.isNull() ? DisCache::userName(user) : QString();
}

} // namespace

// Plain pointers without ownership: the objects are children of the window, which deletes them
// through Qt.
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
    // The set has no defined order, so neither do the rows at first; users added later go to the
    // end.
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
    // Only the id is offered, under UserRole. There is no display text, which is why the filter
    // and the delegate fetch names themselves.
    if (role != Qt::UserRole || index.parent().isValid() || index.row() < 0 || index.row() >= m_users.size())
        return {};
    return QVariant::fromValue(m_users.at(index.row()));
}

void DisIgnoreListEditorModel::ignoredUsersChanged(const QSet<FlakeId>& added, const QSet<FlakeId>& removed)
{
    // The index stays put after a removal because the next user slides into that place; advancing
    // would skip it. Rows are removed one at a time since the affected ones need not be adjacent.
    for (int i = 0; i < m_users.size();) {
        if (!removed.contains(m_users.at(i))) {
            ++i;
            continue;
        }
        beginRemoveRows(QModelIndex(), i, i);
        m_users.remove(i);
        endRemoveRows();
    }
    // With nothing added, the last row below would be first - 1, which is not a valid range for
    // beginInsertRows.
    if (added.isEmpty())
        return;
    const int first = m_users.size();
    // The last row is inclusive: with 3 users and 2 added, rows 3 to 4 are announced. Exactly that
    // many must be appended before endInsertRows.
    beginInsertRows(QModelIndex(), first, first + added.size() - 1);
    for (FlakeId user : added)
        m_users.append(user);
    endInsertRows();
}

// ---- the filter

bool DisIgnoreListFilterProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    // The base class would match against display text, which the model does not provide, hence
    // this override.
    const QRegExp pattern = filterRegExp();
    if (pattern.isEmpty())
        return true;
    const FlakeId user = userOf(sourceModel()->index(sourceRow, 0, sourceParent));
    const QString name = nameOf(user);
    // Users the store does not know cannot be matched by name: keep them.
    if (name.isEmpty())
        return true;
    // A match anywhere in the name is enough, so "bo" finds "Jimbo". Case is ignored through the
    // setting made on the proxy by the window.
    return pattern.indexIn(name) >= 0;
}

// ---- the delegate

DisIgnoreListEditorDelegate::DisIgnoreListEditorDelegate(QAbstractItemView* view)
    : QStyledItemDelegate(view), m_avatars(new DisUserRowAvatars(PruneDelayMs, this))
{
    m_avatars->setView(view);
}

DisIgnoreListEditorDelegate::~DisIgnoreListEditorDelegate() = default;

int DisIgnoreListEditorDelegate::visCount() const
{
    return m_avatars->users().size();
}

void DisIgnoreListEditorDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
    const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    // Has to run before the text is set, as it fills the option from the model and would overwrite
    // it.
    initStyleOption(&opt, index);
    QStyle* style = nullptr;
    const QRect decoration = DisUserRowAvatars::squareDecoration(&opt, &style);

    SharedImage image;
    const FlakeId user = userOf(index);
    if (!user.isNull()) {
        // The avatar is requested at the height of the decoration square, so its size follows the
        // row layout.
        image = m_avatars->avatar(user, decoration.height());
        const QString name = nameOf(user);
        // The dots keep a row visible and selectable while its user has no known name.
        opt.text = name.isEmpty() ? QStringLiteral("...") : name;
    }

    // The style draws background, selection and text first; the avatar goes on top, or the
    // background would cover it.
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);

    if (image && !decoration.isEmpty()) {
        painter->save();
        // The pixmap is drawn by hand, so the style does not dim it for a disabled view. Save and
        // restore keep the opacity from leaking into the next row.
        if (!(opt.state & QStyle::State_Enabled))
            painter->setOpacity(DisabledOpacity);
        painter->drawPixmap(decoration, image.pixmap());
        painter->restore();
    }
    // Called at the end of every row's paint, also when no avatar was drawn.
    m_avatars->painted();
}

// ---- the window

DisIgnoreListEditor::DisIgnoreListEditor(QWidget* parent)
    : QWidget(parent), d(std::make_unique<DisIgnoreListEditorImpl::Priv>())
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
    // Lets the view measure one row and reuse its size, which holds as long as every row has the
    // same height.
    d->list->setUniformItemSizes(true);
    d->list->setItemDelegate(delegate);
    d->list->setModel(d->proxy);
    d->list->setContextMenuPolicy(Qt::ActionsContextMenu);
    d->list->addAction(d->remove);
    d->list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    d->remove->setShortcut(QKeySequence::Delete);
    // The shortcut works in a widget holding the action and in its children. The action is
    // therefore added to the window as well as to the list, where it also forms the context menu.
    d->remove->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    d->remove->setIcon(MoxGuiIcons::qiconOfShape(RemoveIconShape));
    addAction(d->remove);
    // The selection model is created by setModel, so this must stay below that call.
    connect(d->list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
        &DisIgnoreListEditor::updateAction);
    connect(d->remove, &QAction::triggered, this, &DisIgnoreListEditor::removeSelected);
    // The text is read as a wildcard pattern: "b?b" matches "Bob". An empty text shows every row
    // again.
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
    // Nothing is selected yet, so this starts the action, and the button tied to it, disabled.
    updateAction();
}

DisIgnoreListEditor::~DisIgnoreListEditor() = default;

void DisIgnoreListEditor::updateAction()
{
    d->remove->setEnabled(d->list->selectionModel()->hasSelection());
}

void DisIgnoreListEditor::removeSelected()
{
    // The ids are collected first because a removal can make the model drop rows through
    // mutedUsersChanged, which would invalidate indexes still waiting in the loop.
    QVector<FlakeId> users;
    for (const QModelIndex& index : d->list->selectionModel()->selectedIndexes())
        users.append(userOf(index));
    for (FlakeId user : qAsConst(users)) {
        if (g_disManager && !user.isNull())
            g_disManager->removeMutedUser(user);
    }
}

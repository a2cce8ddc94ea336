/*
 * Draws a multi-select list of user lines and builds the searchable members browser around it.
 * Search text or a new target reaches Priv::checkRunQuery, whose query calls back with ids for
 * SkUserListWidget::setUsers; the view takes its rows from keysList and their lines from mapItem.
 * A selection change goes through Priv::updateSelectionDependent to the actions and the detail
 * pane. Set the list's world before its users, as mapItem binds each line to the world of that
 * moment.
 */
#include "slack/browse/SkMembersListImpl.h"

#include "slack/browse/SkMemberDetail.h"
#include "slack/ui/SkMenu.h"
#include "toolkit/MoxPaintUtils.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QStackedLayout>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

namespace SkUserListWidgetImpl {

constexpr Sk::UserLineFeats::Flags AllFeats = 31;
constexpr QPoint LineOffset(1, 1);

// Row keys are user ids, so the line's own user identifies the row to repaint.
void lineChanged(Sk::EasyUserLine* line)
{
    auto* l = static_cast<Vis::Line*>(line);
    l->view->markKeyDirty(l->user());
}

// Both notices mark the whole row dirty; the rectangle given to the second is ignored.
const Sk::EasyUserLine::Callbacks lineCbs = {lineChanged,
    [](Sk::EasyUserLine* line, const QRect&) { lineChanged(line); }};

Vis::Vis(ListView* view) : view(view)
{
    line.view = view;
}

ListView::ListView(QWidget* parent) : UniListView(parent)
{
    style = Sk::UserLineStyle::create(layoutDirection(), font(), palette());
    // Leaves one pixel above and below the text, matching LineOffset: a text height of 16 gives
    // rows of 18.
    const int h = style.textHeight() + 2;
    setRowHeight(h);
    verticalScrollBar()->setSingleStep(h);
    setSelectionMode(MultiSelection);
    _currentPolicy = 1;
    _selectionPolicy = 1;
}

ListView::~ListView() = default;

// Hands out a pointer into users itself, not a copy, so a change to users must be followed by
// listingChanged.
void ListView::keysList(const SkId** keys, int* count)
{
    *keys = users.constData();
    *count = users.size();
}

void ListView::paintItem(QPainter* painter, const QRegion&, const QRect& rowRect, const SkId& key,
    const Util::RefCounted<Vis>& vis)
{
    const QColor highlight = palette().color(QPalette::Highlight);
    // Selection wins over the current row: a selected row is filled, and the border appears only
    // on a current row that is not selected.
    Sk::UserLineState state = Sk::UserLineState::Normal;
    if (_selection.contains(key)) {
        painter->fillRect(rowRect, highlight);
        state = Sk::UserLineState::Selected;
    } else if (_hasCurrent && _currentKey == key) {
        MoxPaintUtils::fillBorderRect(painter, rowRect, QMargins(1, 1, 1, 1), highlight);
    }
    Sk::EasyUserLine& line = vis->line;
    // The line may have become dirty since mapItem laid it out, so bring the layout up to date
    // before painting.
    if (line.isLayoutDirty())
        line.runLayout();
    line.paint(painter, state, rowRect.topLeft() + LineOffset, rowRect);
}

Util::RefCounted<Vis> ListView::mapItem(const SkId& key)
{
    auto vis = Util::RefCounted<Vis>::make(this);
    vis->line.setCallbacks(&lineCbs);
    vis->line.setStyle(style);
    vis->line.setParams(world, key, AllFeats);
    vis->line.runLayout();
    return vis;
}

void ListView::unmapItem(const SkId&, const Util::RefCounted<Vis>&)
{
}

bool ListView::itemContextMenuEvent(const SkId& key, QContextMenuEvent* event)
{
    // popup returns at once, so the menu lives on the heap and deletes itself when closed.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    SkMenu::addUserMenuActions(menu, world, key, this);
    menu->popup(event->globalPos());
    return true;
}

} // namespace SkUserListWidgetImpl

using SkUserListWidgetImpl::ListView;

SkUserListWidget::SkUserListWidget(QWidget* parent) : QWidget(parent), m_view(new ListView(this))
{
    auto* layout = new QStackedLayout(this);
    layout->addWidget(m_view);
    connect(m_view, &UniListViewBase::selectionChanged, this, &SkUserListWidget::selectionChanged);
}

SkUserListWidget::~SkUserListWidget() = default;

SkWorld SkUserListWidget::world() const
{
    return m_view->world;
}
void SkUserListWidget::setWorld(SkWorld world)
{
    m_view->world = world;
}
QVector<SkId> SkUserListWidget::users() const
{
    return m_view->users;
}

void SkUserListWidget::setUsers(const QVector<SkId>& users)
{
    // Compares buffers, not contents: passing back the vector that users() returned is skipped,
    // while an equal list in another buffer is listed again.
    if (users.constData() == m_view->users.constData())
        return;
    m_view->users = users;
    m_view->listingChanged();
}

QSet<SkId> SkUserListWidget::selection() const
{
    return m_view->selectedKeys();
}

Qt::ScrollBarPolicy SkUserListWidget::verticalScrollBarPolicy() const
{
    return m_view->verticalScrollBarPolicy();
}

void SkUserListWidget::setVerticalScrollBarPolicy(Qt::ScrollBarPolicy policy)
{
    m_view->setVerticalScrollBarPolicy(policy);
}

// ---- SkMembersListWidget ------------------------------------------------------------------

namespace SkMembersListWidgetImpl {

Priv::Priv(SkMembersListWidget* q) : QObject(q), q(q)
{
    query.owner = this;
    query.setCallback([](Sk::UserListQuery* h, Sk::Slice<const SkId> users) {
        // Copying the slice gives the list ids of its own, independent of the query's storage.
        static_cast<Query*>(h)->owner->list->setUsers(QVector<SkId>(users.begin(), users.end()));
    });
}

void Priv::checkRunQuery()
{
    if (!world) {
        query.cancel();
        return;
    }
    if (chan.isNull())
        query.startAsWorkspace(world, search->text());
    else
        query.startAsChan(world, chan, search->text());
}

void Priv::updateSelectionDependent()
{
    const QSet<SkId> selected = list->selection();
    // Just one selected row names a user. With none, or with two or more, the null id goes to the
    // actions and the detail pane, and the pane is disabled.
    const SkId user = selected.size() == 1 ? *selected.cbegin() : SkId();
    actions->setWorldAndUser(world, user);
    detail->setWorldAndUser(world, user);
    detail->setEnabled(world != 0 && !user.isNull());
}

} // namespace SkMembersListWidgetImpl

using SkMembersListWidgetImpl::Priv;

SkMembersListWidget::SkMembersListWidget(QWidget* parent) : QWidget(parent), d(new Priv(this))
{
    d->actions = new Sk::UserCommonQActions(d);
    d->actions->setContextWidget(this);

    d->search = new QLineEdit(this);
    d->search->setPlaceholderText(QCoreApplication::translate("Slack_Members_List", "Search"));
    d->list = new SkUserListWidget(this);
    d->list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    d->detail = new SkMemberDetailWidget(this);
    d->detail->setContentsMargins(10, 0, 0, 0);

    auto* column = new QWidget(this);
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->addWidget(d->search);
    columnLayout->addWidget(d->list, 1);
    d->splitter = new QSplitter(Qt::Horizontal, this);
    d->splitter->addWidget(column);
    d->splitter->addWidget(d->detail);

    d->dmButton = new QToolButton(this);
    d->dmButton->setDefaultAction(d->actions->dmAction());
    d->dmButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    auto* row = new QHBoxLayout;
    row->setAlignment(Qt::AlignLeft);
    row->addWidget(d->dmButton);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(d->splitter, 1);
    layout->addLayout(row);

    setFocusProxy(d->search);
    // textEdited fires for typing but not for setText, so code that sets the text must call
    // checkRunQuery itself.
    connect(d->search, &QLineEdit::textEdited, d, &Priv::checkRunQuery);
    connect(d->list, &SkUserListWidget::selectionChanged, d, &Priv::updateSelectionDependent);
    // Nothing is selected yet, so this starts the detail pane disabled.
    d->updateSelectionDependent();
}

SkMembersListWidget::~SkMembersListWidget() = default;

SkWorld SkMembersListWidget::world() const
{
    return d->world;
}
SkId SkMembersListWidget::chan() const
{
    return d->chan;
}

void SkMembersListWidget::setAsWorkspace(SkWorld world)
{
    setAsChan(world, SkId());
}

void SkMembersListWidget::setAsChan(SkWorld world, SkId chan)
{
    if (world == d->world && chan == d->chan)
        return;
    d->world = world;
    d->chan = chan;
    // The list needs the new world before the query can deliver users, or their lines would be
    // bound to the old one.
    d->list->setWorld(world);
    d->checkRunQuery();
    // The world can change without a selectionChanged signal, so the actions and the detail pane
    // are brought up to date here.
    d->updateSelectionDependent();
}

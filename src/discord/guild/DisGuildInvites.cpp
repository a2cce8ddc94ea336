/*
 * Shows a guild's invites in a table and lets a user with the right to manage them refresh the
 * list or delete one invite. Priv drives the page: a change of user, guild or rights leads to
 * checkUserAndGuild, which starts the first fetch, and fetchEnded hands the reply to TableModel. A
 * deletion does not remove its row; the row is greyed, verifyTimer runs, and a fresh fetch then
 * replaces the rows with what the service still lists. Deletions not yet confirmed are carried
 * from fetch to fetch in the pending map.
 */
#include "discord/guild/DisGuildInvites.h"

#include "discord/client/DisCache.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisClientOps.h"
#include "discord/guild/DisGuildPermWarningBanner.h"
#include "discord/guild/DisRoles.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxToolButton.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QPalette>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QTableView>
#include <QtWidgets/QVBoxLayout>

namespace DisGuildInvitesImpl {

namespace {

// Shortest time from the start of a fetch until the Refresh button can be used again.
constexpr int RefetchMs = 3000;
// Long enough for the service to have handled the deletion first.
constexpr int VerifyMs = 1000;
constexpr int RowPadding = 4;
// Must match the cases in data() and headerData(); setPendingDeletion() also derives the last
// column to repaint from it.
constexpr int ColumnCount = 5;

QString editText(const char* text)
{
    return QCoreApplication::translate("Discord_Guild_Invites_Edit", text);
}

QString stringOf(const Dread::Ctx* ctx, Dread::VMap map, const char* key)
{
    Dread::VString s;
    return Dread::find(ctx, map, key, &s) ? Dread::toQString(s) : QString();
}

// Builds a row from one invite object. Absent fields fall back to empty text, a null id or 0, so
// an incomplete object still gives a row.
Row rowFrom(const Dread::Ctx* ctx, Dread::VMap map)
{
    Row row;
    row.created = QDateTime::fromString(stringOf(ctx, map, "created_at"), Qt::ISODateWithMs);
    const int maxAge = Dread::findOr(ctx, map, "max_age", 0);
    // The expiry is computed from the creation time: created at 12:00:00 with a max_age of 3600
    // expires at 13:00:00. With a max_age of 0, or a creation time that can't be parsed, expires
    // stays invalid and data() shows "Never".
    if (maxAge > 0 && row.created.isValid())
        row.expires = row.created.addSecs(maxAge);
    row.code = stringOf(ctx, map, "code");
    const Dread::VMap inviter = Dread::findOr(ctx, map, "inviter", Dread::emptyMap);
    row.inviterText = stringOf(ctx, inviter, "username") + QLatin1Char('#') + stringOf(ctx, inviter, "discriminator");
    row.inviterId = Dread::findOr(ctx, inviter, "id", FlakeId());
    row.uses = Dread::findOr(ctx, map, "uses", 0);
    return row;
}

} // namespace

TableModel::TableModel(QObject* parent) : QAbstractTableModel(parent)
{
}
TableModel::~TableModel() = default;

// Replaces all rows with the fetched list, greying those whose code is in pending. Because the old
// rows are really removed, the view's selection goes with them.
void TableModel::loadFetchedData(const Dread::Ctx* ctx, Dread::VList list, const QSet<QString>& pending)
{
    // An empty model must skip this, as the last row passed to beginRemoveRows would be -1. The
    // check before beginInsertRows has the same purpose.
    if (!m_rows.isEmpty()) {
        beginRemoveRows(QModelIndex(), 0, m_rows.size() - 1);
        m_rows.clear();
        endRemoveRows();
    }
    QVector<Row> rows;
    for (quint32 i = 0; i < list.count; ++i) {
        const Dread::Val* v = Dread::listItem(ctx, list, i);
        if (v->type != Dread::TMap)
            continue;
        rows.append(rowFrom(ctx, v->map));
        rows.last().pendingDeletion = pending.contains(rows.last().code);
    }
    if (rows.isEmpty())
        return;
    beginInsertRows(QModelIndex(), 0, rows.size() - 1);
    m_rows = rows;
    endInsertRows();
}

// Gives an empty string for a row out of range, which deleteInvite() takes as nothing to delete.
QString TableModel::inviteCodeAtRow(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows[row].code : QString();
}

void TableModel::removeRowForCode(const QString& code)
{
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].code == code) {
            beginRemoveRows(QModelIndex(), i, i);
            m_rows.remove(i);
            endRemoveRows();
            return;
        }
    }
}

// Greys the row at once, before any fetch. The change is announced for every column because data()
// applies the disabled colour to the whole row; a row already marked emits nothing.
void TableModel::setPendingDeletion(const QString& code)
{
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].code == code && !m_rows[i].pendingDeletion) {
            m_rows[i].pendingDeletion = true;
            emit dataChanged(index(i, 0), index(i, ColumnCount - 1));
        }
    }
}

int TableModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat, so a valid parent, which is a cell, has no children.
    return parent.isValid() ? 0 : m_rows.size();
}

int TableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return QVariant();
    const Row& row = m_rows[index.row()];
    if (role == Qt::ForegroundRole) {
        // A deletion in flight is not done until the service stops listing it.
        if (row.pendingDeletion)
            return QGuiApplication::palette().color(QPalette::Disabled, QPalette::Text);
        // An invalid value leaves the view to use its normal text colour.
        return QVariant();
    }
    if (role != Qt::DisplayRole)
        return QVariant();
    switch (index.column()) {
    case 0:
        return row.created;
    case 1:
        return row.expires.isValid() ? QVariant(row.expires) : QVariant(editText("Never"));
    case 2:
        return row.inviterText;
    case 3:
        return row.code;
    case 4:
        return row.uses;
    default:
        return QVariant();
    }
}

QVariant TableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case 0:
        return editText("Created");
    case 1:
        return editText("Expires");
    case 2:
        return editText("Inviter");
    case 3:
        return editText("Code");
    case 4:
        return editText("Uses");
    default:
        return QVariant();
    }
}

struct Priv {
    DisGuildInvites* page = nullptr;
    FlakeId ownUserId;
    FlakeId guildId;
    DisGuildPermWarningBanner* banner = nullptr;
    TableModel* model = nullptr;
    QTableView* view = nullptr;
    MoxToolButton* refreshButton = nullptr;
    MoxToolButton* deleteButton = nullptr;
    // Non-null while a fetch runs, which blocks a second one and keeps Refresh disabled. The
    // QPointer becomes null by itself if the operation is destroyed elsewhere.
    QPointer<DisDreadFetchOp> fetch;
    // Starts no fetch when it runs out; it only lets evaluateButtons() enable Refresh again.
    QTimer* refetchTimer = nullptr;
    QTimer* verifyTimer = nullptr;
    bool mayManageInvites = false;
    // Set when a fetch starts, not when it succeeds, so checkUserAndGuild() fetches by itself just
    // once for a given user and guild, however often rights change.
    bool fetched = false;
    // Deletions sent and not yet settled by a fetch: the value says whether
    // a fetch started now may settle them (the verifying pause is over).
    QHash<QString, bool> pending;
    // The deletions the running fetch settles.
    QSet<QString> settling;

    bool hasParams() const { return !ownUserId.isNull() && !guildId.isNull(); }

    // Derives both buttons from the current state. Nothing calls it automatically when fetch, the
    // timers or the rights change, so code that alters them has to call it afterwards.
    void evaluateButtons()
    {
        const bool usable = hasParams() && mayManageInvites;
        const bool refresh = usable && !fetch && !refetchTimer->isActive();
        const bool del = usable && view->selectionModel()->hasSelection();
        if (refreshButton->isEnabled() != refresh)
            refreshButton->setEnabled(refresh);
        if (deleteButton->isEnabled() != del)
            deleteButton->setEnabled(del);
    }

    void dropFetch()
    {
        if (!fetch)
            return;
        // Deletion is deferred, so the operation could still emit finished; disconnecting first
        // keeps an abandoned reply from reaching fetchEnded().
        fetch->disconnect(page);
        fetch->deleteLater();
        fetch = nullptr;
    }

    // Does nothing while another fetch runs, so a caller that needs fresh data must call
    // dropFetch() first. The buttons are left to the caller.
    void startFetchOp()
    {
        if (!hasParams() || !mayManageInvites || fetch || !g_disClient)
            return;
        fetched = true;
        refetchTimer->start();
        // Fixes now which deletions this reply may confirm. With pending holding A as true and B
        // as false, settling becomes {A}: B was sent too recently, so if the reply still lists it,
        // its row stays grey.
        settling.clear();
        for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
            if (it.value())
                settling.insert(it.key());
        }
        fetch = g_disClient->fetchGuildInvites(ownUserId, guildId, page);
        if (fetch)
            QObject::connect(fetch.data(), &DisClientFetchOp::finished, page, [this] { fetchEnded(); });
    }

    void fetchEnded()
    {
        DisDreadFetchOp* op = fetch.data();
        if (!op)
            return;
        const auto data = op->fetchedData();
        // On a failed fetch or a reply that isn't a list, the rows and pending stay as they were,
        // and a later fetch can still settle the deletions.
        if (op->error() == DisClientOp::FetchOk && data && data->root.type == Dread::TList) {
            // Settled codes have to leave pending before the model is loaded. If the service still
            // lists such an invite, the deletion did not take effect and the row returns in its
            // normal colour.
            for (const QString& code : qAsConst(settling))
                pending.remove(code);
            model->loadFetchedData(&data->ctx, data->root.list, QSet<QString>(pending.keyBegin(), pending.keyEnd()));
        }
        settling.clear();
        // This runs inside the operation's own finished signal, so it must not be deleted
        // directly.
        op->deleteLater();
        fetch = nullptr;
        evaluateButtons();
    }

    void verify()
    {
        for (auto it = pending.begin(); it != pending.end(); ++it)
            it.value() = true;
        // A fetch that started before now may predate the deletion.
        dropFetch();
        startFetchOp();
        evaluateButtons();
    }

    // Reads the rights again and brings the fetch, banner and buttons in line with them. It runs
    // after a change of user or guild and when rights may have changed.
    void checkUserAndGuild()
    {
        if (!hasParams()) {
            mayManageInvites = false;
            fetched = false;
            refetchTimer->stop();
            banner->clear();
        } else {
            mayManageInvites = DisCache::userCanManageInvitesInGuild(ownUserId, guildId);
            if (mayManageInvites) {
                if (!fetched && !fetch)
                    startFetchOp();
                banner->clear();
            } else {
                banner->setWarning(ownUserId,
                    editText("%1 does not have permission to manage invites on this server."));
            }
        }
        evaluateButtons();
    }

    // The timers and pending codes belong to the previous user and guild, so they are dropped
    // before the new pair is checked. While only one of the two ids is set, no fetch starts;
    // setting the second one triggers it.
    void paramsChanged()
    {
        refetchTimer->stop();
        verifyTimer->stop();
        fetched = false;
        pending.clear();
        // Its reply would list another guild's (or user's) invites.
        dropFetch();
        checkUserAndGuild();
    }

    void deleteInvite()
    {
        const QModelIndexList rows = view->selectionModel()->selectedRows();
        // The view allows a single selected row, so a size other than 1 means that nothing is
        // selected.
        if (!hasParams() || !mayManageInvites || rows.size() != 1 || !g_disClient)
            return;
        const QString code = model->inviteCodeAtRow(rows.first().row());
        if (code.isEmpty())
            return;
        g_disClient->removeGuildInvite(ownUserId, guildId, code);
        // Stored as false so that a refresh made before verifyTimer fires can't settle this
        // deletion.
        pending.insert(code, false);
        model->setPendingDeletion(code);
        // Ends the pause after the last fetch, so Refresh is available again unless a fetch is
        // still running.
        refetchTimer->stop();
        // Starting a running timer restarts it. Deleting A and then B 400 ms later gives one
        // verify() 1000 ms after B, covering both.
        verifyTimer->start();
        evaluateButtons();
    }

    void disChanges(const DisChanges& set)
    {
        if (!hasParams())
            return;
        if (DisRoles::changesTouchRights(set, ownUserId, guildId))
            checkUserAndGuild();
    }
};

} // namespace DisGuildInvitesImpl

using namespace DisGuildInvitesImpl;

DisGuildInvites::DisGuildInvites(QWidget* parent) : QWidget(parent), d(new Priv)
{
    d->page = this;
    d->banner = new DisGuildPermWarningBanner(this);
    d->model = new TableModel(this);
    d->view = new QTableView(this);
    d->view->setModel(d->model);
    d->view->verticalHeader()->hide();
    d->view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // All rows share one fixed height taken from the font: a line spacing of 16 gives rows of 20
    // pixels.
    d->view->verticalHeader()->setDefaultSectionSize(fontMetrics().lineSpacing() + RowPadding);
    d->view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    d->view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    d->view->setSelectionMode(QAbstractItemView::SingleSelection);
    d->view->setSelectionBehavior(QAbstractItemView::SelectRows);

    d->refreshButton = new MoxToolButton(this);
    d->refreshButton->setIcon(MoxGuiIcons::qiconOfShape(45));
    d->refreshButton->setText(QCoreApplication::translate("Discord_Guild_Edit_Misc", "Refresh"));
    d->deleteButton = new MoxToolButton(this);
    d->deleteButton->setIcon(MoxGuiIcons::qiconOfShape(226));
    d->deleteButton->setText(editText("Delete Invite"));
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    for (MoxToolButton* b : {d->refreshButton, d->deleteButton}) {
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setEnabled(false);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(d->banner);
    layout->addWidget(d->view, 1);
    layout->addLayout(buttons);

    d->refetchTimer = new QTimer(this);
    d->refetchTimer->setObjectName(QStringLiteral("refetchTimer"));
    d->refetchTimer->setSingleShot(true);
    d->refetchTimer->setInterval(RefetchMs);
    d->verifyTimer = new QTimer(this);
    d->verifyTimer->setObjectName(QStringLiteral("verifyTimer"));
    d->verifyTimer->setSingleShot(true);
    d->verifyTimer->setInterval(VerifyMs);

    connect(d->refetchTimer, &QTimer::timeout, this, [this] { d->evaluateButtons(); });
    connect(d->verifyTimer, &QTimer::timeout, this, [this] { d->verify(); });
    // Must come after setModel(), which gives the view a new selection model; a connection to an
    // earlier one would miss the selection changes.
    connect(d->view->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { d->evaluateButtons(); });
    connect(d->refreshButton, &QToolButton::clicked, this, [this] {
        d->startFetchOp();
        d->evaluateButtons();
    });
    connect(d->deleteButton, &QToolButton::clicked, this, [this] { d->deleteInvite(); });
    // Connected only here, so the client has to exist before the page is built for changes of
    // rights to reach it.
    if (g_disClient)
        connect(g_disClient, &DisClient::disChanges, this, [this](const DisChanges& c) { d->disChanges(c); });
    // Reads the buttons, the view's selection and refetchTimer, so it can only run once all of
    // them exist.
    d->evaluateButtons();
}

DisGuildInvites::~DisGuildInvites() = default;

FlakeId DisGuildInvites::ownUserId() const
{
    return d->ownUserId;
}

void DisGuildInvites::setOwnUserId(FlakeId user)
{
    // Setting the same user again must not reach paramsChanged(), which would drop the running
    // fetch and forget pending deletions. setGuildId() does likewise.
    if (user == d->ownUserId)
        return;
    d->ownUserId = user;
    d->paramsChanged();
}

FlakeId DisGuildInvites::guildId() const
{
    return d->guildId;
}

void DisGuildInvites::setGuildId(FlakeId guild)
{
    if (guild == d->guildId)
        return;
    d->guildId = guild;
    d->paramsChanged();
}

TableModel* DisGuildInvites::model() const
{
    return d->model;
}

QTableView* DisGuildInvites::tableView() const
{
    return d->view;
}

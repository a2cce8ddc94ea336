/*
 * Loads a guild's audit log and shows it as a table, with two smaller tables for the selected
 * entry. DisGuildAuditLog passes user and guild to the entries model once the cache grants the
 * right to view the log; the model fetches, and its reset empties both detail tables. Selecting a
 * row then fills them from the same fetched data. Entries refer to lists and maps that are read
 * through that data's ctx, so entry and data have to be used together.
 */
#include "discord/guild/DisGuildAuditLog.h"

#include "discord/client/DisCache.h"
#include "discord/client/DisClient.h"
#include "discord/guild/DisAuditLog.h"
#include "discord/guild/DisGuildPermWarningBanner.h"
#include "discord/guild/DisRoles.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QTableView>
#include <QtWidgets/QVBoxLayout>

#include <cstring>

namespace {

constexpr int NameCacheSize = 300;
constexpr unsigned int EmptyArenaBytes = 64;
constexpr int FetchLimit = 100;
constexpr int RowPadding = 4;
const QSize MinimumSize(800, 400);

QString tableText(const char* text)
{
    return QCoreApplication::translate("Discord_Guild_Audit_Log_Table", text);
}

// The Dread string carries a length and is compared by it, not by a terminator. The negative check
// comes before the cast, which would turn -1 into a huge size; for an empty text memcmp is
// skipped, so s.data is not looked at.
bool equals(Dread::VString s, const char* text)
{
    const size_t n = std::strlen(text);
    return s.length >= 0 && size_t(s.length) == n && (n == 0 || std::memcmp(s.data, text, n) == 0);
}

// The first change map whose "key" is `key`.
const Dread::Val* findChange(const Dread::Ctx* ctx, Dread::VList changes, const char* key, const char* field)
{
    for (quint32 i = 0; i < changes.count; ++i) {
        const Dread::Val* change = Dread::listItem(ctx, changes, i);
        Dread::VString changeKey;
        // An element that is no map, or in which "key" is not found, is passed over without ending
        // the search.
        if (change->type != Dread::TMap || !Dread::find(ctx, change->map, "key", &changeKey) || !equals(changeKey, key))
            continue;
        // The first match decides, even when it lacks the field and a later one has it; callers
        // test for null.
        return Dread::findVal(ctx, change->map, field);
    }
    return nullptr;
}

} // namespace

namespace DisGuildAuditLogUtil {

// Turns one value into what a table cell shows. 64-bit integers stay 64-bit, so 9007199254740993,
// which a double cannot hold, stays exact. Lists and maps are not expanded, only marked; empty
// ones and types not listed give an invalid QVariant, which leaves the cell blank.
QVariant dreadValueToQVariant(const Dread::Ctx*, Dread::Val v)
{
    switch (v.type) {
    case Dread::TBool:
        return bool(v.b);
    case Dread::TUint8:
        return int(v.u8);
    case Dread::TInt32:
        return int(v.i32);
    case Dread::TInt64:
        return qlonglong(v.i64);
    case Dread::TUint64:
        return qulonglong(v.u64);
    case Dread::TFloat64:
        return v.f64;
    case Dread::TString:
        return Dread::toQString(v.str);
    case Dread::TList:
        return v.list.count ? QVariant(QStringLiteral("[...]")) : QVariant();
    case Dread::TMap:
        return v.map.count ? QVariant(QStringLiteral("{...}")) : QVariant();
    default:
        return QVariant();
    }
}

} // namespace DisGuildAuditLogUtil

namespace DisGuildAuditLogTableModelImpl {

// False both when the change or its field is missing and when Dread::as refuses the value's kind.
bool findEntryChangeValue(const Dread::Ctx* ctx, Dread::VList changes, const char* key, const char* field,
    Dread::VString* out)
{
    const Dread::Val* v = findChange(ctx, changes, key, field);
    return v && Dread::as(v, out);
}

bool findEntryChangeValue(const Dread::Ctx* ctx, Dread::VList changes, const char* key, const char* field, int* out)
{
    const Dread::Val* v = findChange(ctx, changes, key, field);
    return v && Dread::as(v, out);
}

// For example, a name "general" with type 0 gives "#general", and with type 2 plain "general".
// Both are read from the same side, old or new, so a change of name alone gives the empty string.
QString findChannelNameFromChanges(const Dread::Ctx* ctx, Dread::VList changes, NewOrOldValueType which)
{
    const char* field = which == NewValue ? "new_value" : "old_value";
    Dread::VString name;
    int type = 0;
    if (!findEntryChangeValue(ctx, changes, "name", field, &name)
        || !findEntryChangeValue(ctx, changes, "type", field, &type))
        return QString(QLatin1String(""));
    const QString text = Dread::toQString(name);
    return type == 0 ? QLatin1Char('#') + text : text;
}

} // namespace DisGuildAuditLogTableModelImpl

using namespace DisGuildAuditLogTableModelImpl;

// m_data starts as m_empty and loadFetchedData refuses null, so m_data is never null, and rowCount
// and entryAt use it unchecked. Comparing it with m_empty tells whether anything is loaded.
DisGuildAuditLogTableModel::DisGuildAuditLogTableModel(QObject* parent)
    : QAbstractTableModel(parent), m_empty(new DisAuditLog::AuditLogFetchData(EmptyArenaBytes)), m_data(m_empty)
{
    m_names.setMax(NameCacheSize);
}

DisGuildAuditLogTableModel::~DisGuildAuditLogTableModel() = default;

// Repeating the same pair does nothing, which lets the page call this after each change of rights
// without a new fetch. For a new pair the old entries go first, so one guild's log is not shown
// under another while the reply is awaited.
void DisGuildAuditLogTableModel::setParams(FlakeId ownUserId, FlakeId guildId)
{
    if (ownUserId == m_ownUserId && guildId == m_guildId)
        return;
    m_ownUserId = ownUserId;
    m_guildId = guildId;
    if (m_fetch) {
        // Its reply belongs to the old parameters.
        m_fetch->disconnect(this);
        m_fetch->deleteLater();
        m_fetch = nullptr;
    }
    if (m_data != m_empty)
        loadFetchedData(m_empty);
    if (ownUserId.isNull() || guildId.isNull() || !g_disClient)
        return;
    DisClientAuditLogFetchParams params;
    params.ownUserId = ownUserId;
    params.guildId = guildId;
    params.limit = FetchLimit;
    m_fetch = g_disClient->fetchAuditLog(params, this);
    if (m_fetch)
        connect(m_fetch.data(), &DisClientFetchOp::finished, this, &DisGuildAuditLogTableModel::fetchFinished);
}

// Forgetting the ids also makes a later setParams with the same pair fetch again instead of
// returning early.
void DisGuildAuditLogTableModel::clear()
{
    m_ownUserId = FlakeId();
    m_guildId = FlakeId();
    if (m_data != m_empty)
        loadFetchedData(m_empty);
}

// A name is looked up once and then kept until the cache drops it or newly loaded data clears it.
QString DisGuildAuditLogTableModel::cachedUserName(FlakeId user)
{
    if (QString* name = m_names.object(user))
        return *name;
    const QString name = DisCache::userName(user) + DisCache::userDiscrimWithHash(user);
    m_names.insert(user, name, 1);
    return name;
}

// The pointer leads into m_data and holds only as long as that data is kept.
const DisAuditLog::Entry* DisGuildAuditLogTableModel::entryAt(int row) const
{
    return row >= 0 && row < m_data->entries.size() ? &m_data->entries[row] : nullptr;
}

void DisGuildAuditLogTableModel::loadFetchedData(const Data& data)
{
    if (!data)
        return;
    beginResetModel();
    // Swapped inside the reset, so views drop their old indexes and read the row count again.
    // Names are then looked up afresh.
    m_data = data;
    m_names.clear();
    endResetModel();
}

void DisGuildAuditLogTableModel::fetchFinished()
{
    DisClientAuditLogFetchOp* op = m_fetch.data();
    if (!op)
        return;
    if (op->error() == DisClientOp::FetchOk && op->fetchedData())
        loadFetchedData(op->fetchedData());
    // This runs in answer to the operation's own signal, so its deletion is left to the event
    // loop. m_fetch is cleared by hand because the object still exists until then.
    op->deleteLater();
    m_fetch = nullptr;
}

int DisGuildAuditLogTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_data->entries.size();
}

int DisGuildAuditLogTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 4;
}

QVariant DisGuildAuditLogTableModel::data(const QModelIndex& index, int role) const
{
    const DisAuditLog::Entry* entry = entryAt(index.row());
    if (role != Qt::DisplayRole || !entry || !index.isValid())
        return QVariant();
    auto* self = const_cast<DisGuildAuditLogTableModel*>(this);
    switch (index.column()) {
    case 0:
        // The time is derived from the entry's id; no separate time field is read.
        return entry->id.toDateTime_Discord();
    case 1:
        return entry->userId.isNull() ? QString(QLatin1String("")) : self->cachedUserName(entry->userId);
    case 2:
        return DisAuditLog::actionTypeString(entry->actionType);
    case 3:
        return target(*entry);
    default:
        return QVariant();
    }
}

QVariant DisGuildAuditLogTableModel::target(const DisAuditLog::Entry& entry) const
{
    DisAuditLog::Action::Type type = 0;
    // Blank for an entry without a target or with an action type that sanitizeActionType turns
    // down.
    if (entry.targetId.isNull() || !DisAuditLog::sanitizeActionType(&type, entry.actionType))
        return QVariant();
    auto* self = const_cast<DisGuildAuditLogTableModel*>(this);
    switch (type) {
    // Types 10 and 12 take the name from the entry's own changes, 10 from the new values and 12
    // from the old ones. The types below look the target id up in the cache, as a channel or as a
    // user; others stay blank.
    case 10:
        return findChannelNameFromChanges(&m_data->ctx, entry.changes, NewValue);
    case 12:
        return findChannelNameFromChanges(&m_data->ctx, entry.changes, OldValue);
    case 11:
    case 13:
    case 14:
    case 15:
        return DisCache::guildChannelDisplayName(entry.targetId);
    case 20:
    case 22:
    case 23:
    case 24:
    case 25:
    case 72:
        return self->cachedUserName(entry.targetId);
    default:
        return QVariant();
    }
}

QVariant DisGuildAuditLogTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case 0:
        return tableText("Timestamp");
    case 1:
        return tableText("User");
    case 2:
        return tableText("Action");
    case 3:
        return tableText("Target");
    default:
        return QVariant();
    }
}

DisAuditChangesModel::DisAuditChangesModel(QObject* parent) : QAbstractTableModel(parent)
{
}
DisAuditChangesModel::~DisAuditChangesModel() = default;

// Keeps the converted rows and not the entry, so each new selection has to call this again.
void DisAuditChangesModel::setEntry(const QSharedPointer<const DisAuditLog::AuditLogFetchData>& data,
    const DisAuditLog::Entry& entry)
{
    beginResetModel();
    m_rows.clear();
    const Dread::Ctx* ctx = &data->ctx;
    for (quint32 i = 0; i < entry.changes.count; ++i) {
        const Dread::Val* change = Dread::listItem(ctx, entry.changes, i);
        Dread::VString key;
        // Such a change gets no row, so there can be fewer rows than changes.
        if (change->type != Dread::TMap || !Dread::find(ctx, change->map, "key", &key))
            continue;
        const Dread::Val* oldValue = Dread::findVal(ctx, change->map, "old_value");
        const Dread::Val* newValue = Dread::findVal(ctx, change->map, "new_value");
        // Either side can be missing, and the conversion takes a Val rather than a pointer, so a
        // default one is passed instead.
        m_rows.append({Dread::toQString(key),
            DisGuildAuditLogUtil::dreadValueToQVariant(ctx, oldValue ? *oldValue : Dread::Val()),
            DisGuildAuditLogUtil::dreadValueToQVariant(ctx, newValue ? *newValue : Dread::Val())});
    }
    endResetModel();
}

void DisAuditChangesModel::clear()
{
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

int DisAuditChangesModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

int DisAuditChangesModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 3;
}

QVariant DisAuditChangesModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= m_rows.size())
        return QVariant();
    const DisAuditChangesModelImpl::ChangeRow& row = m_rows[index.row()];
    switch (index.column()) {
    case 0:
        return row.key;
    case 1:
        return row.oldValue;
    case 2:
        return row.newValue;
    default:
        return QVariant();
    }
}

QVariant DisAuditChangesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case 0:
        return tableText("Key");
    case 1:
        return tableText("Old Value");
    case 2:
        return tableText("New Value");
    default:
        return QVariant();
    }
}

DisAuditOptionsModel::DisAuditOptionsModel(QObject* parent) : QAbstractTableModel(parent)
{
}
DisAuditOptionsModel::~DisAuditOptionsModel() = default;

// Unlike the changes, each option gives a row, in the map's order. ctx has to be the one the map
// belongs to, since keys and values are found through it.
void DisAuditOptionsModel::setOptions(const Dread::Ctx* ctx, Dread::VMap options)
{
    beginResetModel();
    m_rows.clear();
    for (quint32 i = 0; i < options.count; ++i) {
        m_rows.append({Dread::toQString(*Dread::mapKey(ctx, options, i)),
            DisGuildAuditLogUtil::dreadValueToQVariant(ctx, *Dread::mapValue(ctx, options, i))});
    }
    endResetModel();
}

void DisAuditOptionsModel::clear()
{
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

int DisAuditOptionsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

int DisAuditOptionsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant DisAuditOptionsModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= m_rows.size())
        return QVariant();
    const DisAuditOptionsModelImpl::OptionRow& row = m_rows[index.row()];
    return index.column() == 0 ? QVariant(row.key) : index.column() == 1 ? row.value : QVariant();
}

QVariant DisAuditOptionsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case 0:
        return tableText("Option");
    case 1:
        return tableText("Value");
    default:
        return QVariant();
    }
}

namespace DisGuildAuditLogImpl {

struct Priv {
    FlakeId ownUserId;
    FlakeId guildId;
    DisGuildPermWarningBanner* banner = nullptr;
    DisGuildAuditLogTableModel* entries = nullptr;
    QTableView* entriesView = nullptr;
    DisAuditChangesModel* changes = nullptr;
    QTableView* changesView = nullptr;
    DisAuditOptionsModel* options = nullptr;
    QTableView* optionsView = nullptr;
    bool mayViewAuditLog = false;

    // Runs after a change of user, guild or rights. With the right still granted and the pair
    // unchanged, entries->setParams returns at once, so repeating it costs no fetch.
    void update()
    {
        if (ownUserId.isNull() || guildId.isNull()) {
            banner->clear();
            mayViewAuditLog = false;
            return;
        }
        mayViewAuditLog = DisCache::userCanViewAuditLogInGuild(ownUserId, guildId);
        if (mayViewAuditLog) {
            banner->clear();
            entries->setParams(ownUserId, guildId);
        } else {
            banner->setWarning(ownUserId,
                tableText("%1 does not have permission to view the audit log on this server."));
        }
    }

    // In the entries table one whole row is selected at a time, so the top of the first range is
    // that row. Deselecting arrives as an empty selection and empties the details.
    void selectionChanged(const QItemSelection& selected)
    {
        const DisAuditLog::Entry* entry = selected.isEmpty() || selected.first().isEmpty()
            ? nullptr
            : entries->entryAt(selected.first().top());
        if (!entry) {
            changes->clear();
            options->clear();
            return;
        }
        // The shared pointer keeps the data, and with it the entry, alive while both models read
        // from it.
        const DisGuildAuditLogTableModel::Data data = entries->fetchedData();
        changes->setEntry(data, *entry);
        options->setOptions(&data->ctx, entry->options);
    }

    // Rights change with the guild, its roles and the own member record.
    void disChanges(const DisChanges& set)
    {
        if (ownUserId.isNull() || guildId.isNull())
            return;
        if (DisRoles::changesTouchRights(set, ownUserId, guildId))
            update();
    }
};

// Gives the three tables the same look. Rows have a fixed height taken from the parent's font: a
// font 15 pixels high gives rows of 19. The view does not own the model.
QTableView* makeTable(QWidget* parent, QAbstractItemModel* model)
{
    auto* view = new QTableView(parent);
    view->setModel(model);
    view->verticalHeader()->hide();
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setDefaultSectionSize(parent->fontMetrics().height() + RowPadding);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    return view;
}

} // namespace DisGuildAuditLogImpl

using namespace DisGuildAuditLogImpl;

DisGuildAuditLog::DisGuildAuditLog(QWidget* parent) : QWidget(parent), d(new Priv)
{
    d->banner = new DisGuildPermWarningBanner(this);
    d->entries = new DisGuildAuditLogTableModel(this);
    d->changes = new DisAuditChangesModel(this);
    d->options = new DisAuditOptionsModel(this);

    auto* split = new QSplitter(Qt::Horizontal, this);
    d->entriesView = makeTable(this, d->entries);
    d->entriesView->setSelectionMode(QAbstractItemView::SingleSelection);
    d->entriesView->setSelectionBehavior(QAbstractItemView::SelectRows);
    auto* details = new QSplitter(Qt::Vertical, split);
    d->changesView = makeTable(this, d->changes);
    d->optionsView = makeTable(this, d->options);
    details->addWidget(d->changesView);
    details->addWidget(d->optionsView);
    // Extra height goes to the changes, which also start with three quarters of it.
    details->setStretchFactor(0, 1);
    details->setStretchFactor(1, 0);
    details->setSizes({300, 100});
    split->addWidget(d->entriesView);
    // details joined split when it was created with it as parent; adding it again after the
    // entries moves it to the right.
    split->addWidget(details);
    split->setSizes({440, 340});

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(d->banner);
    layout->addWidget(split, 1);

    // The selection model exists only since makeTable set the model. Setting another model on the
    // view would replace it and lose this connection.
    connect(d->entriesView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
        [this](const QItemSelection& selected) { d->selectionChanged(selected); });
    // A reset drops the selection without telling selectionChanged.
    connect(d->entries, &QAbstractItemModel::modelReset, this, [this] {
        d->changes->clear();
        d->options->clear();
    });
    if (g_disClient)
        connect(g_disClient, &DisClient::disChanges, this, [this](const DisChanges& c) { d->disChanges(c); });
    d->update();
}

DisGuildAuditLog::~DisGuildAuditLog() = default;

FlakeId DisGuildAuditLog::ownUserId() const
{
    return d->ownUserId;
}

// User and guild can come in either order: the first one finds the other null and loads nothing,
// and the second starts the fetch if the right is there.
void DisGuildAuditLog::setOwnUserId(FlakeId user)
{
    if (user == d->ownUserId)
        return;
    d->ownUserId = user;
    d->update();
}

FlakeId DisGuildAuditLog::guildId() const
{
    return d->guildId;
}

void DisGuildAuditLog::setGuildId(FlakeId guild)
{
    if (guild == d->guildId)
        return;
    d->guildId = guild;
    d->update();
}

// Sets both ids before a single update(), where calling the two setters would run it twice.
void DisGuildAuditLog::clear()
{
    if (d->ownUserId.isNull() && d->guildId.isNull())
        return;
    d->ownUserId = FlakeId();
    d->guildId = FlakeId();
    d->update();
}

QSize DisGuildAuditLog::minimumSizeHint() const
{
    return MinimumSize;
}

// The models belong to the page and go with it, so callers must not delete them or keep the
// pointers longer.
DisGuildAuditLogTableModel* DisGuildAuditLog::entriesModel() const
{
    return d->entries;
}

DisAuditChangesModel* DisGuildAuditLog::changesModel() const
{
    return d->changes;
}

DisAuditOptionsModel* DisGuildAuditLog::optionsModel() const
{
    return d->options;
}

QTableView* DisGuildAuditLog::entriesView() const
{
    return d->entriesView;
}

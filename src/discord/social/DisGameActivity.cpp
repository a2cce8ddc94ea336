/*
 * Edits the game name of one user and shows which games the users in the client's database are
 * playing. For the window, data flows from an SQL count per game name through
 * DisGamesBeingPlayedModel and then DisGamesSortFilterProxy, which can drop names failing
 * looksLikeGame, into the table. Selecting a row passes its name to DisGameDetail, which queries
 * the ids of the matching users. The dialog stands apart: setUserId loads a name, and accepting
 * hands a changed one to g_disManager. Client and manager are globals that may be null, so they
 * are tested before use.
 */
#include "discord/social/DisGameActivity.h"

#include "core/MoxSql.h"
#include "discord/client/DisCache.h"
#include "discord/client/DisClient.h"
#include "discord/ui/DisManager.h"
#include "discord/ui/DisMembersListView.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxToolButton.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QAction>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableView>
#include <QtWidgets/QVBoxLayout>

using namespace DisGameActivityImpl;

namespace {

QString trStatus(const char* text)
{
    // The first argument is the translation context. It has to match the catalogue, otherwise the
    // lookup falls back to the English source text.
    return QCoreApplication::translate("Discord_Game_Status_Editor", text);
}

QString trGames(const char* text)
{
    return QCoreApplication::translate("Discord_Game_Activity", text);
}

constexpr int RefreshIconShape = 45;
constexpr int GarbageIconShape = 7;
constexpr int PlayersColumnWidth = 70;
constexpr int MinNameLength = 2;
constexpr int MaxNameLength = 40;
constexpr double MaxBadRatio = 0.35;
// Unicode classes this character as a Hangul letter although it shows no glyph of its own, so
// without a separate test it would score as good.
constexpr ushort HangulFiller = 0x115F;

bool isAcceptedScript(QChar::Script script)
{
    // Common must be accepted because digits, spaces and ASCII punctuation belong to it;
    // looksLikeGame sorts those out afterwards. Letters of other scripts, such as Arabic or Thai,
    // reach the default and count as bad.
    switch (script) {
    case QChar::Script_Unknown:
    case QChar::Script_Common:
    case QChar::Script_Latin:
    case QChar::Script_Cyrillic:
    case QChar::Script_Hangul:
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
    case QChar::Script_Han:
        return true;
    default:
        return false;
    }
}

bool isAsciiAlnum(ushort u)
{
    return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
}

} // namespace

QVector<GameEntry> DisGameActivityImpl::getAllGamesBeingPlayed(sqlite3* db)
{
    QVector<GameEntry> games;
    if (!db)
        return games;
    // Grouping makes one row per name: three users with the same game_name give one entry with
    // players = 3. Null and empty names are left out, so users without a game add no blank row.
    MoxStmt stmt(db,
        "select game_name, count(id) from user "
        "where game_name is not null "
        "and length(game_name) > 0 "
        "group by game_name");
    // A null statement gives the same empty list as a null database, so callers cannot tell a
    // failed query from nobody playing.
    if (stmt.isNull())
        return games;
    while (stmt.step())
        games.append(GameEntry{stmt.colString(0), stmt.colInt(1)});
    return games;
}

bool DisGameActivityImpl::looksLikeGame(const QString& name)
{
    // Lengths are in UTF-16 units, so a character outside the basic plane takes two. The lower
    // bound also guarantees that at(0) below has a character to read.
    if (name.size() < MinNameLength || name.size() > MaxNameLength)
        return false;
    const QChar first = name.at(0);
    if (first.isSpace() || first == QLatin1Char('!') || first == QLatin1Char('#'))
        return false;
    // Leading punctuation starts with a penalty of 2 and is counted again in the loop, 3 in all.
    // "(abcdefgh" scores 3/8 = 0.375 and is rejected, while one more letter gives 3/9 = 0.33 and
    // passes.
    int bad = first.isPunct() ? 2 : 0;
    int good = 0;
    for (const QChar c : name) {
        const QChar::Script script = c.script();
        // Combining marks inherit the script of their base character, so they count neither for
        // nor against the name.
        if (script == QChar::Script_Inherited)
            continue;
        const ushort u = c.unicode();
        if (!isAcceptedScript(script) || u == HangulFiller)
            ++bad;
        else if (isAsciiAlnum(u))
            ++good;
        else if (u < 0x80)
            ++bad;
        else if (c.isLetterOrNumber())
            ++good;
        else
            ++bad;
    }
    // Testing good first keeps the division meaningful: a name made only of combining marks would
    // give 0/0, and a NaN never compares as >= the limit, so it would pass.
    if (good == 0 || double(bad) / good >= MaxBadRatio)
        return false;
    if (name.startsWith(QLatin1String("with "), Qt::CaseInsensitive))
        return false;
    // Unlike "with ", these are matched with case, so that capitalised titles survive: "the usual
    // stuff" is rejected but "The Witcher" is not.
    for (const char* prefix : {"in ", "at ", "the ", "a ", "Watching "}) {
        if (name.startsWith(QLatin1String(prefix)))
            return false;
    }
    return true;
}

// ---- the game status dialog

DisGameStatusEditDialog::DisGameStatusEditDialog(QWidget* parent)
    : QDialog(parent),
      m_edit(new QLineEdit(this)),
      m_buttons(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this)),
      m_ok(m_buttons->button(QDialogButtonBox::Ok))
{
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    m_edit->setPlaceholderText(trStatus("Game Name"));
    m_edit->setClearButtonEnabled(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_edit);
    layout->addWidget(m_buttons);
    // textEdited does not fire for setText, which is why setUserId calls updateOk itself.
    connect(m_edit, &QLineEdit::textEdited, this, &DisGameStatusEditDialog::updateOk);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Hooked to accepted rather than to the OK button, so the name is applied however the dialog
    // is accepted, and not at all on cancel.
    connect(this, &QDialog::accepted, this, &DisGameStatusEditDialog::apply);
    m_ok->setEnabled(false);
}

DisGameStatusEditDialog::~DisGameStatusEditDialog() = default;

void DisGameStatusEditDialog::setUserId(FlakeId user)
{
    // Setting the same user again keeps whatever has been typed so far.
    if (user == m_user)
        return;
    m_user = user;
    if (user.isNull()) {
        m_loaded.clear();
        m_edit->clear();
    } else {
        // m_loaded is the baseline that both updateOk and apply compare against, so it must hold
        // the same text as the edit at this point. Without a client both start empty.
        m_loaded = g_disClient ? DisCache::userGameStatus(user).name : QString();
        m_edit->setText(m_loaded);
        m_edit->selectAll();
    }
    updateOk();
}

void DisGameStatusEditDialog::updateOk()
{
    m_ok->setEnabled(m_edit->text() != m_loaded);
}

void DisGameStatusEditDialog::apply()
{
    const QString text = m_edit->text();
    // Repeats the check behind the OK button, since accept() can also be called directly. An
    // emptied edit differs from a loaded name and is passed on as an empty string.
    if (m_user.isNull() || text == m_loaded || !g_disManager)
        return;
    g_disManager->setPlayingGameName(m_user, text);
}

// ---- the games model

DisGamesBeingPlayedModel::DisGamesBeingPlayedModel(QObject* parent) : QAbstractTableModel(parent)
{
}

DisGamesBeingPlayedModel::~DisGamesBeingPlayedModel() = default;

void DisGamesBeingPlayedModel::refresh()
{
    // The query replaces the whole list, so the model is reset instead of reporting single rows.
    // The assignment must stay between the two calls, or the proxy and table would work with
    // outdated rows.
    beginResetModel();
    m_games = getAllGamesBeingPlayed(g_disClient ? g_disClient->db : nullptr);
    endResetModel();
}

int DisGamesBeingPlayedModel::rowCount(const QModelIndex& parent) const
{
    // A table has no child rows, so a valid parent yields 0; the same holds for columnCount.
    return parent.isValid() ? 0 : m_games.size();
}

int DisGamesBeingPlayedModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant DisGamesBeingPlayedModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || index.parent().isValid() || index.row() < 0 || index.row() >= m_games.size())
        return {};
    const GameEntry& game = m_games.at(index.row());
    switch (index.column()) {
    case 0:
        return game.name;
    case 1:
        // Returned as an int and not as text, so the proxy sorts by value: 9 comes before 10.
        return game.players;
    default:
        return {};
    }
}

QVariant DisGamesBeingPlayedModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case 0:
        return trGames("Game");
    case 1:
        return trGames("Players");
    default:
        return {};
    }
}

// ---- the garbage filter

DisGamesSortFilterProxy::DisGamesSortFilterProxy(QObject* parent) : QSortFilterProxyModel(parent)
{
    setSortCaseSensitivity(Qt::CaseInsensitive);
    setDynamicSortFilter(true);
}

void DisGamesSortFilterProxy::setHideGarbage(bool hide)
{
    // Skips a needless pass over the rows, as invalidateFilter tests each source row again.
    if (hide == m_hideGarbage)
        return;
    m_hideGarbage = hide;
    invalidateFilter();
}

bool DisGamesSortFilterProxy::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    if (!m_hideGarbage)
        return true;
    // Column 0 holds the name in the source model. The row number belongs to the source too, so it
    // must not be used on the proxy.
    const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
    if (!index.isValid())
        return false;
    return looksLikeGame(index.data(Qt::DisplayRole).toString());
}

// ---- the detail pane

DisGameDetail::DisGameDetail(QWidget* parent) : QWidget(parent), m_list(new DisUsersListPlain(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_list);
}

DisGameDetail::~DisGameDetail() = default;

void DisGameDetail::setGameName(const QString& name)
{
    // The query runs only when the name changes; choosing the same game again leaves the list as
    // it is.
    if (name == m_name)
        return;
    m_name = name;
    // This is a reference to the list's own vector, edited in place, so hack_refresh has to follow
    // each change. It also runs when the name is empty, after the ids have been cleared.
    QVector<FlakeId>& ids = m_list->hack_userIds();
    ids.clear();
    if (!name.isEmpty() && g_disClient && g_disClient->db) {
        MoxStmt stmt(g_disClient->db, "select id from user where game_name = ?");
        if (!stmt.isNull()) {
            // Parameters are numbered from 1, result columns from 0. Binding the name keeps quotes
            // in a game title from breaking the statement.
            stmt.bind(1, name);
            while (stmt.step())
                ids.append(stmt.colFlake(0));
        }
    }
    m_list->hack_refresh();
}

// ---- the games window

DisGameActivityView::DisGameActivityView(QWidget* parent)
    : QWidget(parent),
      m_model(new DisGamesBeingPlayedModel(this)),
      m_proxy(new DisGamesSortFilterProxy(this)),
      m_table(new QTableView(this))
{
    m_proxy->setSourceModel(m_model);
    m_table->setModel(m_proxy);
    // After the model: enabling sorts by the header's default indicator.
    m_table->setSortingEnabled(true);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    QHeaderView* header = m_table->horizontalHeader();
    // A stretched last section would override the fixed width given to the players column below.
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    header->setSectionResizeMode(1, QHeaderView::Fixed);
    header->resizeSection(1, PlayersColumnWidth);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 4);

    m_detail = new DisGameDetail(this);
    m_refresh = new QAction(MoxGuiIcons::qiconOfShape(RefreshIconShape), trGames("Refresh"), this);
    m_showGarbage = new QAction(MoxGuiIcons::qiconOfShape(GarbageIconShape), trGames("Show Garbage"), this);
    m_showGarbage->setCheckable(true);
    connect(m_refresh, &QAction::triggered, m_model, &DisGamesBeingPlayedModel::refresh);
    // The action says "show" and the proxy "hide", hence the negation. The action starts
    // unchecked, which agrees with the proxy's initial m_hideGarbage = true.
    connect(m_showGarbage, &QAction::toggled, this, [this](bool checked) { m_proxy->setHideGarbage(!checked); });
    // setModel gives the table a new selection model, so this connection must come after it.
    // Replacing the model later would require connecting again.
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
        &DisGameActivityView::selectionChanged);
    m_model->refresh();

    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    for (QAction* action : {m_refresh, m_showGarbage}) {
        auto* button = new MoxToolButton(this);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setAutoRaise(false);
        // The button takes text, icon and checked state from the action, so the action is the one
        // place to change them.
        button->setDefaultAction(action);
        top->addWidget(button);
    }
    top->addStretch();
    layout->addLayout(top);
    auto* body = new QHBoxLayout;
    body->addWidget(m_table, 1);
    body->addWidget(m_detail);
    layout->addLayout(body, 1);
    setWindowTitle(trGames("Games"));
}

DisGameActivityView::~DisGameActivityView() = default;

void DisGameActivityView::selectionChanged()
{
    // selectedRows(0) returns the name cell of each selected row, as seen through the proxy. With
    // no row selected the empty name clears the detail list.
    const QModelIndexList rows = m_table->selectionModel()->selectedRows(0);
    m_detail->setGameName(rows.size() == 1 ? rows.first().data(Qt::DisplayRole).toString() : QString());
}

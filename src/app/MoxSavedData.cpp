/*
 * Keeps the bookmark folders and key/value blobs in an SQLite file, with a copy of the folders in
 * memory. The constructor either ends with an open database or ends the process, so the other
 * methods use the handle unchecked. It loads the folder list whole, while a folder's entries are
 * parsed when first asked for and then cached. A change to a folder goes to memory and the
 * database at once, but its announcement is gathered in a pending record that a zero-delay timer
 * sends, so several edits in a row reach receivers as one signal. Blobs skip both the cache and
 * the signal.
 */
#include "app/MoxSavedData.h"
#include "app/MoxApplication.h"

#include "core/EvLogCore.h"
#include "core/MoxDataPaths.h"
#include "core/MoxSql.h"

#include <cstdlib>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <sqlite3.h>

// The constructor does not fill this in; the sidebar's callbacks test it for null on each call.
MoxSavedData* g_savedData = nullptr;

namespace {

// Each create carries "if not exists", so running the text over a file that already has the tables
// leaves their rows alone.
const char* const schemaText =
    "\n\nPRAGMA synchronous=NORMAL;\nPRAGMA journal_mode=WAL;\n\ncreate table if not exists playlist (\n"
    "    id integer primary key,\n    name text not null,\n    position int not null,\n"
    "    content text not null\n);\n\ncreate index if not exists playlist_position_idx on playlist (position);\n\n"
    "create table if not exists key_value (\n    key   text primary key,\n    value not null\n);\n\n"
    "create table if not exists discord_call_user_mix (\n    user_id integer primary key,\n"
    "    version int not null,\n    value not null\n);\n\n";

constexpr int schemaVersion = 1;

// The context string is part of the lookup key for translations: changed here alone, the texts
// would come out untranslated.
QString trSaved(const char* text)
{
    return QCoreApplication::translate("Mox_Saved_Data", text);
}

// A start-up box, before any window. Without widgets only the text is
// written out.
void startupBox(QMessageBox::Icon icon, const QString& text, const QString& button)
{
    if (icon == QMessageBox::Critical)
        qCritical("%s", qUtf8Printable(text));
    else
        qWarning("%s", qUtf8Printable(text));
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    QMessageBox box(icon, trSaved("Moxtrel Startup"), text, QMessageBox::NoButton, nullptr);
    QPushButton* only = box.addButton(button, QMessageBox::AcceptRole);
    box.setDefaultButton(only);
    // Esc and the window's close button then count as pressing the one button.
    box.setEscapeButton(only);
    MoxApplicationImpl::execStartupBox(box);
}

// std::exit does not unwind the stack, so when the MoxSavedData constructor calls this, neither
// its locals nor the half-built object are destroyed.
[[noreturn]] void exitWithStartupMessage(const QString& text)
{
    startupBox(QMessageBox::Critical, text, trSaved("Quit"));
    std::exit(1);
}

// Text that is not a JSON array gives an empty result rather than an error. Elements that are not
// objects, or whose type is missing or unknown, are skipped without leaving a gap: [7, {"type":9},
// {"type":2,...}] gives one entry, at index 0.
QVector<MoxNavLoc> entriesFromJson(const QByteArray& text)
{
    QVector<MoxNavLoc> out;
    const QJsonArray arr = QJsonDocument::fromJson(text).array();
    for (const QJsonValue& v : arr) {
        if (!v.isObject())
            continue;
        const QJsonObject o = v.toObject();
        switch (o.value(QLatin1String("type")).toInt(0)) {
        case 1:
            // Older files kept only Discord channel ids.
            out.append(MoxNavLoc::discordChannel(FlakeId::fromString(o.value(QLatin1String("channel_id")).toString())));
            break;
        // The one form setPlaylistEntries writes, so a folder loses its type 1 entries the first
        // time it is saved again.
        case 2:
            out.append(MoxNav::loadFromJson(o.value(QLatin1String("data"))));
            break;
        default:
            break;
        }
    }
    return out;
}
}

namespace MoxSavedDataImpl {
class Priv {
public:
    QString path;
    sqlite3* db = nullptr;
    // In display order: the constructor sorts by position, and later changes keep the order in
    // step with the table.
    QVector<MoxPlaylist::PlaylistInfo> list;
    // A missing key means the folder has not been read yet; an empty vector means it was read and
    // has no entries.
    QHash<int, QVector<MoxNavLoc>> entries;
    MoxPlaylist::PlaylistsChanges pending;
    QTimer* timer = nullptr;

    int indexOf(int id) const
    {
        for (int i = 0; i < list.size(); ++i) {
            if (list[i].id == id)
                return i;
        }
        return -1;
    }

    // Merges flags so that a folder has at most one record per emission: a rename and an entry
    // change to folder 4 before the timer fires give one record with both flags.
    void record(int id, quint8 flags)
    {
        for (MoxPlaylist::IndividualChange& c : pending.individual) {
            if (c.id == id) {
                c.flags |= flags;
                return;
            }
        }
        pending.individual.append(MoxPlaylist::IndividualChange{id, flags});
    }

    // The timer fires once control is back in the event loop. A running one is left alone, as its
    // emission will carry the new change too.
    void startTimer()
    {
        if (!timer->isActive())
            timer->start();
    }
};
}

MoxSavedData::MoxSavedData(QObject* parent) : QObject(parent), d(new MoxSavedDataImpl::Priv)
{
    // Lets a queued connection carry the change record as an argument.
    qRegisterMetaType<MoxPlaylist::PlaylistsChanges>("MoxPlaylist::PlaylistsChanges");
    d->path = MoxDataPaths::appDataPathCreated() + QDir::separator() + QStringLiteral("user_data.moxdb");
    MoxSql::OpenFailure failure = MoxSql::OpenFailure::None;
    d->db = MoxSql::openDbWithAppendableSchema(d->path, schemaText, schemaVersion, &failure);
    if (failure == MoxSql::OpenFailure::Unreadable) {
        // Nothing can be read from it: keep it for the user, start afresh.
        const QString aside = MoxDataPaths::moveUnreadableAside(d->path, {"-wal", "-shm"});
        // An empty name means the file could not be moved. Going on would open the same damaged
        // file again, so the program ends here.
        if (aside.isEmpty()) {
            exitWithStartupMessage(
                trSaved("The bookmarks file \"%1\" is damaged or is not a Moxtrel file, and it could not be moved "
                        "aside. Moxtrel leaves the file untouched.\n\nMove the file elsewhere to start with empty "
                        "bookmarks.")
                    .arg(QDir::toNativeSeparators(d->path)));
        }
        EvLogGlobal::addLogEvent(EvLog::Application, EvLog::Warn,
            QStringLiteral("The bookmarks file %1 could not be read as a database; it was kept "
                           "as %2")
                .arg(d->path, aside));
        startupBox(QMessageBox::Warning,
            trSaved("The bookmarks file \"%1\" is damaged or is not a Moxtrel file. It was kept as \"%2\", "
                    "and Moxtrel starts with empty bookmarks.")
                .arg(QDir::toNativeSeparators(d->path), QDir::toNativeSeparators(aside)),
            trSaved("OK"));
        d->db = MoxSql::openDbWithAppendableSchema(d->path, schemaText, schemaVersion, &failure);
    }
    if (!d->db) {
        // Another program version wrote this file. Its bookmarks stay where
        // they are; the user decides what to do with it.
        exitWithStartupMessage(trSaved("The bookmarks file \"%1\" was written by another version of Moxtrel and "
                                       "cannot be opened. Moxtrel leaves the file untouched.\n\nMove the file "
                                       "elsewhere to start with empty bookmarks, or use the version of Moxtrel "
                                       "that wrote it.")
                                   .arg(QDir::toNativeSeparators(d->path)));
    }

    {
        // Runs at every start, so a user who deleted all folders also gets the default one back,
        // not just a new file.
        MoxStmt any(d->db, "select id from playlist");
        if (!any.step()) {
            MoxStmt ins(d->db, "insert into playlist (name, position, content) values (?, ?, ?)");
            ins.bind(1, favoritesDefaultName());
            ins.bind(2, 0);
            ins.bind(3, QStringLiteral("[]"));
            ins.step();
        }
    }
    {
        // Only the order of positions counts, not their values: after deletions, 0, 2 and 5 load
        // as indexes 0, 1 and 2.
        MoxStmt sel(d->db, "select id, name from playlist order by position asc");
        while (sel.step())
            d->list.append(MoxPlaylist::PlaylistInfo{sel.colInt(0), sel.colString(1)});
    }

    d->timer = new QTimer(this);
    d->timer->setSingleShot(true);
    d->timer->setInterval(0);
    connect(d->timer, &QTimer::timeout, this, [this] {
        // Taken out first: a receiver that changes folders gets its own emission.
        const MoxPlaylist::PlaylistsChanges changes = d->pending;
        d->pending = MoxPlaylist::PlaylistsChanges();
        emit playlistsChanged(changes);
    });
}

// A change still waiting for the timer is not announced any more, but its database write was made
// when the setter ran.
MoxSavedData::~MoxSavedData()
{
    if (d->db)
        MoxSql::closeDb(d->db);
    delete d;
}

QString MoxSavedData::favoritesDefaultName()
{
    return MoxSbarPlaylistStore::favoritesDefaultName();
}

QString MoxSavedData::dbFilePath() const
{
    return d->path;
}

// The key is the table's primary key, so storing under an existing key replaces the old row.
void MoxSavedData::storeBlob(const QString& key, const QByteArray& value)
{
    MoxStmt st(d->db, "replace into key_value (key, value) values (?, ?)");
    st.bind(1, key);
    st.bind(2, value);
    st.step();
}

void MoxSavedData::deleteBlob(const QString& key)
{
    MoxStmt st(d->db, "delete from key_value where key = ?");
    st.bind(1, key);
    st.step();
}

// A key that is not stored gives a null array.
QByteArray MoxSavedData::loadBlob(const QString& key)
{
    MoxStmt st(d->db, "select value from key_value where key = ?");
    st.bind(1, key);
    if (!st.step())
        return QByteArray();
    return st.colBlobByteArray(0);
}

QVector<MoxPlaylist::PlaylistInfo> MoxSavedData::playlists() const
{
    return d->list;
}

QString MoxSavedData::playlistName(int id) const
{
    const int i = d->indexOf(id);
    return i < 0 ? QString() : d->list[i].name;
}

// An unknown id is dropped before anything is recorded. Setting the name a folder already has
// still writes and announces it.
void MoxSavedData::setPlaylistName(int id, const QString& name)
{
    const int i = d->indexOf(id);
    if (i < 0)
        return;
    d->list[i].name = name;
    d->record(id, MoxPlaylist::IndividualChangeFlags::NameChanged);
    MoxStmt st(d->db, "update playlist set name = ? where id = ?");
    st.bind(1, name);
    st.bind(2, id);
    st.step();
    d->startTimer();
}

int MoxSavedData::createPlaylist(QString name)
{
    MoxSql::beginTransaction(d->db);
    int position = 0;
    {
        MoxStmt st(d->db, "select max(position) from playlist");
        // On an empty table max() still returns a row, holding null, and the position stays 0.
        // With positions 0, 1 and 4 the new folder gets 5, which sorts it last, as the append to
        // the list below does.
        if (st.step() && st.colIsNotNull(0))
            position = st.colInt(0) + 1;
    }
    {
        MoxStmt st(d->db, "insert into playlist (name, position, content) values (?, ?, ?)");
        st.bind(1, name);
        st.bind(2, position);
        st.bind(3, QStringLiteral("[]"));
        st.step();
    }
    // Must be read before any other insert on this connection, which would replace the value.
    const int id = int(MoxSql::lastInsertRowId(d->db));
    MoxSql::endTransaction(d->db);
    d->list.append(MoxPlaylist::PlaylistInfo{id, name});
    d->pending.listChanged |= MoxPlaylist::ListChangeFlags::FolderListChanged;
    d->startTimer();
    return id;
}

// The remaining rows keep their positions, since a gap does not alter the order. An id not in the
// list causes no announcement.
void MoxSavedData::deletePlaylist(int id)
{
    MoxStmt st(d->db, "delete from playlist where id = ?");
    st.bind(1, id);
    st.step();
    const int i = d->indexOf(id);
    if (i < 0)
        return;
    d->list.remove(i);
    // SQLite may give the highest id, once deleted, to the next folder, as the key is not declared
    // autoincrement. Entries left in the cache would then show up in that new folder.
    d->entries.remove(id);
    d->pending.listChanged |= MoxPlaylist::ListChangeFlags::FolderListChanged;
    d->startTimer();
}

// The first call for a folder reads and parses its row, and later calls answer from the cache. An
// id without a row gives an empty vector, which is cached as well.
QVector<MoxNavLoc> MoxSavedData::playlistEntries(int id)
{
    auto it = d->entries.constFind(id);
    if (it != d->entries.constEnd())
        return it.value();
    QVector<MoxNavLoc> loaded;
    {
        MoxStmt st(d->db, "select content from playlist where id = ?");
        st.bind(1, id);
        if (st.step())
            loaded = entriesFromJson(st.colTextByteArray(0));
    }
    d->entries.insert(id, loaded);
    return loaded;
}

MoxNavLoc MoxSavedData::getPlaylistEntry(int id, int index)
{
    const QVector<MoxNavLoc> list = playlistEntries(id);
    if (index < 0 || index >= list.size())
        return MoxNavLoc();
    return list[index];
}

// Replaces the folder's whole content; there is no write for a single entry, so callers pass the
// full list.
void MoxSavedData::setPlaylistEntries(int id, const QVector<MoxNavLoc>& entries)
{
    if (d->indexOf(id) < 0)
        return;
    d->record(id, MoxPlaylist::IndividualChangeFlags::EntriesChanged);
    QJsonArray arr;
    for (const MoxNavLoc& loc : entries) {
        QJsonObject o;
        o.insert(QStringLiteral("type"), 2);
        o.insert(QStringLiteral("data"), MoxNav::saveToJson(loc));
        arr.append(o);
    }
    // Declared before the statement and so destroyed after it: the bytes bound below stay valid
    // for as long as the statement exists.
    const QByteArray text = QJsonDocument(arr).toJson();
    MoxStmt st(d->db, "update playlist set content = ? where id = ?");
    st.bindUtf8_noCopy(1, text.constData(), text.size());
    st.bind(2, id);
    st.step();
    d->entries.insert(id, entries);
    d->startTimer();
}

// Moves the named folders to the front in the given order; the others follow in their old order.
// With folders 1, 2, 3 and ids {3, 1}, 3 moves from index 2 to 0, then 1 is already at index 1,
// giving 3, 1, 2.
void MoxSavedData::setPlaylistOrdering(const QVector<int>& ids)
{
    // The moves are made on a copy, so a repeated or unknown id found halfway leaves the real list
    // and the table as they were.
    QVector<MoxPlaylist::PlaylistInfo> copy = d->list;
    bool moved = false;
    for (int i = 0; i < ids.size(); ++i) {
        // A repeated id would move a folder past the end of the list.
        if (ids.indexOf(ids[i]) != i)
            return;
        int at = -1;
        for (int j = 0; j < copy.size(); ++j) {
            if (copy[j].id == ids[i]) {
                at = j;
                break;
            }
        }
        if (at < 0)
            return;
        if (at != i) {
            copy.move(at, i);
            moved = true;
        }
    }
    if (!moved)
        return;
    d->list = copy;
    d->pending.listChanged |= MoxPlaylist::ListChangeFlags::FolderListChanged;
    MoxStmt st(d->db, "update playlist set position = ? where id = ?");
    // Every row is numbered afresh from 0, which also closes gaps left by deletions.
    for (int i = 0; i < d->list.size(); ++i) {
        st.bind(1, i);
        st.bind(2, d->list[i].id);
        st.step();
        // SQLite takes no new bindings on a stepped statement until it is reset.
        st.reset();
    }
    d->startTimer();
}

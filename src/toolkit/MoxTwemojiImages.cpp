/*
 * Serves emoji images and names from a read-only SQLite file, decoding images on pool threads. The
 * file is opened once, by the first call that needs it. requestImage() returns a live image or a
 * transparent placeholder and starts at most one task per key; the result comes back on the
 * application object's thread, where it is stored, signalled and handed to the relays registered
 * for that key. A relay holds one registration at a time and moves it when its parameters change.
 * Connection and tables are guarded by the one-time open, but the image bookkeeping has no lock
 * and belongs to that one thread.
 */
#include "toolkit/MoxTwemojiImages.h"

#include "core/EvLogCore.h"
#include "core/MoxInvoke.h"
#include "core/MoxSql.h"
#include "core/RelayUtil.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>
#include <QtCore/QThreadPool>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>

#include <sqlite3.h>

#include <mutex>

// Relays reach the reader through this pointer; while it is null, setting or clearing their
// parameters does nothing.
MoxTwemojiImages* g_twemojiImages = nullptr;

namespace {

// The connection is shared by the reader and its pool tasks; whichever lets
// go last closes it, so deleting the reader never pulls it from under a task.
struct TwemojiDb {
    explicit TwemojiDb(sqlite3* handle) : db(handle) {}
    ~TwemojiDb()
    {
        if (db)
            MoxSql::closeDb(db);
    }
    TwemojiDb(const TwemojiDb&) = delete;
    TwemojiDb& operator=(const TwemojiDb&) = delete;
    sqlite3* const db;
};

// Returns the first column of the first row, or an empty string when there is no connection or no
// row. Both arguments bind to parameter 1, so a caller passes one of them and null for the other.
QString firstString(sqlite3* db, const char* sql, const QString* text, const int* number)
{
    if (!db)
        return QString();
    MoxStmt stmt(db, sql);
    if (text)
        stmt.bind(1, *text);
    if (number)
        stmt.bind(1, *number);
    if (!stmt.step())
        return QString();
    return stmt.colString(0);
}

}

class MoxTwemojiImagesPriv {
public:
    QString path;
    // The Slack worker asks from its own thread too: whoever comes first
    // opens, the others wait for the finished table.
    std::once_flag opened;
    std::shared_ptr<TwemojiDb> conn;
    RelayUtil::MapGenStore<TwemojiRequestKey, TwemojiFnRelay*> relays;
    QVector<MoxTwemojiComplItem> completions;
    // Keys with a task under way; a second request for one gets a placeholder instead of another
    // task.
    QSet<TwemojiRequestKey> inFlight;
    // Holds images weakly: one stays available as long as somebody keeps it, and is decoded again
    // after that.
    QSharedPointer<SharedImageWeakMap<TwemojiRequestKey>> weakMap = SharedImageWeakMap<TwemojiRequestKey>::create();
    QVector<SharedImage> placeholders;
};

QString MoxTwemojiImages::tryFindTwemojiDbFilePath()
{
    // Never the working directory: a file planted there would be parsed.
    const QString name = QStringLiteral("twemoji.moxdb");
    const QDir appDir(QCoreApplication::applicationDirPath());
    const QString beside = appDir.filePath(name);
    if (QFileInfo(beside).isFile())
        return beside;
    QDir up = appDir;
    if (up.cdUp()) {
        const QString above = up.filePath(name);
        if (QFileInfo(above).isFile())
            return above;
    }
    return QString();
}

MoxTwemojiImages::MoxTwemojiImages(QString path, QObject* parent)
    : QObject(parent), d(std::make_unique<MoxTwemojiImagesPriv>())
{
    d->path = std::move(path);
}

// The file is opened on first use rather than at start-up: reading its table
// and completions is a cost the first window need not wait for.
void MoxTwemojiImages::open() const
{
    std::call_once(d->opened, [this] { load(); });
}

void MoxTwemojiImages::load() const
{
    sqlite3* db = d->path.isEmpty() ? nullptr : MoxSql::tryOpenReadOnlyDbWithVersion(d->path, 3);
    // A failed open still completes the one-time call, so it is logged once and not tried again;
    // connection() then returns null from there on.
    if (!db) {
        EvLogGlobal::addLogEvent(EvLog::Images, EvLog::Error, tr("Unable to load Twemoji database file"));
        return;
    }
    d->conn = std::make_shared<TwemojiDb>(db);
    TwemojiUtils::makeLookupTable(&m_table, db);
    EvLogGlobal::addLogEvent(EvLog::Images, EvLog::Debug,
        tr("Loaded Twemoji database file. %1 table entries.").arg(m_table.size()));
    // A negative cache_size counts in KiB, so this asks for a page cache of about 100 KiB.
    sqlite3_exec(db, "PRAGMA cache_size = -100;", nullptr, nullptr, nullptr);

    MoxStmt stmt(db, "select twemoji_id, completion_string, unicode_version from twemoji_completion");
    // The item takes the completion string first, hence the column order 1, 0, 2.
    while (stmt.step())
        d->completions.append(MoxTwemojiComplItem{stmt.colString(1), stmt.colInt(0), stmt.colInt(2)});
}

sqlite3* MoxTwemojiImages::connection() const
{
    open();
    return d->conn ? d->conn->db : nullptr;
}

const TwemojiUtils::LookupTable& MoxTwemojiImages::lookupTable() const
{
    open();
    return m_table;
}

MoxTwemojiImages::~MoxTwemojiImages()
{
    // Relays outliving the reader would point into freed memory; detach them
    // so their destructors do nothing.
    for (const auto& entry : d->relays)
        d->relays.valueAt(entry.second)->m_slot = -1;
}

const QVector<MoxTwemojiComplItem>& MoxTwemojiImages::completions() const
{
    open();
    return d->completions;
}

int MoxTwemojiImages::imageRequestsInFlight() const
{
    return d->inFlight.size();
}

bool MoxTwemojiImages::hasDb() const
{
    return connection() != nullptr;
}

// Ends the program when there is no database, so callers that can do without one should ask
// hasDb() first.
sqlite3* MoxTwemojiImages::getDb()
{
    sqlite3* db = connection();
    if (!db)
        qFatal("Emoji data initialization error. No database connection.");
    return db;
}

QString MoxTwemojiImages::findUnicodeEmojiStringForCompletion(const QString& shortcode)
{
    return firstString(connection(),
        "select twemoji_image.unicode_string from twemoji_image, twemoji_completion "
        "where twemoji_image.id = twemoji_completion.twemoji_id and twemoji_completion.completion_string = ?",
        &shortcode, nullptr);
}

QString MoxTwemojiImages::findUnicodeEmojiStringForRowId(int rowId)
{
    return firstString(connection(),
        "select twemoji_image.unicode_string from twemoji_image where twemoji_image.id = ?", nullptr, &rowId);
}

QString MoxTwemojiImages::findShortcodeForRowId(int rowId)
{
    return firstString(connection(), "select completion_string from twemoji_completion where twemoji_id = ?", nullptr,
        &rowId);
}

QString MoxTwemojiImages::findMainSlackTextForRowId(int rowId)
{
    return firstString(connection(), "select slack_string from slack_alias where twemoji_id = ? and main = 1", nullptr,
        &rowId);
}

int MoxTwemojiImages::findRowIdForUnicodeEmojiString(const QString& s) const
{
    // Checked before lookupTable() is called, so an empty string does not cause the file to be
    // opened.
    if (s.isEmpty())
        return -1;
    TwemojiSub::Subber subber(&lookupTable(), s.constData(), s.size());
    // One step is taken, so the answer depends on the first run alone and not on what follows it.
    const TwemojiSub::Run run = subber.step();
    return run.isEmoji ? run.rowId : -1;
}

// Placeholders are kept for the life of the reader, one for each distinct size. They have the
// requested layout size, so text can be laid out before the image arrives.
SharedImage MoxTwemojiImages::placeholderForSize(const QSize& size)
{
    for (const SharedImage& p : qAsConst(d->placeholders)) {
        if (p.layoutSize() == size)
            return p;
    }
    QPixmap pixmap(size);
    pixmap.setDevicePixelRatio(1.0);
    pixmap.fill(Qt::transparent);
    SharedImage image = SharedImage::createPlain(pixmap, size);
    d->placeholders.append(image);
    return image;
}

// The caller gets something to draw at once. When that is a placeholder and a task is running, the
// real image follows through imagePresented() and the relays.
SharedImage MoxTwemojiImages::requestImage(TwemojiRequestKey key)
{
    if (SharedImage held = d->weakMap->get(key))
        return held;
    const QSize size(key.length, key.length);
    if (d->inFlight.contains(key) || !connection())
        return placeholderForSize(size);

    d->inFlight.insert(key);
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    // The task holds its own reference to the connection, so it can finish its query after the
    // reader is gone. The reader itself is held by QPointer and looked at only back on the target
    // thread.
    std::shared_ptr<TwemojiDb> conn = d->conn;
    QPointer<MoxTwemojiImages> self(this);
    QThreadPool::globalInstance()->start([conn, key, ratio, self]() {
        // Decoding and scaling stay on the pool thread as a QImage; the pixmap
        // is made on the GUI thread.
        QImage image;
        {
            int rc = 0;
            MoxStmt stmt(conn->db, "select image_data from twemoji_image where id = ?", &rc);
            if (!stmt.isNull()) {
                stmt.bind(1, int(key.rowId));
                if (stmt.step()) {
                    const QByteArray bytes = stmt.colBlobByteArray(0);
                    stmt.reset();
                    image.loadFromData(bytes);
                }
            }
        }
        QObject* target = QCoreApplication::instance();
        if (image.isNull()) {
            Utils::invokeOnThread(target, [self, key]() {
                if (self)
                    self->imageFailed(key);
            });
            return;
        }
        // Scales to device pixels and keeps the proportions: length 20 at ratio 1.5 gives a box of
        // 30, where a 72 by 36 source becomes 30 by 15 with a layout size of 20 by 10.
        const int side = qRound(key.length * ratio);
        if (side > 0)
            image = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        image.setDevicePixelRatio(ratio);
        const QSize layout(qRound(image.width() / ratio), qRound(image.height() / ratio));
        Utils::invokeOnThread(target, [self, key, image, layout]() {
            if (self)
                self->imageArrived(key, image, layout);
        });
    });
    return placeholderForSize(size);
}

// Taking the key out lets a later request try again. No signal or callback follows, so holders
// keep their placeholder.
void MoxTwemojiImages::imageFailed(TwemojiRequestKey key)
{
    d->inFlight.remove(key);
}

void MoxTwemojiImages::imageArrived(TwemojiRequestKey key, const QImage& decoded, QSize layoutSize)
{
    // This local reference keeps the image alive during the signal and the callbacks, since the
    // map holds it only weakly.
    const SharedImage image = d->weakMap->insert(key, ImageCreationData{QPixmap::fromImage(decoded), layoutSize});
    // Done before the signal and callbacks, so that code asking for the same key from inside them
    // finds the load finished.
    d->inFlight.remove(key);
    emit imagePresented(key.rowId, image);
    // Callbacks may re-target or destroy relays; the store's dispatch skips
    // any that changed since it took its snapshot.
    d->relays.dispatch(key, [&image](TwemojiFnRelay* relay) {
        // The image is set before the callback runs, so the callback can draw from the relay.
        relay->m_image = image;
        if (relay->m_callback)
            relay->m_callback(relay->m_owner, relay);
    });
}

TwemojiFnRelay::~TwemojiFnRelay()
{
    if (m_slot != -1 && g_twemojiImages)
        unregister();
}

// The store is searched by the key the relay was registered under, so this must run while m_rowId
// and m_length still hold the old values. A slot of -1 means not registered.
void TwemojiFnRelay::unregister()
{
    if (m_slot == -1)
        return;
    g_twemojiImages->d->relays.remove(TwemojiRequestKey{m_rowId, m_length}, quint32(m_slot));
    m_slot = -1;
}

// Does nothing when the pair is unchanged. Otherwise the old registration goes first, then the new
// pair is stored; a negative value leaves the relay unregistered and without an image.
void TwemojiFnRelay::setParams(int rowId, int length)
{
    if ((rowId == m_rowId && length == m_length) || !g_twemojiImages)
        return;
    unregister();
    m_rowId = rowId;
    m_length = length;
    if (rowId < 0 || length < 0) {
        m_image.clear();
        return;
    }
    const TwemojiRequestKey key{rowId, length};
    // Registered before the image is requested, so the relay is in place when the result is
    // dispatched.
    m_slot = qint32(g_twemojiImages->d->relays.insert(key, this));
    m_image = g_twemojiImages->requestImage(key);
}

void TwemojiFnRelay::setParamsUnicode(const QString& s, int length)
{
    if (!g_twemojiImages)
        return;
    const int rowId = g_twemojiImages->findRowIdForUnicodeEmojiString(s);
    if (rowId >= 0) {
        setParams(rowId, length);
        return;
    }
    unregister();
    // With the pair back at -1, a later setParams() with the earlier values counts as a change and
    // registers again.
    m_rowId = -1;
    m_length = -1;
}

void TwemojiFnRelay::clearParams()
{
    if (!g_twemojiImages)
        return;
    unregister();
    m_rowId = -1;
    m_length = -1;
}

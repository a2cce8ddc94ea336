#pragma once

#include "core/gui/SharedImage.h"
#include "core/TwemojiUtils.h"

#include <QtCore/QObject>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtCore/QVector>

#include <memory>

struct sqlite3;
class MoxTwemojiImagesPriv;
class TwemojiFnRelay;

struct TwemojiRequestKey {
    qint32 rowId = -1;
    qint32 length = -1; // side of the square, logical pixels

    bool operator==(const TwemojiRequestKey& o) const { return rowId == o.rowId && length == o.length; }
    bool operator!=(const TwemojiRequestKey& o) const { return !(*this == o); }
    bool operator<(const TwemojiRequestKey& o) const { return rowId != o.rowId ? rowId < o.rowId : length < o.length; }
};

inline uint qHash(const TwemojiRequestKey& k, uint seed = 0) noexcept
{
    const quint32 len = quint32(k.length);
    return uint(k.rowId) ^ ((len << 16) | (len >> 16)) ^ seed;
}

struct MoxTwemojiComplItem {
    QString text;
    qint32 rowId = -1;
    qint32 unicodeVersion = 0;
};

// The emoji data file reader: sequence look-up table, completions, find
// functions and asynchronously decoded images. One process-wide instance,
// g_twemojiImages, used on the GUI thread; the table, completions and find
// functions may also be asked from other threads, the first use from any of
// them opening the file.
class MoxTwemojiImages : public QObject {
    Q_OBJECT
public:
    // Beside the executable, else one level up; a null string when neither
    // holds the file.
    static QString tryFindTwemojiDbFilePath();

    // The file at `path` opens on first use.
    explicit MoxTwemojiImages(QString path, QObject* parent = nullptr);
    ~MoxTwemojiImages() override;

    const QVector<MoxTwemojiComplItem>& completions() const;
    const TwemojiUtils::LookupTable& lookupTable() const;
    bool hasDb() const;

    QString findUnicodeEmojiStringForCompletion(const QString& shortcode);
    QString findUnicodeEmojiStringForRowId(int rowId);
    QString findShortcodeForRowId(int rowId);
    QString findMainSlackTextForRowId(int rowId);
    // The row id of the emoji that begins s, or -1.
    int findRowIdForUnicodeEmojiString(const QString& s) const;
    // Fatal without a connection.
    sqlite3* getDb();

    // The image when someone still holds it, else a transparent placeholder
    // while a pool task decodes it; imagePresented and the relays follow.
    SharedImage requestImage(TwemojiRequestKey key);
    SharedImage placeholderForSize(const QSize& size);
    // Keys whose load task has started and not yet reported (for tests).
    int imageRequestsInFlight() const;

Q_SIGNALS:
    void imagePresented(int rowId, const SharedImage& image);

private:
    friend class TwemojiFnRelay;
    void imageArrived(TwemojiRequestKey key, const QImage& image, QSize layoutSize);
    void imageFailed(TwemojiRequestKey key);
    void open() const;
    void load() const;
    sqlite3* connection() const;

    mutable TwemojiUtils::LookupTable m_table;
    std::unique_ptr<MoxTwemojiImagesPriv> d;
};

extern MoxTwemojiImages* g_twemojiImages;

// One emoji shown by some view: asks g_twemojiImages for (row id, length),
// keeps the current image and calls its owner when the real image arrives.
// GUI thread only; g_twemojiImages must outlive it.
class TwemojiFnRelay {
public:
    using Callback = void (*)(void* owner, TwemojiFnRelay* relay);

    TwemojiFnRelay() = default;
    ~TwemojiFnRelay();
    TwemojiFnRelay(const TwemojiFnRelay&) = delete;
    TwemojiFnRelay& operator=(const TwemojiFnRelay&) = delete;

    void _setCallback(void* owner, Callback fn)
    {
        m_owner = owner;
        m_callback = fn;
    }
    void setParams(int rowId, int length);
    void setParamsUnicode(const QString& s, int length);
    void clearParams();

    int rowId() const { return m_rowId; }
    int length() const { return m_length; }
    const SharedImage& image() const { return m_image; }
    bool isRegistered() const { return m_slot != -1; }

private:
    friend class MoxTwemojiImages;
    void unregister();

    void* m_owner = nullptr;
    Callback m_callback = nullptr;
    SharedImage m_image;
    qint32 m_rowId = -1;
    qint32 m_length = -1;
    qint32 m_slot = -1;
};

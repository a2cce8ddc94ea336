#pragma once

#include "core/FlakeId.h"
#include "core/gui/SharedImage.h"

#include <QtCore/QHashFunctions>
#include <QtCore/QObject>
#include <QtCore/QUrl>
#include <QtGui/QPixmap>

#include <memory>

struct sqlite3;

struct DisEmojiCacheKey {
    FlakeId emojiId;
    int size = 0; // logical pixels high

    bool operator==(const DisEmojiCacheKey& o) const { return emojiId == o.emojiId && size == o.size; }
};

inline uint qHash(const DisEmojiCacheKey& k, uint seed = 0) noexcept
{
    return qHash(k.emojiId.id, seed) ^ (uint(k.size) * 0x9e3779b1u);
}

class DisEmojiImages;
class DisEmojiImageDispenser;

namespace DisEmojiImagesImpl {
constexpr int EmojiDbUserVersion = 2;
// "discord_emoji.moxdb" in the application data directory.
QString emojiDbPath();
// The dispenser and its database, made on first use.
DisEmojiImageDispenser* lazyInit(DisEmojiImages* images);
sqlite3* getEmojiImagesDb(DisEmojiImages* images);
}

// Pictures of Discord custom emoji by id and height. A caller gets an image
// at once (the real one or a transparent placeholder) and repaints on
// emojiPixmapPresented. Files are kept in "discord_emoji.moxdb", opened on
// first use. GUI thread only.
class DisEmojiImages : public QObject {
    Q_OBJECT
public:
    explicit DisEmojiImages(QObject* parent = nullptr);
    ~DisEmojiImages() override;

    SharedImage getEmojiImage(FlakeId emojiId, int size);
    // A transparent square of `size` logical pixels.
    QPixmap emojiPlaceholder(int size) const;
    QUrl webUrlForEmojiId(FlakeId emojiId) const;

    // Whether the recently-used cache keeps (id, size); recency is untouched.
    bool isRecentlyUsed(FlakeId emojiId, int size) const;
    // Emoji being read, downloaded or handed to scaling.
    int loadsInFlight() const;

Q_SIGNALS:
    void emojiPixmapPresented(const FlakeId& id, int size, const SharedImage& image);

private:
    friend DisEmojiImageDispenser* DisEmojiImagesImpl::lazyInit(DisEmojiImages*);

    std::unique_ptr<DisEmojiImageDispenser> m_disp;
};

extern DisEmojiImages* g_disEmojiImages;

#pragma once

// The emoji picker as the views open it. The picker itself belongs to the
// sidebar layer, which sits above the views: it registers its factory at
// start-up, and until it does a least picker that offers no emoji stands in.

#include "core/FlakeId.h"

#include <QtCore/QMetaType>
#include <QtWidgets/QWidget>
#include <functional>

// What was picked: a Twemoji row (kind 1) or a Discord custom emoji (kind 2).
struct MoxEmojiPickerKey {
    enum Kind : int {
        None = 0,
        Twemoji = 1,
        DiscordCustom = 2,
    };
    int kind = None;
    qint64 rowId = -1;  // kind 1
    FlakeId emojiId;    // kind 2

    static MoxEmojiPickerKey twemoji(int row) { return {Twemoji, row, FlakeId()}; }
    static MoxEmojiPickerKey discordCustom(FlakeId id) { return {DiscordCustom, -1, id}; }
};

// Which emoji to offer: the service (1 Discord), the picker's option bits,
// and the account and channel whose usable emoji are offered.
struct MoxEmojiPickerSubset {
    int service = 0;
    int options = 0;
    FlakeId userId;
    FlakeId channelId;

    bool operator==(const MoxEmojiPickerSubset& o) const
    {
        return service == o.service && options == o.options && userId == o.userId && channelId == o.channelId;
    }
};

class MoxEmojiPicker : public QWidget {
    Q_OBJECT
public:
    using Factory = std::function<MoxEmojiPicker*(const MoxEmojiPickerSubset& subset, QWidget* parent)>;

    // Makes the registered picker (or the least one) for `subset`, not yet
    // shown; it deletes itself when closed.
    static MoxEmojiPicker* create(const MoxEmojiPickerSubset& subset, QWidget* parent);
    // The same, shown as a pop-up near `parent`.
    static MoxEmojiPicker* createAndShowPopup(const MoxEmojiPickerSubset& subset, QWidget* parent);
    // Filled by the layer that owns the real picker; an empty factory brings
    // back the least picker.
    static void setFactory(Factory factory);

    explicit MoxEmojiPicker(QWidget* parent = nullptr);
    ~MoxEmojiPicker() override;

    MoxEmojiPickerSubset subsetFilter() const { return m_subset; }
    virtual void setSubsetFilter(const MoxEmojiPickerSubset& subset);

Q_SIGNALS:
    // `finish`: the user is done picking and the picker should close.
    void picked(const MoxEmojiPickerKey& key, bool finish);

private:
    MoxEmojiPickerSubset m_subset;
};

Q_DECLARE_METATYPE(MoxEmojiPickerKey)

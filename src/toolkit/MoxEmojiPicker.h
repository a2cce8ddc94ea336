#pragma once

// The emoji picker as the views open it. The picker itself belongs to the
// sidebar layer, which sits above the views: it registers its factory at
// start-up, and until it does a least picker that offers no emoji stands in.

#include "core/FlakeId.h"

#include <functional>
#include <QtCore/QMetaType>
#include <QtCore/QVariant>
#include <QtWidgets/QWidget>

// What was picked: a Twemoji row (kind 1), a Discord custom emoji (kind 2) or
// a Slack custom emoji (kind 3, its record in a QVariant: the toolkit knows
// no Slack type; the Slack views make those keys and register how their
// records compare).
struct MoxEmojiPickerKey {
    enum Kind : quint32 {
        None = 0,
        Twemoji = 1,
        DiscordCustom = 2,
        SlackCustom = 3,
    };
    quint32 kind = None;
    qint64 rowId = -1; // kind 1
    FlakeId emojiId;   // kind 2
    QVariant custom;   // kind 3

    static MoxEmojiPickerKey twemoji(int row) { return {Twemoji, row, FlakeId(), QVariant()}; }
    static MoxEmojiPickerKey discordCustom(FlakeId id) { return {DiscordCustom, -1, id, QVariant()}; }
    static MoxEmojiPickerKey slackCustom(const QVariant& record) { return {SlackCustom, -1, FlakeId(), record}; }

    // Kind first, then the payload of that kind.
    bool operator==(const MoxEmojiPickerKey& o) const;
    bool operator!=(const MoxEmojiPickerKey& o) const { return !(*this == o); }
};

// Which emoji to offer: the service's custom emoji and the standard emoji up
// to a Unicode version (0x7fffffff: all). Discord: first the user, second the
// channel; Slack: first the world, second unused.
struct MoxEmojiPickerSubset {
    enum Kind : quint32 { None = 0, Discord = 1, Slack = 2 };
    quint32 kind = None;
    qint32 maxUnicodeVersion = 0;
    quint64 first = 0;
    quint64 second = 0;

    bool operator==(const MoxEmojiPickerSubset& o) const;
    bool operator!=(const MoxEmojiPickerSubset& o) const { return !(*this == o); }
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

#pragma once

// The "Properties" page of a guild channel: its name and, for text channels,
// topic and NSFW flag. It sends nothing; it announces the pending
// modifications for its owner to send. Changes from the server refresh only
// the fields the user has not touched.

#include "core/FlakeId.h"
#include "discord/client/DisDb.h"

#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include <memory>

namespace DisChannelEdit {

// Pending modifications of one channel.
struct Params {
    enum Flag { NameModified = 1, TopicModified = 2, NsfwModified = 4 };

    QString name;
    QString topic;
    bool nsfw = false;
    int flags = 0;

    bool isEmpty() const { return flags == 0; }
    void clear() { *this = Params(); }
    bool operator==(const Params& o) const
    {
        return flags == o.flags && name == o.name && topic == o.topic && nsfw == o.nsfw;
    }
    bool operator!=(const Params& o) const { return !(*this == o); }
};

} // namespace DisChannelEdit

namespace DisGuildChannelEditorImpl {

constexpr int MaxTopicLength = 1024;
constexpr int TopicEditHeight = 90;

// A channel's stored values.
struct ChanEditData {
    DisChannelType kind = DisChannelType::NoChannel;
    QString name;
    QString topic;
    bool nsfw = false;

    bool operator==(const ChanEditData& o) const
    {
        return kind == o.kind && name == o.name && topic == o.topic && nsfw == o.nsfw;
    }
    bool operator!=(const ChanEditData& o) const { return !(*this == o); }
};

ChanEditData channelOrigData(FlakeId channel);
// A text channel whose name starts so counts as NSFW whatever its flag.
bool hasNsfwPrefix(const QString& name);

} // namespace DisGuildChannelEditorImpl

class DisGuildChannelEditorPriv;

class DisGuildChannelEditor : public QWidget {
    Q_OBJECT
public:
    explicit DisGuildChannelEditor(QWidget* parent);
    ~DisGuildChannelEditor() override;

    FlakeId channelId() const;
    void setChannelId(FlakeId channel);
    // Empties the fields and the stored values; the channel id stays.
    void clear();
    bool hasModifications() const;
    // A channel is set, the name is acceptable and the topic not too long.
    bool modificationsAreValid() const;
    DisChannelEdit::Params modifications() const;
    void revert();

Q_SIGNALS:
    void modificationsChanged();

private:
    std::unique_ptr<DisGuildChannelEditorPriv> d;
};

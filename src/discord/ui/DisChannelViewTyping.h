#pragma once

#include "core/FlakeId.h"

#include <QtCore/QObject>
#include <QtCore/QVector>

// Who is typing in one channel, as the channel tab's typing line reads it.
// The listen manager's typing records fill this through the factory hook;
// until they are registered the tab uses a small tracker of its own built
// on the client's typing notices.
class DisChannelTypingSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~DisChannelTypingSource() override;

    virtual FlakeId channelId() const = 0;
    // The null id stops listening. Emits nothing: the caller reads typingUsers().
    virtual void setChannelId(FlakeId channel) = 0;
    // The least recently refreshed first.
    virtual QVector<FlakeId> typingUsers() const = 0;
    virtual int maxTrackedUsers() const = 0;

Q_SIGNALS:
    void typingUsersChanged();
};

namespace DisChannelViewTyping {
using SourceFactory = DisChannelTypingSource* (*)(QObject* parent);
// Null restores the built-in tracker.
void setSourceFactory(SourceFactory factory);
DisChannelTypingSource* createSource(QObject* parent);

constexpr int MaxTrackedUsers = 10;
constexpr qint64 EntryLifetimeMs = 10000;
}

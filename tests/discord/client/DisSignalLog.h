#pragma once

// Records the client's store announcements as text, in emission order, and
// brings a rig's session to a known point with a sentinel event.

#include "support/DiscordRig.h"

#include "discord/client/DisClient.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QObject>
#include <QtCore/QStringList>

namespace DisSignalTest {

inline QString ids(std::initializer_list<FlakeId> list)
{
    QStringList out;
    for (FlakeId id : list)
        out << (id.isNull() ? QStringLiteral("-") : QString::number(id.value()));
    while (!out.isEmpty() && out.last() == QLatin1String("-"))
        out.removeLast();
    return out.join(QLatin1Char(','));
}

// "dm:<channel>", "msg:<message,channel,author,nonce>", "ack:<user,channel,message>",
// and one entry per change set: "<type>:<ids>" per item, then "@<message>,<user>"
// per mention, separated by blanks. Null ids are "-" (trailing ones left out).
class Log : public QObject {
public:
    explicit Log(DisClient* c)
    {
        connect(c, &DisClient::directMessageChannelCreated, this,
            [this](const FlakeId& id) { entries << QStringLiteral("dm:") + ids({id}); });
        connect(c, &DisClient::messageCreated, this,
            [this](const FlakeId& m, const FlakeId& ch, const FlakeId& a, const FlakeId& n) {
                entries << QStringLiteral("msg:") + ids({m, ch, a, n});
            });
        connect(c, &DisClient::messageAckReceived, this, [this](const FlakeId& u, const FlakeId& ch, const FlakeId& m) {
            entries << QStringLiteral("ack:") + ids({u, ch, m});
        });
        connect(c, &DisClient::disChanges, this, [this](const DisChanges& set) {
            QStringList parts;
            for (const DisChange::Item& it : set.items)
                parts << QStringLiteral("%1:%2").arg(int(it.type)).arg(ids({it.id0, it.id1, it.id2}));
            for (const DisChange::MentionItem& m : set.mentions)
                parts << QStringLiteral("@%1,%2").arg(m.messageId).arg(m.userId);
            entries << parts.join(QLatin1Char(' '));
        });
    }

    QStringList entries;
};

inline FakeEtf::Term term(const QByteArray& json)
{
    return FakeEtf::Term::fromJson(QJsonDocument::fromJson(json).object());
}

// Sends a relationship removal that is always announced and waits for it; the
// worker handles events in order, so everything sent before has been written
// and announced. Returns the entries before the sentinel and clears the log.
inline QStringList settle(DiscordRig& rig, Log& log, FlakeId ownUser)
{
    static quint64 next = 900000;
    const quint64 other = ++next;
    rig.gateway.sendDispatch("RELATIONSHIP_REMOVE",
        term(QStringLiteral(R"({"id":"%1","type":4})").arg(other).toUtf8()));
    const QString sentinel = QStringLiteral("22:%1,%2,4").arg(ownUser.value()).arg(other);
    if (!DiscordRig::waitUntil([&] { return log.entries.contains(sentinel); }))
        return {QStringLiteral("sentinel never arrived")};
    QStringList out = log.entries;
    out.removeAll(sentinel);
    log.entries.clear();
    return out;
}

}

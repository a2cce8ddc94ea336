#pragma once

// What the session tests ask of a live session's worker, and one channel's
// history as the REST fake serves it.

#include "DiscordRig.h"
#include "LoopbackHttpServer.h"

#include "core/MoxClock.h"
#include "core/MoxInvoke.h"
#include "discord/client/DisSession.h"

#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QPair>
#include <QtCore/QVector>

namespace DisProbe {

// Runs `question` on the session's worker thread and waits for its answer;
// false when it does not come.
template <typename F>
bool askWorker(DisSession* s, F question)
{
    bool answer = false;
    bool done = false;
    DisSessionWorker* w = s->worker;
    Utils::invokeOnThread(w, [&answer, &done, w, question] {
        answer = question(w);
        done = true;
    });
    return DiscordRig::waitUntil([&] { return done; }) && answer;
}

// The wait of a paced IDENTIFY still to go on the program's clock; -1 when none waits.
inline qint64 pacedIdentifyWait(DisSession* s)
{
    qint64 wait = -1;
    askWorker(s, [&](DisSessionWorker* w) {
        if (w->identifyPacingTimer->isActive())
            wait = w->identifyDueMs - MoxClock::monotonicMs();
        return true;
    });
    return wait;
}

// One channel's history: every message posted so far, served newest first
// by "limit" and "before". All at one moment, so one author's messages in a
// row share groups of fifty, counted from the run's oldest message.
struct ChannelHistory {
    quint64 channel = 0;
    QVector<quint64> ids;        // ascending
    QHash<quint64, int> authors; // author 7 unless named here
    // The newest edit of a message: its text and its "edited_timestamp".
    QHash<quint64, QPair<QString, QString>> edits;

    QByteArray path() const { return "/api/v6/channels/" + QByteArray::number(channel) + "/messages"; }
    // One message as the service sends it, with its newest edit.
    QJsonObject message(quint64 id) const
    {
        QJsonObject m{{QStringLiteral("id"), QString::number(id)},
            {QStringLiteral("channel_id"), QString::number(channel)}, {QStringLiteral("type"), 0},
            {QStringLiteral("content"), QStringLiteral("m%1").arg(id)},
            {QStringLiteral("author"),
                QJsonObject{{QStringLiteral("id"), QString::number(authors.value(id, 7))},
                    {QStringLiteral("username"), QStringLiteral("auth")},
                    {QStringLiteral("discriminator"), QStringLiteral("0007")}}}};
        const auto edit = edits.constFind(id);
        if (edit != edits.constEnd()) {
            m.insert(QStringLiteral("content"), edit->first);
            m.insert(QStringLiteral("edited_timestamp"), edit->second);
        }
        return m;
    }
    // These messages as a list, in the order given.
    LoopbackHttpServer::Response list(const QVector<quint64>& which) const
    {
        QJsonArray out;
        for (quint64 id : which)
            out.append(message(id));
        return LoopbackHttpServer::json(QJsonDocument(out).toJson(QJsonDocument::Compact));
    }
    // The page "limit" and "before" ask for, newest first; `ignoreBefore`
    // answers as a service or a cache that drops "before" would.
    LoopbackHttpServer::Response page(const LoopbackHttpServer::Request& r, bool ignoreBefore = false) const
    {
        return list(pageIds(r, ignoreBefore));
    }
    QVector<quint64> pageIds(const LoopbackHttpServer::Request& r, bool ignoreBefore = false) const
    {
        const int limit = r.queryItem(QStringLiteral("limit")).toInt();
        const QString before = ignoreBefore ? QString() : r.queryItem(QStringLiteral("before"));
        QVector<quint64> which;
        for (int i = ids.size() - 1; i >= 0 && which.size() < limit; --i) {
            if (!before.isNull() && ids[i] >= before.toULongLong())
                continue;
            which.append(ids[i]);
        }
        return which;
    }
};

} // namespace DisProbe

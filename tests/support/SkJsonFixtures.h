#pragma once

// Pieces of the Slack service's JSON for tests that write replies by hand.

#include <QtCore/QByteArray>

// `n` copies of `element`, comma-separated: the inside of a JSON list.
inline QByteArray skJsonRepeated(const QByteArray& element, int n)
{
    QByteArray out;
    out.reserve((element.size() + 1) * n);
    for (int i = 0; i < n; ++i) {
        if (i)
            out += ',';
        out += element;
    }
    return out;
}

// A public channel object as the service sends it; `more` adds members.
inline QByteArray skChanJson(const char* id, const char* name, bool archived = false, const QByteArray& more = {})
{
    return QByteArray(R"({"id":")") + id + R"(","name":")" + name + R"(","is_channel":true,"is_private":false,)"
        + R"("is_archived":)" + (archived ? "true" : "false")
        + R"(,"is_shared":false,"topic":{"value":"","creator":"","last_set":0})" + more + '}';
}

// A multi-party conversation of U1 and U2.
inline QByteArray skMpimJson(const char* id)
{
    return QByteArray(R"({"id":")") + id + R"(","is_group":true,"is_mpim":true,"is_open":true,"members":["U1","U2"]})";
}

// A user of team T1 whose record is at `updated`; `more` adds members.
inline QByteArray skUserJson(const char* id, int updated, const QByteArray& more = {})
{
    return QByteArray(R"({"id":")") + id + R"(","name":"n)" + id + R"(","updated":)" + QByteArray::number(updated)
        + R"(,"team_id":"T1","profile":{"display_name":"d","real_name":"r"})" + more + '}';
}

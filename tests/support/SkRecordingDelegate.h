#pragma once

#include "slack/session/SkSession.h"

#include <QtCore/QStringList>
#include <QtCore/QVector>

// "label:value,value|..." of option groups.
QString optionGroupsText(const QVector<Sk::SelOptionGroup>& groups);

// Records every delegate call of a Slack session as a line of text, and each
// response and event of the bundles it was handed.
class SkRecordingDelegate final : public Sk::ISessionDelegate {
public:
    struct Response {
        Sk::Cue::RespType type;
        Sk::Cue::RespError error;
        Sk::OpId opId;
        // The fields of its type, e.g. for a channel history
        // "range 1700000000.000001-1700000002.000001 more 0 pins 0 known 0 msgs 1700000000.000001/U2 ...".
        QString detail;
        // The bundle's channel and user updates, e.g. "c C1/1 C2/3 u U2".
        QString updates = QString();
    };

    void cue(const Sk::Cue::Bundle& b) override;
    void userAndTeamChanged() override { calls << QStringLiteral("userAndTeamChanged"); }
    void connStateChanged(const Sk::ConnState& s) override;
    void dbFileChanged() override { calls << QStringLiteral("dbFileChanged"); }
    void webSocketAuthDidNotWork() override { calls << QStringLiteral("webSocketAuthDidNotWork"); }
    void rtmHelloCompleted() override { calls << QStringLiteral("rtmHelloCompleted"); }
    void connFailed() override { calls << QStringLiteral("connFailed"); }
    void dataInterrupted() override { calls << QStringLiteral("dataInterrupted"); }

    // "cue t1 u2 c0 e[Message] r[Delete Message/Connection Offline/7]" and the like.
    QStringList calls;
    // One line per event with its fields, e.g. "ChanMarked C1 1700000000.000005 0 65535".
    QStringList events;
    QVector<Response> responses;
    // The channels of every bundle, in order.
    QVector<Sk::Cue::ChanUpdated> chansUpdated;
    QVector<Sk::ConnState> states;
    // Only the calls whose text starts with `prefix`.
    QStringList callsStartingWith(const QString& prefix) const;
};

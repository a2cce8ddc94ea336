#pragma once

#include "core/SkCore.h"
#include "slack/model/SkModelKeys.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QVector>

class SkTestWorld;

// Followed threads of the fixture workspace, served by the fake Slack as the
// own-threads view ("subscriptions.thread.getView") and changed through
// real-time events:
//
//   SkTestWorld tw;
//   QVERIFY(tw.start());
//   SkThreadsFixture::serve(tw, SkThreadsFixture::standard());
//   const SkWorld w = tw.addFixtureWorld();
//   QVERIFY(SkThreadsFixture::fetched(tw, w));   // the view is in the database
namespace SkThreadsFixture {

// Times are seconds after Base.
constexpr unsigned Base = 1700000000;
SkTs tsAt(unsigned secs);
QByteArray tsText(unsigned secs);

struct Thread {
    QByteArray chan;
    unsigned ts = 0;
    QString text;
    QByteArray user;
    QVector<QByteArray> replyUsers;
    unsigned latestReply = 0;
    int unread = 0;
    bool subscribed = true;

    Sk::HistKey key() const;
};

// In #general (C1) of the fixture workspace, latest reply ascending:
// A "Release plan\nsecond line" by bob with replies by bob, cy and dee
// and 12 unread (the root's author counts among the repliers); B "\nstarts with a break", read; C "Deploy checklist" with 5
// unread; D is not followed and is newest.
enum Which { A, B, C, D };
QVector<Thread> standard();
// `count` followed threads in C1, latest reply ascending from 1000 on.
QVector<Thread> many(int count);

// The own-threads view's answer listing `threads`.
QByteArray viewBody(const QVector<Thread>& threads);
// Answers every own-threads view with `threads`.
void serve(SkTestWorld& tw, const QVector<Thread>& threads);
// Waits for the session's hello, runs the own-threads fetch it wants now
// (firing the timer that would delay or pace it) and waits until the answer
// is applied.
bool fetched(SkTestWorld& tw, SkWorld world);
// The "message_replied" event of a new reply at `latestReply`.
QByteArray repliedEvent(const Thread& t, unsigned latestReply);
// The event of a thread followed or unfollowed elsewhere.
QByteArray subscriptionEvent(const Thread& t, bool subscribed);

} // namespace SkThreadsFixture

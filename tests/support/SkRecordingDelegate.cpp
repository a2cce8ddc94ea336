#include "support/SkRecordingDelegate.h"

void SkRecordingDelegate::cue(const Sk::Cue::Bundle& b)
{
    QStringList events;
    for (const Sk::Cue::Event* e : b.events)
        events << QString::fromLatin1(Sk::Cue::displayName(e->type));
    QStringList resps;
    for (const Sk::Cue::Resp* r : b.resps) {
        responses.append(Response{r->type, r->error, r->opId});
        resps << QStringLiteral("%1/%2/%3")
                     .arg(QString::fromLatin1(Sk::Cue::displayName(r->type)),
                         QString::fromLatin1(Sk::Cue::displayName(r->error)))
                     .arg(r->opId);
    }
    calls << QStringLiteral("cue t%1 u%2 c%3 e[%4] r[%5]")
                 .arg(b.teams.count)
                 .arg(b.users.count)
                 .arg(b.chans.count)
                 .arg(events.join(QLatin1Char(',')), resps.join(QLatin1Char(',')));
}

void SkRecordingDelegate::connStateChanged(const Sk::ConnState& s)
{
    states.append(s);
    calls << QStringLiteral("connStateChanged %1").arg(int(s));
}

QStringList SkRecordingDelegate::callsStartingWith(const QString& prefix) const
{
    QStringList out;
    for (const QString& c : calls) {
        if (c.startsWith(prefix))
            out << c;
    }
    return out;
}

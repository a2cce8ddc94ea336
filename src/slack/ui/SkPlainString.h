#pragma once

// Slack markup as plain text that stays current: mentions show the names
// the model knows, and when one changes the owner's callback is told and
// the next read gives the new text. GUI thread only.

#include "core/RefCounted.h"
#include "core/SkCore.h"
#include "slack/session/SkKinds.h"
#include "slack/session/SkParse.h"

#include <QtCore/QString>
#include <QtCore/QVector>

class QDateTime;

namespace Sk {

class PlainString;

struct PlainStringParams {
    enum Flag : quint8 {
        // Standard emoji as Unicode text rather than ":name:".
        UnicodeEmoji = 1,
        // Collect where user mentions lie in the output.
        WantExtras = 2,
    };

    SkWorld world = 0;
    QString text;
    quint8 flags = 0;
};

namespace PlainStringExtra {

// A user mention in the output, in UTF-16 units, "@" included.
struct Item {
    qint32 start = 0;
    qint32 length = 0;
    quint8 kind = 0; // 0 user mention
    SkId id;
};

} // namespace PlainStringExtra

// How a channel is written where the model hands out its bare name: a
// channel with "#", a conversation by its members' names.
QString chanDisplayText(Sk::MaybeChanType type, const QString& name);

// Seconds since the epoch as a local date and time; null for seconds whose
// local time the date type cannot hold.
QDateTime localDateTimeOfSecs(qint64 secs);

// A date token's seconds as the local short date and time; empty for
// seconds the date type cannot hold.
QString dateTokenText(qint64 secs);

} // namespace Sk

namespace SkPlainStringImpl {

// A name observer and the plain string it tells.
struct ObsBox {
    virtual ~ObsBox();
    qint32 refCount = 0;
    Sk::PlainString* owner = nullptr;
};

struct PlainObs {
    enum Kind : quint8 { User = 1, Chan = 2 };
    quint8 kind = 0;
    SkId id;
    Util::RefCounted<ObsBox> box;
};

void remakePlainString(Sk::PlainString* s);
// A name observer of `s` reported a change.
void nameChanged(Sk::PlainString* s);

} // namespace SkPlainStringImpl

namespace Sk {

class PlainString {
public:
    using Callback = void (*)(PlainString*);

    PlainString() = default;
    ~PlainString();
    PlainString(const PlainString&) = delete;
    PlainString& operator=(const PlainString&) = delete;

    // Told once when a name changed, until the text is read again; the
    // callback may destroy the plain string.
    void setCallback(Callback cb) { m_callback = cb; }
    // Drops every name observer and renders a non-empty text at once.
    void setParams(const PlainStringParams& params);
    // The live "@" and user name, or the channel's name; a null id gives
    // the empty text.
    void setAsUserName(SkWorld world, SkId user);
    void setAsChanName(SkWorld world, SkId chan);
    // World and text of the last setParams; the flags come back clear.
    PlainStringParams params() const;

    // Both render first when a name changed since.
    const QString& output();
    QVector<PlainStringExtra::Item> extras();

private:
    friend void SkPlainStringImpl::remakePlainString(PlainString*);
    friend void SkPlainStringImpl::nameChanged(PlainString*);

    enum : quint8 { Stale = 4 };

    Callback m_callback = nullptr;
    SkParse::ParsingStorage m_parse;
    QVector<SkPlainStringImpl::PlainObs> m_observers;
    SkWorld m_world = 0;
    QString m_input;
    QString m_output;
    QVector<PlainStringExtra::Item> m_extras;
    quint8 m_flags = 0;
};

// The text rendered once with the names the model knows now.
QString resolvePlainStringImmediately(SkWorld world, const QString& text);

} // namespace Sk

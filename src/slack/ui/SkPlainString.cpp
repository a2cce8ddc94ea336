/*
 * Renders Slack markup to plain text and keeps it current. setParams parses the input and renders
 * it at once; remakePlainString walks the parsed items and makes name observers for the mentions
 * it meets. A reported change goes through nameChanged, which marks the string Stale and tells the
 * callback. The next output() or extras() then renders again from the kept parse, with the same
 * observers. Each observer points back to its string through owner, which is cleared before the
 * string lets go of it.
 */
#include "slack/ui/SkPlainString.h"

#include "slack/model/SkObs.h"
#include "slack/ui/SkEmojiRepair.h"

#include <QtCore/QDateTime>
#include <QtCore/QLocale>

#include <limits>

using SkParse::ItemKind;

namespace SkPlainStringImpl {

ObsBox::~ObsBox() = default;

namespace {

// One object is both box and observer, so a callback can cast the observer pointer it gets down to
// the box and read owner.
template <typename O>
struct BoxOf final : ObsBox, O {
};
using UserBox = BoxOf<Sk::Obs::User>;
using ChanBox = BoxOf<Sk::Obs::Chan>;

void onUser(Sk::Obs::User* o, Sk::Obs::User::Props, bool)
{
    nameChanged(static_cast<UserBox*>(o)->owner);
}

void onChan(Sk::Obs::Chan* o, Sk::Obs::Chan::Props)
{
    nameChanged(static_cast<ChanBox*>(o)->owner);
}

// For "wave" with tone 3, a found emoji is written as Unicode if asked for, else as
// ":wave_tone3:"; one not found becomes ":wave::skin_tone_3:". Tone 0 gives plain ":wave:".
void appendEmoji(QString& out, QStringView name, int tone, bool unicode)
{
    QString found = Sk::repairColonUnicodeEmoji(name.data(), int(name.size()), Sk::ColonHyphensAsGiven, tone);
    if (unicode && !found.isEmpty()) {
        out += found;
        return;
    }
    out += QLatin1Char(':');
    out += name;
    if (tone == 0) {
        out += QLatin1Char(':');
        return;
    }
    // A single character holds the tone, so it must lie between 1 and 9 here.
    const QChar digit(char16_t(u'0' + tone));
    if (!found.isEmpty()) {
        out += QLatin1String("_tone");
        out += digit;
        out += QLatin1Char(':');
    } else {
        out += QLatin1String("::skin_tone_");
        out += digit;
        out += QLatin1Char(':');
    }
}

} // namespace

void nameChanged(Sk::PlainString* s)
{
    // The owner is null once the string has detached its observers. An already stale string stays
    // silent, so several changes between two reads give one callback.
    if (!s || (s->m_flags & Sk::PlainString::Stale))
        return;
    // Marked before the callback runs, so that a callback reading output() gets the new name.
    // Nothing may touch s after the call.
    s->m_flags |= Sk::PlainString::Stale;
    if (s->m_callback)
        s->m_callback(s); // may delete s
}

void remakePlainString(Sk::PlainString* s)
{
    const bool unicode = s->m_flags & Sk::PlainStringParams::UnicodeEmoji;
    const bool wantExtras = s->m_flags & Sk::PlainStringParams::WantExtras;
    if (wantExtras)
        s->m_extras.clear(); // keeps the memory
    else
        s->m_extras = QVector<Sk::PlainStringExtra::Item>();
    QString& out = s->m_output;
    out.clear();
    // Only a starting guess, since names can be longer than the markup they replace; squeeze() at
    // the end returns what is spare.
    out.reserve(int(s->m_parse.text.count) + 1);

    // The observer of (kind, id), made the first time it is needed; null
    // without a world.
    auto observer = [s](quint8 kind, SkId id) -> ObsBox* {
        if (s->m_world == 0)
            return nullptr;
        // A user mentioned twice, or met again in a later render, shares one observer.
        for (const PlainObs& o : qAsConst(s->m_observers)) {
            if (o.kind == kind && o.id == id)
                return o.box.get();
        }
        ObsBox* box;
        if (kind == PlainObs::User) {
            auto* u = new UserBox;
            u->setCallback(onUser);
            u->setParams(s->m_world, id, Sk::Obs::User::AutoName, 0);
            box = u;
        } else {
            auto* c = new ChanBox;
            // The type tells a channel, written with "#", from a conversation.
            c->setParams(s->m_world, id, Sk::Obs::Chan::Type | Sk::Obs::Chan::Name);
            c->setCallback(onChan);
            box = c;
        }
        // Still null during setParams above, so a change reported from within that call is ignored
        // rather than marking the string stale in mid-render.
        box->owner = s;
        // The list keeps the box alive until the next setParams or the destructor, so the raw
        // pointer handed back stays good for this render.
        s->m_observers.append(PlainObs{kind, id, Util::RefCounted<ObsBox>(box)});
        return box;
    };

    const SkParse::ParsingStorage& p = s->m_parse;
    for (quint32 i = 0; i < p.items.count; ++i) {
        const SkParse::Item& it = p.items.data[i];
        switch (it.kind) {
        case ItemKind::Text:
            out += p.view(it.a);
            break;
        case ItemKind::UserMention: {
            const SkId id(it.a);
            // Taken before the "@" so that the length covers it: in "hi @Kim" the item has start 3
            // and length 4. Without a world only "@" is written, with length 1.
            const int start = out.size();
            out += QLatin1Char('@');
            if (ObsBox* b = observer(PlainObs::User, id))
                out += static_cast<UserBox*>(b)->autoName();
            if (wantExtras)
                s->m_extras.append(Sk::PlainStringExtra::Item{start, out.size() - start, 0, id});
            break;
        }
        case ItemKind::ChanMention:
            // Unlike a user mention, a channel mention leaves no trace in the text when there is
            // no world.
            if (ObsBox* b = observer(PlainObs::Chan, SkId(it.a))) {
                const auto* c = static_cast<ChanBox*>(b);
                out += Sk::chanDisplayText(c->type(), c->displayName());
            }
            break;
        case ItemKind::Subteam:
            out += p.view(it.b);
            break;
        case ItemKind::Shout:
            switch (SkParse::ShoutKind(it.a)) {
            case SkParse::ShoutKind::Channel:
                out += QLatin1String("@channel");
                break;
            case SkParse::ShoutKind::Here:
                out += QLatin1String("@here");
                break;
            case SkParse::ShoutKind::Everyone:
                out += QLatin1String("@everyone");
                break;
            }
            break;
        case ItemKind::UrlTitle: {
            out += p.view(it.a);
            const QStringView title = p.view(it.b);
            if (!title.isEmpty()) {
                out += QLatin1String(" (");
                out += title;
                out += QLatin1Char(')');
            }
            break;
        }
        case ItemKind::ColonEmoji:
            appendEmoji(out, p.view(it.a), int(it.b), unicode);
            break;
        case ItemKind::Date:
            out += Sk::dateTokenText(qint64(it.a));
            break;
        case ItemKind::CodeSpan:
            out += QLatin1Char('`');
            out += p.view(it.a);
            out += QLatin1Char('`');
            break;
        case ItemKind::CodeBlock:
            out += QLatin1String("```");
            out += p.view(it.b);
            out += QLatin1String("```");
            break;
        }
    }
    out.squeeze();
    // Clears Stale alone: the next change can call back again, and the parameter flags remain for
    // later renders.
    s->m_flags &= ~Sk::PlainString::Stale;
}

} // namespace SkPlainStringImpl

namespace Sk {

// A normal channel "general" becomes "#general", while "#general" is left as it is, so the sign is
// not doubled.
QString chanDisplayText(Sk::MaybeChanType type, const QString& name)
{
    if (type == Sk::MaybeChanType(Sk::ChanType::Normal) && !name.startsWith(QLatin1Char('#')))
        return QLatin1Char('#') + name;
    return name;
}

QDateTime localDateTimeOfSecs(qint64 secs)
{
    // QDateTime counts milliseconds in 64 bits, and its local time adds the
    // zone's offset to that count: a day's room keeps the sum from wrapping
    // round to a nonsense year.
    constexpr qint64 maxSecs = std::numeric_limits<qint64>::max() / 1000 - 86400;
    // Times before 1970 are negative and pass too, down to the same distance from zero.
    if (secs < -maxSecs || secs > maxSecs)
        return QDateTime();
    return QDateTime::fromSecsSinceEpoch(secs, Qt::LocalTime);
}

QString dateTokenText(qint64 secs)
{
    const QDateTime at = localDateTimeOfSecs(secs);
    return at.isNull() ? QString() : QLocale::system().toString(at, QLocale::ShortFormat);
}

PlainString::~PlainString()
{
    // The boxes are reference counted and might outlive the string; with owner cleared, a late
    // report reaches nameChanged as null and does nothing.
    for (const SkPlainStringImpl::PlainObs& o : qAsConst(m_observers))
        o.box->owner = nullptr;
}

void PlainString::setParams(const PlainStringParams& params)
{
    // The old observers are bound to the former world and ids, so they are detached and dropped
    // before anything else changes.
    for (const SkPlainStringImpl::PlainObs& o : qAsConst(m_observers))
        o.box->owner = nullptr;
    m_observers.clear();
    m_world = params.world;
    m_input = params.text;
    // The mask also drops Stale, so an empty text, which skips the render, does not start out
    // stale.
    m_flags = params.flags & (PlainStringParams::UnicodeEmoji | PlainStringParams::WantExtras);
    m_parse.clear();
    SkParse::parse(&m_parse, m_input.constData(), m_input.size());
    if (!m_input.isEmpty()) {
        SkPlainStringImpl::remakePlainString(this);
        return;
    }
    m_output.clear();
    m_extras = QVector<PlainStringExtra::Item>();
}

// Goes through the markup parser, so the name follows changes like any mention: an id written U12
// becomes "<@U12>".
void PlainString::setAsUserName(SkWorld world, SkId user)
{
    setParams(PlainStringParams{world,
        user.isNull() ? QString() : QLatin1String("<@") + user.toString() + QLatin1Char('>'), 0});
}

void PlainString::setAsChanName(SkWorld world, SkId chan)
{
    setParams(PlainStringParams{world,
        chan.isNull() ? QString() : QLatin1String("<#") + chan.toString() + QLatin1Char('>'), 0});
}

PlainStringParams PlainString::params() const
{
    return PlainStringParams{m_world, m_input, 0};
}

// The reference is to the member that the next render rewrites, so copy the text to keep it.
const QString& PlainString::output()
{
    if (m_flags & Stale)
        SkPlainStringImpl::remakePlainString(this);
    return m_output;
}

// Makes the same stale check as output(), so the positions match the text that it returns.
QVector<PlainStringExtra::Item> PlainString::extras()
{
    if (m_flags & Stale)
        SkPlainStringImpl::remakePlainString(this);
    return m_extras;
}

// The observers live only for this call; the returned text is copied out before s is destroyed.
QString resolvePlainStringImmediately(SkWorld world, const QString& text)
{
    PlainString s;
    s.setParams(PlainStringParams{world, text, 0});
    return s.output();
}

} // namespace Sk

/*
 * Fills a template's placeholders with values supplied by observers and signals when such a value
 * changes. Argument items hold the observers, whose callbacks lead to argChanged; that marks the
 * output stale and starts a zero-interval single-shot timer, and the timeout rebuilds the text and
 * emits it. The setters go through markStale instead, which stops that timer. A rebuild clears
 * both the stale flag and the timer, then asks the items for their strings in the order they were
 * appended.
 */
#include "slack/ui/SkStringSub.h"

#include "slack/model/SkObs.h"
#include "slack/session/SkValues.h"
#include "slack/ui/SkPlainString.h"

#include <QtCore/QLocale>
#include <QtCore/QTimer>

namespace Sk {

namespace StringSubImpl {

ItemBase::~ItemBase() = default;

void ItemBase::changed()
{
    owner->argChanged();
}

void appendArg(StringSub* sub, Util::RefCounted<ItemBase> item)
{
    sub->m_items.append(std::move(item));
    sub->markStale();
}

namespace {

// An observer that knows the argument it serves.
template <typename O, typename I>
struct Held : O {
    I* item = nullptr;
};

// The downcast holds only for an observer declared as Held<O, I> with this same I. Naming another
// item type still compiles, but is undefined behaviour.
template <typename I, typename O>
I* itemOf(O* o)
{
    return static_cast<Held<O, I>*>(o)->item;
}

// The name of the workspace's current team.
class WorkspaceNameItem final : public ItemBase {
public:
    WorkspaceNameItem(StringSub* owner, SkWorld world) : ItemBase(owner)
    {
        // The callbacks reach this item through the back pointers, so these are set before the
        // observers are given callbacks and parameters.
        m_world.item = this;
        m_team.item = this;
        m_world.setCallback(onWorld);
        m_team.setCallback(onTeam);
        m_world.setParams(world, 2);
        // The team id is read from the world observer, which therefore gets its parameters first.
        m_team.setParams(world, m_world.team(), 1, 0);
    }
    QString string() const override { return m_team.name(); }

private:
    static void onWorld(Obs::World* o, Obs::World::Props)
    {
        WorkspaceNameItem* self = itemOf<WorkspaceNameItem>(o);
        // The team may differ now, so the team observer is pointed at it before the owner is told
        // and reads the name.
        self->m_team.setParams(o->world(), o->team(), 1, 0);
        self->changed();
    }
    static void onTeam(Obs::Team* o, Obs::Team::Props, bool) { itemOf<WorkspaceNameItem>(o)->changed(); }

    Held<Obs::World, WorkspaceNameItem> m_world;
    Held<Obs::Team, WorkspaceNameItem> m_team;
};

// An argument fed by one observer, told of each of its changes.
template <typename O>
class OneObsItem : public ItemBase {
protected:
    template <typename... Params>
    OneObsItem(StringSub* owner, Params... params) : ItemBase(owner)
    {
        m_obs.item = this;
        // The generic lambda drops whatever further arguments the observer type passes, so one
        // body serves observers with different callback signatures.
        m_obs.setCallback([](O* o, auto...) { itemOf<OneObsItem>(o)->observed(); });
        m_obs.setParams(params...);
    }
    virtual void observed() { changed(); }

    Held<O, OneObsItem> m_obs;
};

class UserNameItem final : public OneObsItem<Obs::User> {
public:
    UserNameItem(StringSub* owner, SkWorld world, SkId user)
        : OneObsItem(owner, world, user, Obs::User::Props(Obs::User::AutoName), 0)
    {
    }
    QString string() const override { return m_obs.autoName(); }
};

class ChanNameItem final : public OneObsItem<Obs::FatChan> {
public:
    ChanNameItem(StringSub* owner, SkWorld world, SkId chan) : OneObsItem(owner, world, chan, Obs::FatChan::Props(2), 0)
    {
    }
    QString string() const override
    {
        const QString& name = m_obs.chanName();
        // An empty name is returned bare, without any decoration, so that remakeOutput still sees
        // it as empty and puts the unknown name in its place.
        return name.isEmpty() ? name : chanDisplayText(m_obs.chanType(), name);
    }
};

class ChanMemberCountItem final : public OneObsItem<Obs::Chan> {
public:
    // The count of a conversation comes from its type.
    ChanMemberCountItem(StringSub* owner, SkWorld world, SkId chan)
        : OneObsItem(owner, world, chan, Obs::Chan::Props(Obs::Chan::Type | Obs::Chan::MemberCount))
    {
        // string() returns the cached text, so the first value is read here; later ones come
        // through observed().
        refresh();
    }
    QString string() const override { return m_count; }

private:
    void observed() override
    {
        refresh();
        changed();
    }
    void refresh()
    {
        const quint32 n = m_obs.memberCount();
        // Grouped as the channel tab shows it.
        m_count = n == Obs::Chan::UnknownCount ? unknownUserName() : QLocale().toString(n);
    }

    QString m_count;
};

template <typename I, typename... Args>
void addItem(StringSub* sub, Args... args)
{
    appendArg(sub, Util::RefCounted<ItemBase>(new I(sub, args...)));
}

} // namespace

} // namespace StringSubImpl

StringSub::StringSub(QObject* parent) : QObject(parent), m_batch(new QTimer(this))
{
    m_batch->setObjectName(QStringLiteral("outputBatch"));
    m_batch->setSingleShot(true);
    m_batch->setInterval(0);
    connect(m_batch, &QTimer::timeout, this, &StringSub::batchDue);
}

StringSub::~StringSub() = default;

void StringSub::setInput(const QString& input)
{
    m_input = input;
    markStale();
}

// The template stays. The next argument added serves the lowest placeholder again.
void StringSub::args_clear()
{
    m_items.clear();
    m_output.clear();
    markStale();
}

void StringSub::arg_workspaceName(SkWorld world)
{
    StringSubImpl::addItem<StringSubImpl::WorkspaceNameItem>(this, world);
}

void StringSub::arg_userName(SkWorld world, SkId user)
{
    StringSubImpl::addItem<StringSubImpl::UserNameItem>(this, world, user);
}

void StringSub::arg_chanName(SkWorld world, SkId chan)
{
    StringSubImpl::addItem<StringSubImpl::ChanNameItem>(this, world, chan);
}

void StringSub::arg_chanMemberCount(SkWorld world, SkId chan)
{
    StringSubImpl::addItem<StringSubImpl::ChanMemberCountItem>(this, world, chan);
}

QString StringSub::output()
{
    if (m_stale) {
        // A reader before the batch is due must not swallow its signal:
        // other listeners are told of the change all the same.
        const bool due = m_batch->isActive();
        // The rebuild stops the timer, which is why its state is read before this call.
        remakeOutput();
        if (due)
            m_batch->start();
    }
    return m_output;
}

// When the text is stale, the rebuild also stops a pending batch, so that change is announced here
// and not again by the timer.
void StringSub::emitOutputChanged()
{
    if (m_stale)
        remakeOutput();
    Q_EMIT outputChanged(m_output);
}

void StringSub::markStale()
{
    // With the timer stopped, nothing is emitted until an argument changes or the owner calls
    // emitOutputChanged.
    m_batch->stop();
    m_stale = true;
}

void StringSub::argChanged()
{
    m_stale = true;
    if (!m_batch->isActive())
        m_batch->start();
}

void StringSub::batchDue()
{
    remakeOutput();
    Q_EMIT outputChanged(m_output);
}

void StringSub::remakeOutput()
{
    // The state is reset before the items are read, so a change reported during string() marks the
    // text stale again and is not lost.
    m_batch->stop();
    m_stale = false;
    QStringList args;
    args.reserve(m_items.size());
    for (const auto& item : qAsConst(m_items)) {
        const QString s = item->string();
        args.append(s.isEmpty() ? unknownUserName() : s);
    }
    // Up to three are placed in one pass, so a value holding "%2" stays text.
    switch (args.size()) {
    // Without arguments the template passes through, so a "%1" in it stays visible.
    case 0:
        m_output = m_input;
        break;
    case 1:
        m_output = m_input.arg(args[0]);
        break;
    case 2:
        m_output = m_input.arg(args[0], args[1]);
        break;
    case 3:
        m_output = m_input.arg(args[0], args[1], args[2]);
        break;
    // From four arguments on, each pass fills the lowest placeholder left: "%1 %2 %3 %4" becomes
    // "a %2 %3 %4", then "a b %3 %4", and so on.
    default:
        m_output = m_input;
        for (const QString& a : qAsConst(args))
            m_output = m_output.arg(a);
        break;
    }
}

} // namespace Sk

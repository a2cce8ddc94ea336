#include "slack/ui/SkStringSub.h"

#include "slack/session/SkValues.h"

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

void StringSub::args_clear()
{
    m_items.clear();
    m_output.clear();
    markStale();
}

QString StringSub::output()
{
    if (m_stale)
        remakeOutput();
    return m_output;
}

void StringSub::emitOutputChanged()
{
    if (m_stale)
        remakeOutput();
    Q_EMIT outputChanged(m_output);
}

void StringSub::markStale()
{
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
    case 0: m_output = m_input; break;
    case 1: m_output = m_input.arg(args[0]); break;
    case 2: m_output = m_input.arg(args[0], args[1]); break;
    case 3: m_output = m_input.arg(args[0], args[1], args[2]); break;
    default:
        m_output = m_input;
        for (const QString& a : qAsConst(args))
            m_output = m_output.arg(a);
        break;
    }
}

} // namespace Sk

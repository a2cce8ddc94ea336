/*
 * Hands out matchers that record what the popup asks of them and answer through a replaceable
 * script. Provider and matcher hold each other by guarded pointer, so either may be destroyed
 * first.
 */
#include "FakeJumpProvider.h"

#include <QtGui/QPainter>

FakeJumpProvider::FakeJumpProvider(const QColor& color, QObject* parent) : QObject(parent), color(color)
{
}

FakeJumpProvider::~FakeJumpProvider() = default;

MoxJumpMatcher* FakeJumpProvider::createJumpMatcher(const MoxJump::MatcherCtorParams& params)
{
    auto* m = new FakeJumpMatcher(params, this);
    matchers.append(m);
    return m;
}

FakeJumpMatcher::FakeJumpMatcher(const MoxJump::MatcherCtorParams& params, FakeJumpProvider* provider)
    : MoxJumpMatcher(params), provider(provider)
{
}

void FakeJumpMatcher::setQueryString(const QString& query)
{
    // Logged before the script runs, so the script finds its own query last in the list.
    queries.append(query);
    if (provider && provider->script)
        provider->script(this, query);
}

void FakeJumpMatcher::paintItem(QPainter* painter, const QRegion&, MoxJump::ItemId item,
    const MoxJump::PaintOptions& options)
{
    // Read before the translate below, so the record shows the offset this row was handed.
    const QTransform t = painter->worldTransform();
    paints.append(Paint{item, options.rect, options.selected, QPointF(t.dx(), t.dy())});
    painter->fillRect(options.rect, provider ? provider->color : QColor(Qt::darkCyan));
    // Left as it is: the popup restores the painter after every row.
    painter->translate(7, 3);
}

int FakeJumpMatcher::itemHeight(MoxJump::ItemId)
{
    return jumpStyle().itemHeight;
}

void FakeJumpMatcher::activated(MoxJump::ItemId item, const MoxJump::ActivationOpts& options)
{
    activations.append({item, options.newTab});
}

void FakeJumpMatcher::visibleItemsChanged(const QVarLengthArray<unsigned int, 32>& items)
{
    visibleReports.append(QVector<unsigned>(items.begin(), items.end()));
}

MoxJump::Score FakeJumpMatcher::scoreWithKey(qint32 key)
{
    MoxJump::Score s;
    for (int i = 0; i < 5; ++i)
        s.setVote(i, MoxJump::Vote::For);
    // The penalty is unsigned, so a key above 280 would wrap round; a key of 250 gives 30.
    s.penalty = quint32(280 - key);
    return s;
}

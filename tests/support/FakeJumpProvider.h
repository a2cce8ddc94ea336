#pragma once

#include "shell/MoxJumpView.h"

#include <functional>
#include <QtCore/QPointer>
#include <QtCore/QStringList>

class FakeJumpMatcher;

// A quick-switcher provider for tests. Its matchers answer a query with what
// the provider's script says (nothing when it has none), report scripted
// lists on demand, and record queries, visible-item reports, paints and
// activations. A row paints as a solid band in the matcher's colour.
class FakeJumpProvider : public QObject, public IMoxJumpProvider {
    Q_OBJECT
    Q_INTERFACES(IMoxJumpProvider)
public:
    using Script = std::function<void(FakeJumpMatcher* matcher, const QString& query)>;

    explicit FakeJumpProvider(const QColor& color = Qt::darkCyan, QObject* parent = nullptr);
    ~FakeJumpProvider() override;

    MoxJumpMatcher* createJumpMatcher(const MoxJump::MatcherCtorParams& params) override;

    // The matcher made last, while it lives.
    FakeJumpMatcher* matcher() const { return matchers.isEmpty() ? nullptr : matchers.last().data(); }

    Script script;
    QColor color;
    QVector<QPointer<FakeJumpMatcher>> matchers;
};

class FakeJumpMatcher : public MoxJumpMatcher {
    Q_OBJECT
public:
    struct Paint {
        MoxJump::ItemId item;
        QRect rect;
        bool selected;
        // The painter's translation when the call began: the popup restores it.
        QPointF offsetOnEntry;
    };

    FakeJumpMatcher(const MoxJump::MatcherCtorParams& params, FakeJumpProvider* provider);

    void setQueryString(const QString& query) override;
    void paintItem(QPainter* painter, const QRegion& region, MoxJump::ItemId item,
        const MoxJump::PaintOptions& options) override;
    int itemHeight(MoxJump::ItemId item) override;
    void activated(MoxJump::ItemId item, const MoxJump::ActivationOpts& options) override;
    void visibleItemsChanged(const QVarLengthArray<unsigned int, 32>& items) override;

    void report(const MoxJump::ItemList& removed, const MoxJump::MatchList& matches)
    {
        updateMatches(removed, matches);
    }
    void dirty(MoxJump::ItemId item, const QRect& subrect) { invalidateItem(item, subrect); }

    // The base's helpers, for tests.
    using MoxJumpMatcher::contentsRect;
    using MoxJumpMatcher::contextNavLoc;
    using MoxJumpMatcher::contextWidget;
    using MoxJumpMatcher::decorationRect;
    using MoxJumpMatcher::defaultDecorationSize;

    // A score whose sort key is `key` (at most 280).
    static MoxJump::Score scoreWithKey(qint32 key);

    QStringList queries;
    QVector<QVector<unsigned>> visibleReports;
    // Item and whether it was to open in a new tab.
    QVector<QPair<MoxJump::ItemId, bool>> activations;
    QVector<Paint> paints;

private:
    QPointer<FakeJumpProvider> provider;
};

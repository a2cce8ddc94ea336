#pragma once

#include "core/FlakeId.h"
#include "shell/MoxJumpView.h"

#include <QtCore/QHash>

class DisJumpMatcherPriv;

// Offers recently used and matching Discord channels to the quick switcher.
class DisJumpProvider : public QObject, public IMoxJumpProvider {
    Q_OBJECT
    Q_INTERFACES(IMoxJumpProvider)
public:
    explicit DisJumpProvider(QObject* parent = nullptr);
    ~DisJumpProvider() override;

    MoxJumpMatcher* createJumpMatcher(const MoxJump::MatcherCtorParams& params) override;
};

namespace DisJumpMatcherImpl {
// Channel id to score, as one search found them.
using Result = QHash<FlakeId, MoxJump::Score>;
// The search itself, on the calling thread with a read-only connection of
// its own; empty when the store cannot be opened.
Result search(const QString& dbPath, const QString& query, FlakeId ownUser, const QVector<FlakeId>& recent);
}

class DisJumpMatcher : public MoxJumpMatcher {
    Q_OBJECT
public:
    explicit DisJumpMatcher(const MoxJump::MatcherCtorParams& params);
    ~DisJumpMatcher() override;

    void setQueryString(const QString& query) override;
    void paintItem(QPainter* painter, const QRegion& region, MoxJump::ItemId item,
        const MoxJump::PaintOptions& options) override;
    int itemHeight(MoxJump::ItemId item) override;
    void activated(MoxJump::ItemId item, const MoxJump::ActivationOpts& options) override;
    void visibleItemsChanged(const QVarLengthArray<unsigned int, 32>& items) override;

    // For tests: searches started so far, and whether one runs now.
    int searchesStarted() const;
    bool searchRunning() const;
    FlakeId channelOfItem(MoxJump::ItemId item) const;

private:
    friend class DisJumpMatcherPriv;
    DisJumpMatcherPriv* d;
};

#pragma once

// The pinned messages of one Slack channel, full messages stacked under a
// band with their author and time. Refetches when the workspace connects or
// a pin of the channel changes, no more than once per throttle period.

#include "core/SkCore.h"

#include <QtWidgets/QWidget>

namespace SkChanPinsWidgetImpl {
class Priv;
}

class SkChanPinsWidget : public QWidget {
    Q_OBJECT
public:
    explicit SkChanPinsWidget(QWidget* parent);
    ~SkChanPinsWidget() override;

    SkWorld world() const;
    SkId chan() const;
    void setParams(SkWorld world, SkId chan);

    // Of the scroll view.
    int frameStyle() const;
    void setFrameStyle(int style);

    // For tests: the panel's parts.
    SkChanPinsWidgetImpl::Priv* impl() const { return d; }

private:
    SkChanPinsWidgetImpl::Priv* d;
};

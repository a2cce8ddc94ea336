#pragma once

// The properties of one Slack conversation (name, id, type, member count,
// topic), kept current by a channel observer. The channel browser shows it
// beside its list; the channel tab and the sidebar open it alone.

#include "core/SkCore.h"

#include <QtWidgets/QWidget>

namespace SkChanDetailWidgetImpl {
class Priv;
}

class SkChanDetailWidget : public QWidget {
public:
    explicit SkChanDetailWidget(QWidget* parent = nullptr);
    ~SkChanDetailWidget() override;

    SkWorld world() const;
    SkId chan() const;
    // (0, 0) empties the pane; the current pair does nothing.
    void setWorldAndChan(SkWorld world, SkId chan);

    QSize sizeHint() const override;

    SkChanDetailWidgetImpl::Priv* impl() const { return d; }

private:
    SkChanDetailWidgetImpl::Priv* d;
};

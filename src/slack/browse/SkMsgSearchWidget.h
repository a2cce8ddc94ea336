#pragma once

// Searches the messages of one Slack workspace and lists what was found
// beside the whole selected message. A search may start again only after a
// cool-down, shortened once the answer is in.

#include "core/SkCore.h"

#include <QtWidgets/QWidget>

namespace SkMsgSearchWidgetImpl {
class Priv;
}

class SkMsgSearchWidget : public QWidget {
    Q_OBJECT
public:
    explicit SkMsgSearchWidget(QWidget* parent);
    ~SkMsgSearchWidget() override;

    SkWorld world() const;
    // Another world drops a search still waiting for its answer.
    void setWorld(SkWorld world);

    // For tests: the panel's parts.
    SkMsgSearchWidgetImpl::Priv* impl() const { return d; }

private:
    SkMsgSearchWidgetImpl::Priv* d;
};

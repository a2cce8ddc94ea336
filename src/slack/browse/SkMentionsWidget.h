#pragma once

// The recent mentions of the signed-in user in one Slack workspace, with
// filters for the kinds of mention, beside the whole selected message.
// Fetches fold into one timer and pause after each answer.

#include "core/SkCore.h"

#include <QtWidgets/QWidget>

namespace SkMentionsWidgetImpl {
class Priv;
}

class SkMentionsWidget : public QWidget {
    Q_OBJECT
public:
    explicit SkMentionsWidget(QWidget* parent);
    ~SkMentionsWidget() override;

    SkWorld world() const;
    // Another world drops a fetch still waiting for its answer.
    void setWorld(SkWorld world);

    // For tests: the panel's parts.
    SkMentionsWidgetImpl::Priv* impl() const { return d; }

private:
    SkMentionsWidgetImpl::Priv* d;
};

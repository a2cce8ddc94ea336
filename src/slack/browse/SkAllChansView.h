#pragma once

// The channel browser of one Slack workspace: its public and private
// channels narrowed by a filter, or its group DMs, with the selected
// conversation's details beside the list and actions to join or leave a
// channel and to open or close a DM.

#include "core/SkCore.h"

#include <QtWidgets/QWidget>

namespace SkAllChansListImpl {
class ChansListPriv;
}

class SkAllChansView : public QWidget {
public:
    explicit SkAllChansView(QWidget* parent = nullptr);
    ~SkAllChansView() override;

    SkWorld world() const;
    // The current world does nothing.
    void setWorld(SkWorld world);

    SkAllChansListImpl::ChansListPriv* impl() const { return d; }

private:
    SkAllChansListImpl::ChansListPriv* d;
};

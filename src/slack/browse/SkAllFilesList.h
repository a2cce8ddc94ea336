#pragma once

// The file browser of one Slack workspace: its files as the service lists
// them, optionally only one user's, the details of the one selected file,
// and deletion of selected files after a confirmation.

#include "core/SkCore.h"

#include <QtWidgets/QWidget>

#include <memory>

namespace SkAllFilesListWidgetImpl {
struct Priv;
}

class SkAllFilesListWidget : public QWidget {
public:
    explicit SkAllFilesListWidget(QWidget* parent = nullptr);
    ~SkAllFilesListWidget() override;

    SkWorld world() const;
    void setWorld(SkWorld world);

    QSize sizeHint() const override;

    SkAllFilesListWidgetImpl::Priv* impl() const { return d.get(); }

protected:
    void timerEvent(QTimerEvent* e) override;

private:
    std::unique_ptr<SkAllFilesListWidgetImpl::Priv> d;
};

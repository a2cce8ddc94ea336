#pragma once

// The one-line warning a settings page shows when the own account lacks the
// permission the page needs. The text names the account ("%1" becomes the
// name and discriminator) and follows renames.

#include "core/FlakeId.h"

#include <QtWidgets/QWidget>

#include <memory>

namespace DisGuildPermWarningBannerImpl {
struct Priv;
}

class DisGuildPermWarningBanner : public QWidget {
    Q_OBJECT
public:
    explicit DisGuildPermWarningBanner(QWidget* parent);
    ~DisGuildPermWarningBanner() override;

    // A null user or an empty text clears the banner.
    void setWarning(FlakeId user, const QString& text);
    void clear();
    // What the label shows.
    QString text() const;

private:
    void refreshText();

    std::unique_ptr<DisGuildPermWarningBannerImpl::Priv> d;
};

#pragma once

// One Slack user's details as a read-only form that follows the model
// (names, status, presence, roles, ids, a large avatar), and the avatar
// square it shows. GUI thread only.

#include "core/SkCore.h"

#include <QtWidgets/QWidget>

#include <memory>

class SkUserAvatarWidgetPriv;

namespace SkMemberDetailImpl {
struct Priv;
}

// One user's avatar at a chosen size, repainted when it arrives or changes.
class SkUserAvatarWidget : public QWidget {
    Q_OBJECT
public:
    explicit SkUserAvatarWidget(QWidget* parent = nullptr);
    ~SkUserAvatarWidget() override;

    SkWorld world() const;
    SkId user() const;
    int avatarSize() const;
    void setWorldAndUser(SkWorld world, SkId user);
    // Clamped to 0..256; 0 asks for no avatar.
    void setAvatarSize(int size);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    std::unique_ptr<SkUserAvatarWidgetPriv> d;
};

class SkMemberDetailWidget : public QWidget {
    Q_OBJECT
public:
    explicit SkMemberDetailWidget(QWidget* parent = nullptr);
    ~SkMemberDetailWidget() override;

    SkWorld world() const;
    SkId user() const;
    void setWorldAndUser(SkWorld world, SkId user);

    QSize sizeHint() const override;

    // For tests: the parts.
    SkMemberDetailImpl::Priv* impl() const { return d; }

private:
    SkMemberDetailImpl::Priv* d;
};

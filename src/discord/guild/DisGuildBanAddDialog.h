#pragma once

// "Ban User": confirms banning one member, with how many days of their
// recent messages to delete and an optional reason.

#include "core/FlakeId.h"

#include <QtWidgets/QDialog>
#include <QtWidgets/QPlainTextEdit>

#include <memory>

namespace DisGuildBanAddDialogImpl {
struct Priv;
constexpr int MaxReasonLength = 512;
}

// A reason editor in which Tab moves on to the next control.
class DisGuildBanAddReasonTextEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit DisGuildBanAddReasonTextEdit(QWidget* parent);
    ~DisGuildBanAddReasonTextEdit() override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};

class DisGuildBanAddDialog : public QDialog {
    Q_OBJECT
public:
    explicit DisGuildBanAddDialog(QWidget* parent);
    ~DisGuildBanAddDialog() override;

    void setParams(FlakeId ownUserId, FlakeId guildId, FlakeId targetUserId);
    FlakeId ownUserId() const;
    FlakeId guildId() const;
    FlakeId targetUserId() const;

private:
    std::unique_ptr<DisGuildBanAddDialogImpl::Priv> d;
};

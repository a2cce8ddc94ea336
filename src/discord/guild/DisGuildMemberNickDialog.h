#pragma once

// "Change Nickname": a member's new nickname, up to 32 characters; the user
// name shows as the placeholder of an empty field.

#include <QtWidgets/QDialog>

#include <memory>

namespace DisGuildMemberNickDialogImpl {
struct Priv;
constexpr int MaxNickLength = 32;
}

class DisGuildMemberNickDialog : public QDialog {
    Q_OBJECT
public:
    explicit DisGuildMemberNickDialog(QWidget* parent);
    ~DisGuildMemberNickDialog() override;

    QString name() const;
    void setName(const QString& name);
    // As typed, not trimmed.
    QString nick() const;
    void setNick(const QString& nick);

private:
    std::unique_ptr<DisGuildMemberNickDialogImpl::Priv> d;
};

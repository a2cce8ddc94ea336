#pragma once

#include "core/FlakeId.h"
#include "discord/ui/DisRelationship.h"

#include <QtCore/QPointer>
#include <QtCore/QVector>
#include <QtWidgets/QDialog>

class QHBoxLayout;
class QPushButton;

// Asks the user to confirm one relationship action between the own user and
// another user, and sends it when confirmed.
class DisRelationshipActionDialog : public QDialog {
    Q_OBJECT
public:
    explicit DisRelationshipActionDialog(QWidget* parent = nullptr);
    ~DisRelationshipActionDialog() override;

    void setParameters(FlakeId own, FlakeId other, DisRelationship::ActionType action);
    void setParameters(FlakeId own, const QVector<FlakeId>& others, DisRelationship::ActionType action);
    FlakeId ownUserId() const { return m_own; }
    QVector<FlakeId> otherUserIds() const { return m_others; }
    DisRelationship::ActionType actionType() const { return m_action; }

    QPushButton* confirmButton() const { return m_confirm; }

private:
    bool parametersComplete() const;
    void rebuild();
    void perform();

    FlakeId m_own;
    QVector<FlakeId> m_others;
    DisRelationship::ActionType m_action = DisRelationship::AddFriend;
    QHBoxLayout* m_parties = nullptr;
    // What the last rebuild made; some may already be gone with their parent.
    QVector<QPointer<QObject>> m_built;
    QPushButton* m_confirm = nullptr;
};

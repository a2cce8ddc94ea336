#pragma once

#include "core/FlakeId.h"

#include <QtCore/QAbstractListModel>

// The recent messages that mention one own Discord user. The Discord manager
// keeps one per user.
class DisMentionsListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit DisMentionsListModel(QObject* parent);
    ~DisMentionsListModel() override;

    void setOwnUserId(FlakeId userId);
    FlakeId ownUserId() const { return m_ownUserId; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    FlakeId m_ownUserId;
};

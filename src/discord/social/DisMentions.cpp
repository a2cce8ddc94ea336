#include "discord/social/DisMentions.h"

DisMentionsListModel::DisMentionsListModel(QObject* parent) : QAbstractListModel(parent)
{
}

DisMentionsListModel::~DisMentionsListModel() = default;

void DisMentionsListModel::setOwnUserId(FlakeId userId)
{
    m_ownUserId = userId;
}

int DisMentionsListModel::rowCount(const QModelIndex&) const
{
    return 0;
}

QVariant DisMentionsListModel::data(const QModelIndex&, int) const
{
    return QVariant();
}

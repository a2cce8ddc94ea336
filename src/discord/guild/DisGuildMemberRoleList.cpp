#include "discord/guild/DisGuildMemberRoleList.h"

#include "discord/client/DisChange.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisUtils.h"
#include "discord/guild/DisRoles.h"

#include <QtCore/QHash>
#include <QtCore/QTimer>
#include <QtGui/QColor>
#include <QtGui/QGuiApplication>
#include <QtGui/QPalette>

namespace DisGuildMemberRoleListImpl {

constexpr quint32 ManageRolesMask = 0x10000008;

struct Priv {
    QTimer* predictionTimer = nullptr;
    FlakeId ownUserId;
    FlakeId guildId;
    FlakeId targetUserId;
    DisRoles::OwnRights rights;
    QVector<DisRoles::Role> roles;
    QVector<FlakeId> targetRoles;
    QHash<FlakeId, bool> predictions;

    bool hasParams() const { return !ownUserId.isNull() && !guildId.isNull() && !targetUserId.isNull(); }

    // The lock rule of the roles page, except that @everyone never changes:
    // every member has it.
    bool mayChange(int row) const
    {
        if (row < 0 || row >= roles.size() || roles[row].id == guildId)
            return false;
        if (rights.owner)
            return true;
        const int fromBottom = roles.size() - 1 - row;
        return (quint32(rights.permissions) & ManageRolesMask) != 0 && rights.highestRoleFlatIndex > fromBottom;
    }

    bool storedHas(FlakeId role) const { return targetRoles.contains(role); }
};

} // namespace DisGuildMemberRoleListImpl

using namespace DisGuildMemberRoleListImpl;

DisGuildMemberRoleListModel::DisGuildMemberRoleListModel(QObject* parent) : QAbstractListModel(parent), d(new Priv)
{
    d->predictionTimer = new QTimer(this);
    d->predictionTimer->setObjectName(QStringLiteral("predictionTimer"));
    d->predictionTimer->setSingleShot(true);
    d->predictionTimer->setInterval(PredictionMs);
    connect(d->predictionTimer, &QTimer::timeout, this, [this] {
        d->predictions.clear();
        if (!d->roles.isEmpty())
            emit dataChanged(index(0), index(d->roles.size() - 1));
    });
    if (g_disClient) {
        connect(g_disClient, &DisClient::disChanges, this, [this](const DisChanges& changes) {
            if (!d->hasParams())
                return;
            // Anything may have changed (a reconnect, a guild sync, a store
            // reset), and such a set need not list a single item.
            if (changes.overflowed()) {
                reload();
                return;
            }
            const FlakeId guild = d->guildId;
            for (const DisChange::Item& item : DisChange::filteredItems(&changes,
                     {DisChange::GuildChanged, DisChange::UserChanged, DisChange::GuildMemberAdded,
                         DisChange::GuildMemberUpdated, DisChange::GuildMemberRemoved, DisChange::RoleCreated,
                         DisChange::RoleUpdated, DisChange::RoleDeleted})) {
                bool relevant = false;
                switch (item.type) {
                case DisChange::UserChanged:
                    relevant = item.id0 == d->ownUserId || item.id0 == d->targetUserId;
                    break;
                case DisChange::GuildMemberAdded:
                case DisChange::GuildMemberUpdated:
                case DisChange::GuildMemberRemoved:
                    relevant = item.id0 == guild && (item.id1 == d->ownUserId || item.id1 == d->targetUserId);
                    break;
                default:
                    relevant = item.id0 == guild;
                    break;
                }
                if (relevant) {
                    reload();
                    return;
                }
            }
        });
    }
}

DisGuildMemberRoleListModel::~DisGuildMemberRoleListModel() = default;

FlakeId DisGuildMemberRoleListModel::ownUserId() const
{
    return d->ownUserId;
}

FlakeId DisGuildMemberRoleListModel::guildId() const
{
    return d->guildId;
}

FlakeId DisGuildMemberRoleListModel::targetUserId() const
{
    return d->targetUserId;
}

void DisGuildMemberRoleListModel::setParameters(FlakeId own, FlakeId guild, FlakeId target)
{
    if (own == d->ownUserId && guild == d->guildId && target == d->targetUserId)
        return;
    d->ownUserId = own;
    d->guildId = guild;
    d->targetUserId = target;
    d->predictionTimer->stop();
    d->predictions.clear();
    reload();
}

void DisGuildMemberRoleListModel::setGuildAndTargetUserId(FlakeId guild, FlakeId target)
{
    if (guild == d->guildId && target == d->targetUserId)
        return;
    setParameters(d->ownUserId, guild, target);
}

void DisGuildMemberRoleListModel::setOwnUserId(FlakeId own)
{
    d->ownUserId = own;
}

void DisGuildMemberRoleListModel::reload()
{
    bool reset = false;
    if (d->guildId.isNull()) {
        beginResetModel();
        d->roles.clear();
        reset = true;
    } else {
        QVector<DisRoles::Role> roles = DisRoles::readGuildRoles(d->guildId);
        if (roles != d->roles) {
            beginResetModel();
            d->roles = std::move(roles);
            reset = true;
        }
    }
    d->targetRoles.clear();
    if (!d->guildId.isNull() && !d->targetUserId.isNull())
        DisUtils::addRolesForUserInGuild(&d->targetRoles, d->targetUserId, d->guildId);
    // No rights for a user who is not a member, not even @everyone's.
    d->rights = DisRoles::readOwnRights(d->ownUserId, d->guildId);
    for (auto it = d->predictions.begin(); it != d->predictions.end();) {
        if (d->storedHas(it.key()) == it.value())
            it = d->predictions.erase(it);
        else
            ++it;
    }
    if (d->predictions.isEmpty())
        d->predictionTimer->stop();
    if (reset)
        endResetModel();
    else if (!d->roles.isEmpty())
        emit dataChanged(index(0), index(d->roles.size() - 1));
}

int DisGuildMemberRoleListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : d->roles.size();
}

QVariant DisGuildMemberRoleListModel::data(const QModelIndex& index, int role) const
{
    const int row = index.row();
    if (!index.isValid() || row < 0 || row >= d->roles.size() || role > Qt::CheckStateRole)
        return QVariant();
    const DisRoles::Role& r = d->roles[row];
    switch (role) {
    case Qt::DisplayRole:
        return r.name;
    case Qt::DecorationRole:
        return r.color.isValid() ? r.color : QColor(Qt::transparent);
    case Qt::ForegroundRole:
        if (!d->mayChange(row))
            return QGuiApplication::palette().color(QPalette::Disabled, QPalette::Text);
        return QVariant();
    case Qt::CheckStateRole: {
        if (d->targetUserId.isNull())
            return Qt::Unchecked;
        const auto predicted = d->predictions.constFind(r.id);
        bool has = false;
        if (predicted != d->predictions.constEnd())
            has = predicted.value();
        else
            has = r.id == d->guildId || d->storedHas(r.id);
        return has ? Qt::Checked : Qt::Unchecked;
    }
    default:
        return QVariant();
    }
}

bool DisGuildMemberRoleListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    const int row = index.row();
    if (role != Qt::CheckStateRole || !index.isValid() || !d->mayChange(row) || !d->hasParams())
        return false;
    const FlakeId roleId = d->roles[row].id;
    const bool has = value.toBool();
    d->predictions.insert(roleId, has);
    d->predictionTimer->start(PredictionMs);
    if (g_disClient) {
        if (has)
            g_disClient->addRoleToGuildMember(d->ownUserId, d->guildId, d->targetUserId, roleId);
        else
            g_disClient->removeRoleFromGuildmember(d->ownUserId, d->guildId, d->targetUserId, roleId);
    }
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

Qt::ItemFlags DisGuildMemberRoleListModel::flags(const QModelIndex& index) const
{
    const int row = index.row();
    if (!index.isValid() || row < 0 || row >= d->roles.size())
        return Qt::NoItemFlags;
    if (!d->mayChange(row))
        return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsUserCheckable;
}

DisGuildMemberRoleListView::DisGuildMemberRoleListView(QWidget* parent)
    : QListView(parent), m_model(new DisGuildMemberRoleListModel(this))
{
    setUniformItemSizes(true);
    setVerticalScrollMode(ScrollPerPixel);
    setModel(m_model);
}

DisGuildMemberRoleListView::~DisGuildMemberRoleListView() = default;

FlakeId DisGuildMemberRoleListView::ownUserId() const
{
    return m_model->ownUserId();
}

FlakeId DisGuildMemberRoleListView::guildId() const
{
    return m_model->guildId();
}

FlakeId DisGuildMemberRoleListView::targetUserId() const
{
    return m_model->targetUserId();
}

void DisGuildMemberRoleListView::setOwnUserId(FlakeId own)
{
    m_model->setOwnUserId(own);
}

void DisGuildMemberRoleListView::setGuildId(FlakeId guild)
{
    if (guild != m_model->guildId())
        m_model->setParameters(m_model->ownUserId(), guild, m_model->targetUserId());
}

void DisGuildMemberRoleListView::setTargetUserId(FlakeId target)
{
    if (target != m_model->targetUserId())
        m_model->setParameters(m_model->ownUserId(), m_model->guildId(), target);
}

void DisGuildMemberRoleListView::setGuildAndTargetUserId(FlakeId guild, FlakeId target)
{
    if (guild != m_model->guildId() || target != m_model->targetUserId())
        m_model->setParameters(m_model->ownUserId(), guild, target);
}

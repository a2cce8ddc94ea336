#pragma once

// An admin page that has no content yet: it keeps the ids the settings
// window gives it. Each page class below is completed behind the same name.

#include "core/FlakeId.h"

#include <QtWidgets/QWidget>

class DisGuildLeastPage : public QWidget {
    Q_OBJECT
public:
    explicit DisGuildLeastPage(QWidget* parent) : QWidget(parent) {}

    FlakeId ownUserId() const { return m_ownUserId; }
    void setOwnUserId(FlakeId id) { m_ownUserId = id; }
    FlakeId guildId() const { return m_guildId; }
    void setGuildId(FlakeId id) { m_guildId = id; }

private:
    FlakeId m_ownUserId;
    FlakeId m_guildId;
};

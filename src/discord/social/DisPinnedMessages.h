/*
 * Declares a widget that combines a channel with the account used to fetch its pins and to open
 * message menus. Its change handlers end in rebuildIfNecessary, which keeps the id list and the
 * group list parallel, so entry i of one belongs to entry i of the other.
 */
#pragma once

#include "core/FlakeId.h"

#include <QtCore/QVector>
#include <QtWidgets/QWidget>

class QScrollArea;
class QVBoxLayout;
class DisBuffGroupWidget;
class DisBuffMsgContentWidget;
class DisBuffWidgetsManager;
struct DisBuffMsgAction;
struct DisChanges;

// The pinned messages of one channel, one message per group, following the
// store: pins fetched, pinned, unpinned or edited show without user action.
class DisPinnedMessages : public QWidget {
    Q_OBJECT
public:
    explicit DisPinnedMessages(QWidget* parent);
    ~DisPinnedMessages() override;

    FlakeId ownUserId() const { return m_ownUserId; }
    void setOwnUserId(FlakeId userId);
    FlakeId channelId() const { return m_channelId; }
    void setChannelId(FlakeId channelId);

    QVector<FlakeId> shownPins() const { return m_pins; }
    QVector<DisBuffGroupWidget*> groups() const { return m_groups; }
    QScrollArea* scrollArea() const { return m_scroll; }

private:
    void fetchIfNeeded();
    void updateTitle();
    void rebuildIfNecessary();
    void disChanges(const DisChanges& changes);
    void pinsFetched(const FlakeId& channel);
    void messageAction(DisBuffMsgContentWidget* widget, const DisBuffMsgAction& action);
    void releaseGroups();

    FlakeId m_ownUserId;
    FlakeId m_channelId;
    // The ids of the last rebuild, compared with the stored ones to skip needless work.
    QVector<FlakeId> m_pins;
    QVector<DisBuffGroupWidget*> m_groups;
    QScrollArea* m_scroll = nullptr;
    QVBoxLayout* m_list = nullptr;
    DisBuffWidgetsManager* m_pool = nullptr;
    // The scroll bar handlers write this through a pointer. It starts true, so the first content
    // scrolls to its end.
    bool m_stickToBottom = true;
};

/*
 * Assembles groups that each hold one stored message from widgets lent by a pool, and sets up the
 * scrolling column they are placed in. Taking and releasing are a pair: the entry recorded in the
 * group's contents is how the release finds the message widget again.
 */
#include "discord/social/DisPooledMessages.h"

#include "discord/ui/DisBuffGroupWidget.h"
#include "discord/ui/DisBuffMsgWidgets.h"

#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

DisBuffGroupWidget* DisPooledMessages::takeMessageGroup(DisBuffWidgetsManager* pool, FlakeId channel, FlakeId message,
    FlakeId author, FlakeId guild, bool separator)
{
    DisBuffGroupWidget* group = pool->takeGroupWidget();
    DisBuffMsgContentWidget* content = pool->takeContentWidget();
    DisBuffGroupParams params;
    params.userId = author;
    params.guildId = guild;
    // The time comes from the message id itself, so no stored row is needed for it, and the group
    // and its item carry the same value.
    params.timeMs = qint64(message.toMSecsSinceEpoch_Discord());
    params.drawSeparator = separator;
    group->setFramingContent(params);
    DisBuffItem item;
    item.id = message;
    item.authorId = author;
    item.timeMs = params.timeMs;
    item.kind = DisBuffItem::Stored;
    content->setContents(channel, item);
    group->contentLayout()->addWidget(content);
    content->show();
    group->contents.emplace_back(item, content);
    return group;
}

void DisPooledMessages::releaseGroup(DisBuffGroupWidget* group, DisBuffWidgetsManager* pool)
{
    // Without a parent, the group is no longer deleted along with the view that showed it; the
    // same goes for its message widgets below.
    group->setParent(nullptr);
    group->clearResourcesOnly();
    for (auto& entry : group->contents) {
        DisBuffMsgContentWidget* content = entry.second;
        content->setParent(nullptr);
        content->clearResourcesOnly();
        pool->releaseContentWidget(content);
    }
    // The message widgets are back in the pool by now, so the group must not carry them to its
    // next user.
    group->contents.clear();
    pool->releaseGroupWidget(group);
}

QVBoxLayout* DisPooledMessages::addMessageColumn(QWidget* view, QScrollArea** scroll)
{
    auto* outer = new QVBoxLayout(view);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* area = new QScrollArea(view);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setMinimumWidth(460);
    auto* inner = new QWidget(area);
    inner->setBackgroundRole(QPalette::Base);
    auto* list = new QVBoxLayout(inner);
    list->setContentsMargins(0, 0, 0, 0);
    list->addStretch(1);
    area->setWidget(inner);
    outer->addWidget(area);
    *scroll = area;
    return list;
}

void DisPooledMessages::followBottom(QScrollBar* bar, QObject* context, bool* stick)
{
    QObject::connect(bar, &QScrollBar::rangeChanged, context, [bar, stick](int min, int max) {
        if (min == max)
            *stick = true;
        // A range growing from 0-500 to 0-800 moves a bar resting at 500 on to 800. A bar the user
        // left at 300 has cleared the flag and stays there.
        if (*stick)
            bar->setValue(max);
    });
    QObject::connect(bar, &QScrollBar::valueChanged, context, [bar, stick](int value) {
        // In an empty range the value always equals the maximum and tells nothing about the user's
        // position, so that case is left to the handler above.
        if (bar->minimum() != bar->maximum())
            *stick = value == bar->maximum();
    });
}

#pragma once

#include "core/FlakeId.h"
#include "discord/client/DisDb.h"

#include <memory>
#include <QtCore/QRect>
#include <QtGui/QColor>
#include <QtWidgets/QWidget>

class QPainter;

// Presence colours, names and the status circle drawn beside avatars. Codes
// other than offline, idle, do not disturb and online have no colour and no name.
namespace DisPaintUtils {
QColor userStatusCodeToColor(DisUserStatusCode statusCode);
QString userStatusCodeToText(DisUserStatusCode statusCode);
// The largest circle centred in the rectangle, with the current pen and brush.
void drawCircleCentered(QPainter* painter, const QRect& rect);
// Leaves the painter's state as it found it.
void drawUserStatusCircle(QPainter* painter, const QRect& rect, DisUserStatusCode statusCode);
}

// A member list that shows nobody yet.
class DisUsersList : public QWidget {
    Q_OBJECT
public:
    explicit DisUsersList(QWidget* parent = nullptr);
    ~DisUsersList() override;

    FlakeId channelId() const { return FlakeId(); }
    void setChannelId(FlakeId) {}

    class Impl;

private:
    std::unique_ptr<Impl> d;
};

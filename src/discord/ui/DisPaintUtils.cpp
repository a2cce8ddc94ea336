/*
 * Turns a presence code into a colour, a translated name and a filled circle. drawUserStatusCircle
 * takes its brush from userStatusCodeToColor and its shape from drawCircleCentered, so a new code
 * needs a case in both switches and none in the drawing.
 */
#include "discord/ui/DisPaintUtils.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QCoreApplication>
#include <QtGui/QPainter>

QColor DisPaintUtils::userStatusCodeToColor(DisUserStatusCode statusCode)
{
    switch (int(statusCode)) {
    case 1:
        return QColor(127, 127, 127);
    case 2:
        return QColor(250, 166, 26);
    case 3:
        return QColor(240, 71, 71);
    case 4:
        return QColor(67, 181, 129);
    default:
        // Transparent rather than an invalid colour, so the circle for such a code is painted
        // without leaving a mark.
        return QColor(Qt::transparent);
    }
}

QString DisPaintUtils::userStatusCodeToText(DisUserStatusCode statusCode)
{
    switch (int(statusCode)) {
    case 1:
        return QCoreApplication::translate("Discord_User_Status", "Offline");
    case 2:
        return QCoreApplication::translate("Discord_User_Status", "Idle");
    case 3:
        return QCoreApplication::translate("Discord_User_Status", "Do Not Disturb");
    case 4:
        return QCoreApplication::translate("Discord_User_Status", "Online");
    default:
        return QString();
    }
}

void DisPaintUtils::drawCircleCentered(QPainter* painter, const QRect& rect)
{
    // QRect::right() is left + width - 1, hence the + 1. A 20 by 10 rectangle at (0, 0) gives side
    // 10, x 5 and y 0; an odd difference rounds down, so 21 by 10 also starts at x 5.
    const int w = rect.right() - rect.left() + 1;
    const int h = rect.bottom() - rect.top() + 1;
    const int side = qMin(w, h);
    const int x = rect.left() + (w - side) / 2;
    const int y = rect.top() + (h - side) / 2;
    painter->drawEllipse(QRect(x, y, side, side));
}

void DisPaintUtils::drawUserStatusCircle(QPainter* painter, const QRect& rect, DisUserStatusCode statusCode)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(Qt::NoPen);
    painter->setBrush(userStatusCodeToColor(statusCode));
    drawCircleCentered(painter, rect);
    painter->restore();
}

class DisUsersList::Impl {
public:
    class ListModel : public QAbstractListModel {
    public:
        using QAbstractListModel::QAbstractListModel;
        int rowCount(const QModelIndex&) const override { return 0; }
        QVariant data(const QModelIndex&, int) const override { return QVariant(); }
    };
};

DisUsersList::DisUsersList(QWidget* parent) : QWidget(parent), d(new Impl)
{
}

DisUsersList::~DisUsersList() = default;

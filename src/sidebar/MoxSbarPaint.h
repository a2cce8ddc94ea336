#pragma once

// Painting of the sidebar's rows: a dispatcher and four shared painters.

#include "sidebar/MoxSbarTypes.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtCore/QPoint>
#include <QtCore/QRect>
#include <QtCore/QSize>
#include <QtGui/QRegion>

#include <utility>

class QPainter;

namespace MoxSbar {

struct GroupPaintParams {
    const QString* title = nullptr;
    const QPixmap* pixmap = nullptr;
    const QIcon* extraIcon = nullptr;
    QSize pixmapSize;
    qint32 count = 0;
    quint8 flags = 0; // 1 pressed, 2 centre the pixmap in its square
};

struct SectionPaintParams {
    QString title;
    QPixmap icon;
    QIcon extraIcon;
    SharedImage expandedArrow;
    SharedImage collapsedArrow;
    quint8 flags = 0; // 1 expanded
};

struct RowImage {
    const QPixmap* pixmap = nullptr;
    QSize size;
};

struct ChannelRowPaintParams {
    quint32 rowType = 0; // 1 voice channel
    quint32 arrow = 0;   // 1 expanded, 2 collapsed
    const QString* text = nullptr;
    RowImage firstImage;
    RowImage secondImage;
    const QIcon* typeIcon = nullptr;
    qint32 unread = 0;
    qint32 members = 0;
    qint32 indent = 0;
    QColor statusColor;
    quint8 presence = 0;
    bool active = false;
    bool noAccess = false;
    bool isPrivate = false;
    bool muted = false;
    bool afk = false;
    bool shared = false;
    bool filled = false;
    bool unreadHasPlus = false;
    bool slackPresence = false;
};

struct AloneItemPaintParams {
    const QString* text = nullptr;
    const QIcon* icon = nullptr;
    qint32 unread = 0;
    qint32 inset = 0;
    quint8 flags = 0; // 1 active, 2 unread has plus
};

void paintContentItem(QPainter* painter, const MoxSbarView* view, uint32_t item, const QRect& band,
    const QRect& exposed, const QRegion& region, const Info& info, const Vis_Base* vis, const ViewPickState& pick,
    const QSet<uint32_t>& pressedItems, const MoxStyle::SbarViewStyle& style);

void paintGroup(const MoxSbarView* view, QPainter* painter, const QRect& band, const QRegion& region,
    const GroupPaintParams& params, const MoxStyle::SbarViewStyle& style);
void paintSectionItem(const MoxSbarView* view, QPainter* painter, const QRect& band, const QRegion& region,
    const SectionPaintParams& params, const MoxStyle::SbarViewStyle& style);
void paintChannelRow(QPainter* painter, const QRect& rect, const QRegion& region, const ChannelRowPaintParams& params,
    const MoxStyle::SbarViewStyle& style);
void paintAloneItem(QPainter* painter, const QRect& band, const QRegion& region, const AloneItemPaintParams& params,
    const MoxStyle::SbarViewStyle& style);

void paintDiscordGuild(const MoxSbarView* view, QPainter* painter, const QRect& band, const QRegion& region,
    const Vis_DiscordGuild* vis, const MoxStyle::SbarViewStyle& style, bool pressed);
void paintDiscordPrivsGroup(const MoxSbarView* view, QPainter* painter, const QRect& band, const QRegion& region,
    const Vis_DiscordPrivsGroup* vis, const MoxStyle::SbarViewStyle& style, bool pressed);
void paintPlaylistGroup(const MoxSbarView* view, QPainter* painter, const QRect& band, const QRegion& region,
    const Vis_Playlist* vis, const MoxStyle::SbarViewStyle& style, bool pressed);
void paintNotificationsItem(QPainter* painter, const QRect& band, const QRegion& region, const Vis_Notifications* vis,
    const MoxStyle::SbarViewStyle& style, bool active);

void drawNumberBadge(QPainter* painter, const QPoint& topRight, int height, int number, const QRegion& region,
    const MoxStyle::SbarViewStyle& style, bool plus);
void drawMembersBadge(QPainter* painter, const QPoint& topRight, int height, int count, const QRegion& region,
    const MoxStyle::SbarViewStyle& style, QRect* outRect);

QIcon generateChannelRowIcon(Orvo::Type shape);
std::pair<SharedImage, SharedImage> makeSectionPaintData(const MoxSbarView* view);

} // namespace MoxSbar

/*
 * Paints the items of the sidebar. paintContentItem is the entry point: it picks a case by the
 * item's kind, casts the visual data to match, fills a parameter struct and hands it to one of the
 * shared painters for sections, groups, rows or standalone cards, which draw the badges in turn.
 * The structs hold plain pointers into the visual data or into locals, so they are good for that
 * one call only. The shared painters test pieces against the dirty region before drawing, yet keep
 * advancing their layout, so a partial repaint lands where a full one would.
 */
#include "sidebar/MoxSbarPaint.h"

#include "discord/ui/DisPaintUtils.h"
#include "sidebar/MoxSbarFuncs.h"
#include "sidebar/MoxSbarView.h"
#include "slack/session/SkValues.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOption>

namespace MoxSbar {

namespace {

using Style = MoxStyle::SbarViewStyle;

// Right and bottom are inclusive, as in QRect itself: ltrb(0, 0, 9, 9) is 10 by 10. This is why so
// many edges below carry a -1, while the QRectF versions of the same shapes are given by width and
// height.
QRect ltrb(int l, int t, int r, int b)
{
    return QRect(QPoint(l, t), QPoint(r, b));
}

void drawStyledFrame(const MoxSbarView* view, QPainter* painter, const QRect& r, QStyle::State state)
{
    QStyleOptionFrame opt;
    opt.initFrom(view);
    opt.rect = r;
    opt.frameShape = QFrame::StyledPanel;
    opt.lineWidth = 1;
    // initFrom copies the state of the whole view widget, including hover, which says nothing
    // about this one item. Those bits are cleared before the wanted state goes in.
    opt.state &= ~(QStyle::State_Raised | QStyle::State_Sunken | QStyle::State_MouseOver);
    opt.state |= state;
    // The style draws its frame without antialiasing, but the caller may be in the middle of
    // drawing rounded shapes, so the hint is put back to what it was.
    const bool aa = painter->testRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::Antialiasing, false);
    view->style()->drawControl(QStyle::CE_ShapedFrame, &opt, painter, view);
    painter->setRenderHint(QPainter::Antialiasing, aa);
}

// A Slack presence dot: filled for active (1), a ring for away (2).
void drawPresenceDot(QPainter* painter, const QRect& square, const QColor& fill, const QColor& ring, quint8 presence)
{
    // Presence 0 draws nothing, 1 draws the filled dot, and any other value falls through to the
    // ring.
    if (presence == 0)
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    const int side = qMin(square.width(), square.height());
    // QRect::center() is a whole pixel, hence the added half. For a square of side 9 starting at
    // 10 the centre is 14, and the ellipse begins at 14 - 4.5 + 0.5 = 10.
    const QRectF r(square.center().x() - side / 2.0 + 0.5, square.center().y() - side / 2.0 + 0.5, side, side);
    if (presence == 1) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        painter->drawEllipse(r);
    } else {
        painter->setPen(QPen(ring, 1.0));
        painter->setBrush(Qt::NoBrush);
        // Pulled in by half the pen width, so the stroke stays within the same outline as the
        // filled dot.
        painter->drawEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
    }
    painter->restore();
}

// Serves as the test for an expanded item: the content item counts only while it hangs under its
// owner. Existence is checked before the parent is asked for, because a stored id may be NoItem or
// no longer in use.
bool isAttachedTo(const MoxSbarView* view, uint32_t child, uint32_t parent)
{
    return child != NoItem && view->itemExists(child) && view->parent(child) == int(parent);
}

bool discordChannelActive(const ViewPickState& pick, FlakeId channel)
{
    const MoxNavLoc& a = pick.active;
    return a.type == MoxNav::Type::Discord && a.disView == MoxNav::DiscordView::Channel && a.disChannel == channel;
}

// A thread row lights up only for its own thread, and a channel row only for the channel view.
// Opening a thread therefore does not mark the row of the channel it belongs to.
bool slackChannelActive(const ViewPickState& pick, SkWorld world, SkId channel, bool thread, SkTs ts)
{
    const MoxNavLoc& a = pick.active;
    if (a.type != MoxNav::Type::Slack || a.skWorld != world || a.skChannel != channel)
        return false;
    if (thread)
        return a.skView == MoxNav::SlackView::Thread && a.skThread == ts;
    return a.skView == MoxNav::SlackView::Channel;
}

// Cuts the band of an item that may have children below it down to its own row. With top 100 and a
// row height of 20, the row ends at 119.
QRect topRow(const QRect& band, const Style& style)
{
    return ltrb(band.left(), band.top(), band.right(), band.top() + style.rowHeight - 1);
}

// The result points at the pixmap inside img, so img has to outlive the painting of the row. A
// null image gives a null pointer, which paintChannelRow takes as no image and no space.
RowImage rowImage(const SharedImage& img)
{
    if (img.isNull())
        return RowImage();
    return RowImage{&img.pixmap(), img.layoutSize()};
}

const QString& unknownServiceText()
{
    static const QString s = QStringLiteral("[Unknown service]");
    return s;
}

// Row texts are passed by pointer, so the constant has to be a static that is still there when the
// row is painted.
const QString& ellipsisText()
{
    static const QString s = QStringLiteral("...");
    return s;
}

void paintSection(const MoxSbarView* view, QPainter* painter, const QRect& band, const QRegion& region,
    const Vis_Section* vis, bool expanded, const Style& style)
{
    SectionPaintParams p;
    p.title = vis->title;
    p.icon = vis->icon;
    p.expandedArrow = vis->expandedArrow;
    p.collapsedArrow = vis->collapsedArrow;
    p.flags = expanded ? 1 : 0;
    paintSectionItem(view, painter, band, region, p, style);
}

void paintPlaylistEntry(QPainter* painter, const QRect& band, const QRegion& region, const Vis_Base* base,
    const ViewPickState& pick, const Style& style)
{
    const auto* pl = static_cast<const Vis_PL_Base*>(base);
    ChannelRowPaintParams p;
    // Declared outside the branches because p.text may point at it until paintChannelRow returns.
    QString text;
    if (pl->sort == 1) {
        const auto* v = static_cast<const Vis_PL_DiscordTextChannel*>(pl);
        // At resolution 0 the row shows just the dots, with no image, badge or highlight. The
        // status dot further needs resolution 1 and a known status.
        if (v->resolution == 0) {
            p.text = &ellipsisText();
        } else {
            p.text = &v->name;
            p.firstImage = rowImage(v->image);
            p.unread = qint32(v->unread);
            if (v->resolution == 1 && v->status != DisUserStatusCode::Unknown)
                p.statusColor = DisPaintUtils::userStatusCodeToColor(v->status);
            p.active = discordChannelActive(pick, v->channel);
        }
    } else if (pl->sort == 2) {
        const auto* v = static_cast<const Vis_PL_SlackChannel*>(pl);
        const Sk::Obs::Chan& c = v->chanObs;
        text = skPlistChanRowText(c);
        p.text = &text;
        p.firstImage = rowImage(v->teamObs.icon());
        p.unread = v->unreadObs.unreadCount();
        p.unreadHasPlus = v->unreadObs.unreadHasPlus();
        p.isPrivate = c.isPrivate();
        p.shared = c.isShared();
        p.muted = c.isMuted();
        // For type 2 the user's avatar follows the team icon. Setting slackPresence reserves room
        // for the dot even when the presence is 0.
        if (c.type() == 2) {
            p.secondImage = rowImage(v->userObs.avatar());
            p.presence = v->userObs.pres();
            p.slackPresence = true;
        }
        p.active = slackChannelActive(pick, v->world, v->channel, v->thread != SkTs(), v->thread);
    } else {
        p.text = &unknownServiceText();
    }
    paintChannelRow(painter, band, region, p, style);
}

// Expects non-null visual data whose concrete type fits info.kind, since the casts are unchecked;
// paintContentItem does the null test. The world id sits in u64(0) and, for the channel kinds, the
// channel id in u64(2).
void paintSlackKinds(QPainter* painter, const MoxSbarView* view, uint32_t item, const QRect& band,
    const QRegion& region, const Info& info, const Vis_Base* vis, const ViewPickState& pick,
    const QSet<uint32_t>& pressed, const Style& style)
{
    const SkWorld world = SkWorld(info.u64(0));
    switch (info.kind) {
    case Sk_WorldGroup: {
        const auto* v = static_cast<const Vis_Sk_WorldGroup*>(vis);
        GroupPaintParams p;
        p.title = &v->title;
        const SharedImage& icon = v->teamObs.icon();
        if (!icon.isNull()) {
            p.pixmap = &icon.pixmap();
            p.pixmapSize = icon.layoutSize();
        }
        if (!v->icon.isNull())
            p.extraIcon = &v->icon;
        // The unread data is held by pointer and may be absent. The count then keeps its default
        // and no lookup is made.
        if (v->unreads)
            p.count = skWorldGroupBadge(*v->unreads);
        p.flags = pressed.contains(item) ? 1 : 0;
        paintGroup(view, painter, band, region, p, style);
        break;
    }
    case Sk_AllThreads: {
        const auto* v = static_cast<const Vis_Sk_AllThreads*>(vis);
        ChannelRowPaintParams p;
        p.text = &v->title;
        p.typeIcon = &v->icon;
        if (v->unreads)
            p.unread = skAllThreadsBadge(*v->unreads, &p.unreadHasPlus);
        const MoxNavLoc& a = pick.active;
        p.active = a.type == MoxNav::Type::Slack && a.skView == MoxNav::SlackView::AllThreads && a.skWorld == world;
        paintChannelRow(painter, band, region, p, style);
        break;
    }
    case Sk_ChansGroupButton:
    case Sk_DmsGroupButton: {
        const auto* v = static_cast<const Vis_Sk_ChansGroupButton*>(vis);
        ChannelRowPaintParams p;
        p.text = &v->title;
        if (v->unreads)
            p.unread = skGroupButtonBadge(*v->unreads, info.kind);
        p.filled = true;
        // A group button counts as expanded when it has at least one child. Value 1 picks the
        // expanded arrow in paintChannelRow and 2 the collapsed one.
        p.arrow = view->firstChild(item) >= 0 ? 1 : 2;
        // The band also covers the children, so the row is cut to the header height of the item's
        // own style. With top 50 and a header of 22, it ends at 71.
        paintChannelRow(painter,
            ltrb(band.left(), band.top(), band.right(),
                band.top() + view->styleHeader(uint32_t(view->itemStyle(item))) - 1),
            region, p, style);
        break;
    }
    case Sk_NormChan: {
        const auto* v = static_cast<const Vis_Sk_NormChan*>(vis);
        const Sk::Obs::Chan& c = v->chanObs;
        ChannelRowPaintParams p;
        const QString text = skChanRowText(c);
        p.text = &text;
        p.unread = v->unreadObs.unreadCount();
        p.unreadHasPlus = v->unreadObs.unreadHasPlus();
        p.isPrivate = c.isPrivate();
        p.shared = c.isShared();
        p.muted = c.isMuted();
        p.active = slackChannelActive(pick, world, SkId(info.u64(2)), false, SkTs());
        paintChannelRow(painter, band, region, p, style);
        break;
    }
    case Sk_DmChan: {
        const auto* v = static_cast<const Vis_Sk_DmChan*>(vis);
        const Sk::Obs::Chan& c = v->chanObs;
        ChannelRowPaintParams p;
        p.text = c.displayName().isEmpty() ? &Sk::unknownUserName() : &c.displayName();
        p.unread = v->unreadObs.unreadCount();
        p.unreadHasPlus = v->unreadObs.unreadHasPlus();
        if (c.type() != 0 && c.type() != 2) {
            // UnknownCount is a marker, not a number. It becomes 0, which paintChannelRow reads as
            // no members pill. Types 0 and 2 skip the count altogether.
            const quint32 members = c.memberCount();
            p.members = members == Sk::Obs::Chan::UnknownCount ? 0 : qint32(members);
        }
        p.muted = c.isMuted();
        p.firstImage = rowImage(v->userObs.avatar());
        p.presence = v->userObs.pres();
        p.slackPresence = true;
        p.active = slackChannelActive(pick, world, SkId(info.u64(2)), false, SkTs());
        paintChannelRow(painter, band, region, p, style);
        break;
    }
    default:
        break;
    }
}

} // namespace

void paintContentItem(QPainter* painter, const MoxSbarView* view, uint32_t item, const QRect& band,
    const QRect& exposed, const QRegion& region, const Info& info, const Vis_Base* vis, const ViewPickState& pick,
    const QSet<uint32_t>& pressedItems, const Style& style)
{
    Q_UNUSED(exposed);
    // An item without visual data is left blank; the casts below rely on this check.
    if (!vis)
        return;
    const ViewPriv* d = view->priv();
    const bool pressed = pressedItems.contains(item);
    switch (info.kind) {
    case BookmarksSection:
    // These two sections keep the id of their content item in w[0]. The Slack section takes both
    // its ids from the view's private data instead.
    case DiscordSection:
        paintSection(view, painter, band, region, static_cast<const Vis_Section*>(vis),
            isAttachedTo(view, info.w[0], item), style);
        break;
    case SlackSection:
        paintSection(view, painter, band, region, static_cast<const Vis_Section*>(vis),
            isAttachedTo(view, d->slackContentItem, d->slackSectionItem), style);
        break;
    case Playlist:
        paintPlaylistGroup(view, painter, band, region, static_cast<const Vis_Playlist*>(vis), style, pressed);
        break;
    case PlaylistEntry:
        paintPlaylistEntry(painter, band, region, vis, pick, style);
        break;
    case Notifications: {
        const MoxNavLoc& a = pick.active;
        const bool active = a.type == MoxNav::Type::Builtin && a.builtinView == MoxNav::BuiltinView::Notifications;
        paintNotificationsItem(painter, band, region, static_cast<const Vis_Notifications*>(vis), style, active);
        break;
    }
    case DiscordGuild:
        paintDiscordGuild(view, painter, band, region, static_cast<const Vis_DiscordGuild*>(vis), style, pressed);
        break;
    case DiscordPrivsGroup:
        paintDiscordPrivsGroup(view, painter, band, region, static_cast<const Vis_DiscordPrivsGroup*>(vis), style,
            pressed);
        break;
    case DiscordGuildTextChannel: {
        const auto* v = static_cast<const Vis_DiscordGuildTextChannel*>(vis);
        ChannelRowPaintParams p;
        p.text = &v->name;
        p.unread = qint32(v->unread);
        // Bit 0 means access is given, so the icon for no access needs the inverse. Bit 1 is muted
        // here, while the voice channel case reads the same bit as afk.
        p.noAccess = !(v->flags & 1);
        p.muted = v->flags & 2;
        p.indent = categoryIndentationLevels(view, item);
        p.active = discordChannelActive(pick, v->channel);
        paintChannelRow(painter, band, region, p, style);
        break;
    }
    case DiscordGuildVoiceChannel: {
        const auto* v = static_cast<const Vis_DiscordGuildVoiceChannel*>(vis);
        ChannelRowPaintParams p;
        p.rowType = 1;
        p.text = &v->name;
        p.members = qint32(v->voiceStates);
        p.noAccess = !(v->flags & 1);
        p.afk = v->flags & 2;
        p.indent = categoryIndentationLevels(view, item);
        // Only the top row is painted, because the band of a voice channel may reach over the
        // users listed under it.
        paintChannelRow(painter, topRow(band, style), region, p, style);
        break;
    }
    case DiscordGuildChannelCategory: {
        const auto* v = static_cast<const Vis_DiscordGuildChannelCategory*>(vis);
        const GuildDirectory dir = info.dir(2);
        ChannelRowPaintParams p;
        p.text = &v->name;
        p.indent = categoryIndentationLevels(view, item);
        p.filled = true;
        // The folder is open while its textFolder item is attached to its dirRoot item, and the
        // arrow follows from that.
        p.arrow = isAttachedTo(view, dir.textFolder, dir.dirRoot) ? 1 : 2;
        paintChannelRow(painter, topRow(band, style), region, p, style);
        break;
    }
    case DiscordVoiceUser: {
        const auto* v = static_cast<const Vis_DiscordVoiceUser*>(vis);
        ChannelRowPaintParams p;
        p.text = &v->name;
        p.firstImage = rowImage(v->avatar);
        // One level deeper than the computed indentation, which paintChannelRow turns into 10 more
        // pixels.
        p.indent = categoryIndentationLevels(view, item) + 1;
        paintChannelRow(painter, band, region, p, style);
        break;
    }
    case DiscordPrivChannel: {
        const auto* v = static_cast<const Vis_DiscordPrivChannel*>(vis);
        ChannelRowPaintParams p;
        p.text = &v->name;
        p.firstImage = rowImage(v->avatar);
        p.unread = qint32(v->unread);
        if (v->status != DisUserStatusCode::Unknown)
            p.statusColor = DisPaintUtils::userStatusCodeToColor(v->status);
        p.active = discordChannelActive(pick, v->channel);
        paintChannelRow(painter, topRow(band, style), region, p, style);
        break;
    }
    case Sk_WorldGroup:
    case Sk_AllThreads:
    case Sk_ChansGroupButton:
    case Sk_DmsGroupButton:
    case Sk_NormChan:
    case Sk_DmChan:
        paintSlackKinds(painter, view, item, band, region, info, vis, pick, pressedItems, style);
        break;
    default:
        break;
    }
}

// Draws from back to front: body, shadow, header with title and badge, extra icon, then pixmap.
// The order matters, because the header has to cover the upper part of both the shadow and the
// body. In params.flags, bit 0 means pressed and bit 1 centres the pixmap in its square.
void paintGroup(const MoxSbarView* view, QPainter* painter, const QRect& band, const QRegion& region,
    const GroupPaintParams& params, const Style& style)
{
    const int L = band.left(), T = band.top(), R = band.right(), B = band.bottom();
    const int g = style.groupIconSize;
    const bool pressed = params.flags & 1;
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(Qt::NoPen);

    if (region.intersects(ltrb(L + 1, T + 10, R - 1, B - 3))) {
        if (style.usingNimbralStyle) {
            // The body starts 10 pixels down, behind the header, which hides its upper rounded
            // corners. As QRectF excludes its far edge, L = 0 and R = 199 give x = 1 and width
            // 198, covering pixels 1 to 198, the same span as the region test.
            painter->setBrush(style.groupBodyBrush);
            painter->drawRoundedRect(QRectF(L + 1, T + 10, R - L - 1, B - T - 12), 2.0, 2.0);
        } else {
            const QRect body = ltrb(L + 1, T + g + 1, R - 1, B - 3);
            // For a collapsed group nothing is left below the header: with T = 0, B = 31 and an
            // icon size of 32, the body would run from 33 to 28, which is empty.
            if (!body.isEmpty())
                drawStyledFrame(view, painter, body, QStyle::State_Sunken);
        }
    }

    if (style.usingNimbralStyle) {
        // The strip is ten pixels high and the header then covers seven of them. With T = 0 and g
        // = 32 it spans 25 to 34, the header ends at 31, and the rows 32 to 34 remain visible.
        const QRect shadow = ltrb(L + 5, T + g - 7, R - 5, T + g + 2);
        if (region.intersects(shadow)) {
            painter->setBrush(QColor(0, 0, 0, style.shadowAlpha));
            painter->drawRoundedRect(QRectF(shadow), 2.0, 2.0);
        }
    }

    const QRect header = ltrb(L + 1, T, R - 1, T + g - 1);
    const bool hasExtra = params.extraIcon && !params.extraIcon->isNull();
    if (region.intersects(header)) {
        if (style.usingNimbralStyle) {
            painter->setBrush(pressed ? style.pressedHeaderBrush : style.headerBrush);
            // An opaque icon covers the left end, so the rounded background
            // starts under its right part.
            const int d = params.pixmap && !params.pixmap->isNull() && !params.pixmap->hasAlphaChannel() ? 10 : 0;
            painter->drawRoundedRect(QRectF(L + 1 + d, T, R - L - 1 - d, g), 1.3, 1.3);
        } else {
            QStyleOptionButton opt;
            opt.initFrom(view);
            // The button begins to the right of the square kept for the group's pixmap, since a
            // native button face should not show behind it.
            opt.rect = header.adjusted(g + 1, 0, 0, 0);
            opt.state &= ~(
                QStyle::State_Raised | QStyle::State_Sunken | QStyle::State_MouseOver | QStyle::State_HasFocus);
            opt.state |= pressed ? QStyle::State_Sunken : QStyle::State_Raised;
            const bool aa = painter->testRenderHint(QPainter::Antialiasing);
            painter->setRenderHint(QPainter::Antialiasing, false);
            view->style()->drawControl(QStyle::CE_PushButton, &opt, painter, view);
            painter->setRenderHint(QPainter::Antialiasing, aa);
        }
        if (params.title) {
            painter->setPen(style.textPen);
            painter->setBrush(Qt::NoBrush);
            painter->setFont(style.font);
            // The text starts 9 pixels after the icon square, and one more square along if there
            // is an extra icon: with L = 0 and g = 32, at 41 or at 73.
            const int x0 = L + g + 9 + (hasExtra ? g : 0);
            painter->drawText(ltrb(x0, T, R - 1, T + g - 2), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                *params.title);
            painter->setPen(Qt::NoPen);
        }
        // Drawn after the title, whose rectangle runs on under the badge. The offset centres a
        // strip of row height in the header: 6 pixels down for a header of 32 and a row height of
        // 20.
        if (params.count != 0)
            drawNumberBadge(painter, QPoint(R - 6, T + (g - style.rowHeight) / 2), style.rowHeight, params.count,
                region, style, false);
    }

    if (hasExtra) {
        const QRect sq = ltrb(L + 1 + g, T, L + 2 * g, T + g - 1);
        if (region.intersects(sq))
            params.extraIcon->paint(painter, sq, Qt::AlignCenter, QIcon::Normal, QIcon::Off);
    }

    if (params.pixmap && !params.pixmap->isNull()) {
        const QRect sq = ltrb(L + 1, T, L + g, T + g - 1);
        if (region.intersects(sq)) {
            // A centred pixmap suits icons smaller than the square: one of 24 in a square of 32
            // gets 4 pixels on each side. Without the flag the pixmap starts in the corner at its
            // layout size.
            const QRect target = (params.flags & 2)
                ? QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, params.pixmapSize, sq)
                : QRect(QPoint(L + 1, T), params.pixmapSize);
            // The save and restore pair is what removes the clip again; without it, whatever is
            // painted next would be cut to this icon.
            painter->save();
            painter->setPen(Qt::NoPen);
            if (style.usingNimbralStyle) {
                // Only the left corners are rounded: the right ones lie outside.
                QPainterPath clip;
                clip.addRoundedRect(QRectF(target.x(), target.y(), target.width() + 1.3, target.height()), 1.3, 1.3);
                painter->setClipPath(clip, Qt::IntersectClip);
            }
            painter->drawPixmap(target, *params.pixmap);
            painter->restore();
        }
    }
}

void paintSectionItem(const MoxSbarView* view, QPainter* painter, const QRect& band, const QRegion& region,
    const SectionPaintParams& params, const Style& style)
{
    const int L = band.left(), T = band.top(), R = band.right();
    const int h = style.sectionRowHeight, s = style.sectionIconSize;
    if (!style.usingNimbralStyle) {
        const QRect frame = ltrb(L + 1, T, R - 1, T + h + 3);
        if (region.intersects(frame))
            drawStyledFrame(view, painter, frame, QStyle::State_Raised);
    }
    // Centres the icons in the section row, 2 pixels below the band's top: a row of 24 with icons
    // of 16 puts them at T + 6. From L the columns are then 7 for the arrow, 32 for the icon and
    // 48 for the extra icon, with the text at 59, or at 75 when the extra icon is present.
    const int y = T + 2 + (h - s) / 2;
    const QRect arrow(L + 7, y, s, s);
    const SharedImage& arrowImg = (params.flags & 1) ? params.expandedArrow : params.collapsedArrow;
    if (!arrowImg.isNull() && region.intersects(arrow))
        painter->drawPixmap(arrow, arrowImg.pixmap());
    const QRect icon(L + s + 16, y, s, s);
    if (!params.icon.isNull() && region.intersects(icon))
        painter->drawPixmap(icon, params.icon);
    const bool hasExtra = !params.extraIcon.isNull();
    if (hasExtra) {
        const QRect extra(L + 2 * s + 16, y, s, s);
        if (region.intersects(extra))
            params.extraIcon.paint(painter, extra, Qt::AlignCenter, QIcon::Normal, QIcon::Off);
    }
    if (!params.title.isNull()) {
        const QRect text = ltrb(hasExtra ? L + 3 * s + 27 : L + 2 * s + 27, T + 2, R - 5, T + h);
        if (region.intersects(text)) {
            painter->setPen(style.sectionTextPen);
            painter->setBrush(Qt::NoBrush);
            painter->setFont(style.font);
            painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, params.title);
        }
    }
}

// Lays the row out from the left with x as the base and o as the width used so far, then from the
// right with limit as the next free edge. The text is painted between the two passes, so
// right-hand icons and badges lie over its end. Zero or null fields in p mean that the piece is
// absent and takes no room.
void paintChannelRow(QPainter* painter, const QRect& rect, const QRegion& region, const ChannelRowPaintParams& p,
    const Style& style)
{
    const int L = rect.left(), T = rect.top(), R = rect.right(), B = rect.bottom();
    const int t = style.typeIconSize;
    const QIcon::Mode onMode = p.active ? QIcon::Selected : QIcon::Normal;
    int x = L + 10 * p.indent + 3;

    if (p.active || p.filled) {
        // An active row wins over a filled one when the brush is chosen. The background follows
        // the indentation on the left and stops short of the right edge.
        const QRectF bg(x, T, R - 2 - x, B + 1 - T);
        if (region.intersects(bg.toAlignedRect())) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(p.active ? style.activeRowBrush : style.rowBackgroundBrush);
            painter->setRenderHint(QPainter::Antialiasing, true);
            painter->drawRoundedRect(bg, 1.8, 1.8);
            painter->setRenderHint(QPainter::Antialiasing, false);
        }
    }
    const QPen& pen = p.active ? style.activeTextPen : style.textPen;
    int limit = R - 3;
    int o = 0;

    if (p.arrow != 0) {
        const SharedImage& img = p.arrow == 1 ? style.expandedArrowImage : style.collapsedArrowImage;
        // The size of the expanded arrow is used for both arrows, so the text does not shift when
        // the row is opened or closed.
        const QSize sz = style.expandedArrowImage.layoutSize();
        const QRect r(x + 1, T + (B + 1 - T - sz.height()) / 2, sz.width(), sz.height());
        if (!img.isNull() && region.intersects(r))
            painter->drawPixmap(r, img.pixmap());
        // Replaces the base rather than adding to it, so the 3 pixel margin is dropped: with L =
        // 0, indent 1 and an arrow 12 wide, x becomes 22.
        x = L + 10 * p.indent + sz.width();
    }

    // Goes by the image's height alone and draws it into a square: a row of 20 and an image of 16
    // give a margin of 2 and a side of 16. With a height of 15 the margin is still 2, so the image
    // is stretched to 16. The side is returned even if nothing was drawn.
    const auto drawImage = [&](const RowImage& img, int left) {
        const int k = (B + 1 - T - img.size.height()) / 2;
        const int side = B - T + 1 - 2 * k;
        const QRect sq(left, T + k, side, side);
        if (region.intersects(sq))
            painter->drawPixmap(sq, *img.pixmap);
        return side;
    };
    if (p.firstImage.pixmap)
        o = drawImage(p.firstImage, x + 1) + 1;
    // The second image begins one pixel after the space of the first. With both sides at 16, o
    // goes from 17 to 34.
    if (p.secondImage.pixmap)
        o += drawImage(p.secondImage, x + o + 1) + 1;

    // Top and bottom margins are equal, so an odd remainder goes to the icon: in a row of 20 an
    // icon of 16 gets 16 rows, in a row of 21 it gets 17.
    const int iconTop = T + (B + 1 - T - t) / 2;
    const int iconBottom = B - (B + 1 - T - t) / 2;
    if (p.typeIcon && !p.typeIcon->isNull()) {
        const QRect r = ltrb(x + o + 6, iconTop, x + o + t + 5, iconBottom);
        if (region.intersects(r)) {
            if (p.active) {
                p.typeIcon->paint(painter, r, Qt::AlignLeft | Qt::AlignVCenter, QIcon::Selected, QIcon::Off);
            } else if (p.unread != 0) {
                p.typeIcon->paint(painter, r, Qt::AlignLeft | Qt::AlignVCenter, QIcon::Normal, QIcon::Off);
            } else {
                const qreal opacity = painter->opacity();
                // Dims an icon with nothing unread. The factor is applied to the current opacity,
                // so it adds to any fading already set on the painter, and the old value is put
                // back afterwards.
                painter->setOpacity(opacity * 0.5);
                p.typeIcon->paint(painter, r, Qt::AlignLeft | Qt::AlignVCenter, QIcon::Disabled, QIcon::Off);
                painter->setOpacity(opacity);
            }
        }
        o += t + t / 3;
    }

    if (p.rowType == 1) {
        const QRect r = ltrb(x + o + 6, iconTop, x + o + t + 5, iconBottom);
        if (region.intersects(r))
            style.voiceIcon.paint(painter, r, Qt::AlignCenter, onMode, QIcon::Off);
        o += t;
    }

    if (p.statusColor.isValid() || p.slackPresence) {
        const int a = (B - T - 4) / 2;
        // The side works out at 5 or 6 pixels depending on whether the row height is odd or even:
        // for a row of 20, a is 7 and the side 6. A valid status colour takes precedence over the
        // Slack presence.
        const int side = (B - a) - (T + a) + 1;
        const QRect sq(x + o + 4, T + a, side, side);
        if (region.intersects(sq)) {
            if (p.statusColor.isValid()) {
                painter->setRenderHint(QPainter::Antialiasing, true);
                painter->setPen(Qt::NoPen);
                painter->setBrush(p.statusColor);
                painter->drawEllipse(sq);
                painter->setRenderHint(QPainter::Antialiasing, false);
            } else if (p.active) {
                drawPresenceDot(painter, sq, style.highlightedTextColor, style.highlightedTextColor, p.presence);
            } else {
                drawPresenceDot(painter, sq, style.highlightColor, style.disabledTextColor, p.presence);
            }
        }
        // The room is used up even for presence 0, so names line up whether or not a dot is shown.
        o += side + 1;
    }

    if (p.text) {
        const QRect r = ltrb(x + o + 8, T, limit, B - 1);
        if (region.intersects(r)) {
            painter->setBrush(Qt::NoBrush);
            painter->setPen(pen);
            painter->setFont(style.font);
            painter->drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, *p.text);
        }
    }

    // Right-hand icons, from the right edge inwards.
    limit = R - 3;
    // Each icon that is on moves the limit inwards, one that is off leaves no gap. With R = 200
    // and t = 16 the first icon spans 180 to 195 and the next 163 to 178. The order of the calls
    // below is thus the order from the right edge.
    const auto rightIcon = [&](bool on, const QIcon& icon) {
        if (!on)
            return;
        const QRect r = ltrb(limit - 1 - t, iconTop, limit - 2, iconBottom);
        if (region.intersects(r))
            icon.paint(painter, r, Qt::AlignCenter, onMode, QIcon::Off);
        limit = limit - 1 - t;
    };
    rightIcon(p.shared, style.sharedIcon);
    rightIcon(p.noAccess, style.noAccessIcon);
    rightIcon(p.isPrivate, style.privateIcon);
    rightIcon(p.muted, style.mutedIcon);
    rightIcon(p.afk, style.afkIcon);

    if (p.members != 0) {
        QRect pill;
        // The pill rectangle is filled in even when the region misses it, so the unread badge can
        // be placed to its left in a partial repaint too.
        drawMembersBadge(painter, QPoint(limit - 3, T), B - T + 1, p.members, region, style, &pill);
        limit = pill.left();
    }
    if (p.unread != 0)
        drawNumberBadge(painter, QPoint(limit - 3, T), B - T + 1, p.unread, region, style, p.unreadHasPlus);
}

// In p.flags, bit 0 marks the item as active and bit 1 adds the plus sign to the badge. The active
// highlight is drawn over the card, 2 pixels inside it on each side, so a rim of the card stays
// visible.
void paintAloneItem(QPainter* painter, const QRect& band, const QRegion& region, const AloneItemPaintParams& p,
    const Style& style)
{
    const int L = band.left(), T = band.top(), R = band.right(), B = band.bottom();
    const bool active = p.flags & 1;
    painter->setPen(Qt::NoPen);
    painter->setRenderHint(QPainter::Antialiasing, true);
    const QRectF card(L + 1, T + 2, R - L - 1, B - T - 3);
    if (region.intersects(card.toAlignedRect())) {
        painter->setBrush(style.groupBodyBrush);
        painter->drawRoundedRect(card, 2.0, 2.0);
    }
    if (active) {
        painter->setBrush(style.activeRowBrush);
        painter->drawRoundedRect(QRectF(L + 3, T + 4, R - L - 5, B - T - 7), 2.0, 2.0);
    }
    const int side = B - T - 7;
    // This is the last column of the icon square. With T = 0 and B = 39 the side is 32, the square
    // covers L + 3 to L + 34, and the text starts at L + 43. The inset shrinks only the icon, so
    // it does not move the text.
    const int xs = L + B - T - 5;
    if (p.icon && !p.icon->isNull()) {
        const QRect sq = QRect(L + 3, T + 4, side, side).adjusted(p.inset, p.inset, -p.inset, -p.inset);
        if (region.intersects(sq)) {
            if (active) {
                p.icon->paint(painter, sq, Qt::AlignLeft | Qt::AlignVCenter, QIcon::Selected, QIcon::Off);
            } else if (p.unread != 0) {
                p.icon->paint(painter, sq, Qt::AlignLeft | Qt::AlignVCenter, QIcon::Normal, QIcon::Off);
            } else {
                const qreal opacity = painter->opacity();
                painter->setOpacity(opacity * 0.5);
                p.icon->paint(painter, sq, Qt::AlignLeft | Qt::AlignVCenter, QIcon::Disabled, QIcon::Off);
                painter->setOpacity(opacity);
            }
        }
    }
    if (p.text && !p.text->isEmpty()) {
        const QRect r = ltrb(xs + 9, T + 4, R - 3, B - 5);
        if (region.intersects(r)) {
            painter->setPen(active ? style.activeTextPen : style.textPen);
            painter->setBrush(Qt::NoBrush);
            painter->setFont(style.font);
            painter->drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, *p.text);
        }
    }
    if (p.unread != 0)
        drawNumberBadge(painter, QPoint(R - 5, T + 4 + (B - T - 7 - style.rowHeight) / 2), style.rowHeight, p.unread,
            region, style, p.flags & 2);
}

void paintDiscordGuild(const MoxSbarView* view, QPainter* painter, const QRect& band, const QRegion& region,
    const Vis_DiscordGuild* vis, const Style& style, bool pressed)
{
    GroupPaintParams p;
    p.title = &vis->name;
    if (!vis->icon.isNull()) {
        p.pixmap = &vis->icon.pixmap();
        p.pixmapSize = vis->icon.layoutSize();
    }
    p.count = qint32(vis->unread);
    p.flags = pressed ? 1 : 0;
    paintGroup(view, painter, band, region, p, style);
}

void paintDiscordPrivsGroup(const MoxSbarView* view, QPainter* painter, const QRect& band, const QRegion& region,
    const Vis_DiscordPrivsGroup* vis, const Style& style, bool pressed)
{
    GroupPaintParams p;
    p.title = &vis->title;
    if (!vis->avatar.isNull()) {
        p.pixmap = &vis->avatar.pixmap();
        p.pixmapSize = vis->avatar.layoutSize();
    }
    p.count = qint32(vis->unread);
    p.flags = pressed ? 1 : 0;
    paintGroup(view, painter, band, region, p, style);
}

void paintPlaylistGroup(const MoxSbarView* view, QPainter* painter, const QRect& band, const QRegion& region,
    const Vis_Playlist* vis, const Style& style, bool pressed)
{
    GroupPaintParams p;
    p.title = &vis->name;
    if (!vis->icon.isNull()) {
        p.pixmap = &vis->icon.pixmap();
        p.pixmapSize = vis->icon.layoutSize();
    }
    p.count = qint32(vis->count);
    // Bit 1 is set here, unlike for the Discord groups, because the folder icon is made smaller
    // than its square and has to be centred.
    p.flags = quint8((pressed ? 1 : 0) | 2);
    paintGroup(view, painter, band, region, p, style);
}

void paintNotificationsItem(QPainter* painter, const QRect& band, const QRegion& region, const Vis_Notifications* vis,
    const Style& style, bool active)
{
    AloneItemPaintParams p;
    p.text = &vis->title;
    p.icon = &vis->icon;
    p.unread = vis->count;
    // The icon's margin grows with the band: a height of 40 gives an inset of 6, which leaves 20
    // of the 32 pixel square.
    p.inset = band.height() / 6;
    p.flags = active ? 1 : 0;
    paintAloneItem(painter, band, region, p, style);
}

// topRight.x() is the first column after the badge, so the badge ends at px - 1. The text is
// measured first, because the width depends on it and the region test needs the width.
void drawNumberBadge(QPainter* painter, const QPoint& topRight, int height, int number, const QRegion& region,
    const Style& style, bool plus)
{
    if (number == 0)
        return;
    const int px = topRight.x(), py = topRight.y();
    const int bh = qMin(height - 4, style.badgeFont.height);
    const MoxBadgePaint::BadgeMiniText text = MoxBadgePaint::badgeMiniTextOf(painter->device(), style.badgeFont, number,
        plus);
    const int tw = text.isNull() ? 0 : text.size().width();
    // The width is at least the height, which keeps a single digit in a round bubble. For a height
    // of 20, a font height of 14, a text width of 6 and side margins of 3, bh is 14 and bw is the
    // larger of 12 and 14.
    const int bw = qMax(tw + 2 * style.badgeFont.sideMargin, bh);
    const int x = px - bw;
    const int y = py + (height - bh) / 2;
    if (bh <= 0 || !region.intersects(QRect(x, y, bw, bh)))
        return;
    // The bubble is made for the pixel ratio of the painter's device, so it stays sharp on scaled
    // screens; with no device the ratio falls back to 1.
    const double ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const SharedImage bubble = MoxBadgePaint::badgeBubbleImage(ratio, QSize(bw, bh), 2, MoxBadgePaint::BubblePill,
        style.badgeColors.fill, style.badgeColors.shadow);
    if (!bubble.isNull())
        painter->drawPixmap(QPoint(x, y), bubble.pixmap());
    painter->setPen(style.badgeColors.textPen);
    painter->setBrush(Qt::NoBrush);
    if (!text.isNull())
        text.draw(painter, ltrb(x, y, px - 1, y + bh - 1));
}

void drawMembersBadge(QPainter* painter, const QPoint& topRight, int height, int count, const QRegion& region,
    const Style& style, QRect* outRect)
{
    const int px = topRight.x(), py = topRight.y();
    painter->save();
    painter->setFont(style.badgeFont.font);
    painter->setRenderHint(QPainter::Antialiasing, true);
    const QString text = QString::number(count);
    const int tw = QFontMetrics(style.badgeFont.font, painter->device()).horizontalAdvance(text);
    const QSize is = style.membersImage.isNull() ? QSize(0, 0) : style.membersImage.layoutSize();
    // Room for the image, the number and 12 pixels of spacing, but never narrower than it is high.
    // With an image of 12, a number 14 wide and a row of 20, the pill is 38 by 14.
    const QRect pill = ltrb(px - qMax(is.width() + tw + 12, height - 6), py + 3, px - 1, py + height - 4);
    if (region.intersects(pill)) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(style.buttonColor.lighter(120));
        const int radius = (height - 6) / 2;
        painter->drawRoundedRect(pill, radius, radius);
        if (!style.membersImage.isNull()) {
            const QRect img(pill.right() - 3 - is.width() + 1, pill.top() + (pill.height() - is.height()) / 2,
                is.width(), is.height());
            painter->drawPixmap(img, style.membersImage.pixmap());
        }
        painter->setPen(style.textPen);
        painter->setBrush(Qt::NoBrush);
        // The image sits at the right end, so its width is taken off before the number is centred
        // in the rest.
        painter->drawText(pill.adjusted(0, 0, -is.width(), 0), Qt::AlignCenter | Qt::TextSingleLine, text);
    }
    // Set outside the region test on purpose of layout: paintChannelRow needs the pill's left edge
    // whether or not it was painted.
    if (outRect)
        *outRect = pill;
    painter->restore();
}

QIcon generateChannelRowIcon(Orvo::Type shape)
{
    return MoxGuiIcons::qiconOfShape(shape);
}

std::pair<SharedImage, SharedImage> makeSectionPaintData(const MoxSbarView* view)
{
    const MoxStyle::SbarViewStyle& s = view->priv()->style;
    // Both images are made at the section icon size, the side of the square into which
    // paintSectionItem draws its arrows. Callers tell the two apart by position only, so their
    // order must stay.
    return {MoxGuiIcons::imageOfShapeColorLength(217, s.arrowColor, s.sectionIconSize),
        MoxGuiIcons::imageOfShapeColorLength(220, s.arrowColor, s.sectionIconSize)};
}

} // namespace MoxSbar

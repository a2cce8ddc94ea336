/*
 * Lays out and paints the emoji picker's grid and reports hovering and clicks on it.
 * repopulateEmojiItems turns the subset and text filter into groups of keys. No cell positions are
 * stored: painting, hit testing and height all walk those groups with MoxEmojiGridIter, so they
 * agree by construction. Images are requested when a cell is first painted and cached per emoji;
 * when one arrives later, a callback repaints the cells that show it. Anything that changes the
 * layout must also refresh the minimum height, which depends on the width.
 */
#include "sidebar/MoxEmojiGrid.h"

#include "core/MoxSql.h"
#include "discord/client/DisChange.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisUtilsChat.h"
#include "discord/ui/DisEmojiImages.h"
#include "slack/model/SkCache.h"
#include "slack/ui/SkPickerKey.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPaintEvent>

using namespace MoxEmojiPickerImpl;

namespace {

// All 64 bits set. A group with this id shows its own header text, and any other id is looked up
// as a server.
constexpr quint64 NoServer = ~quint64(0);
const QColor HoverColor(225, 240, 255);
// The fill goes under the image and the stronger frame over it.
constexpr int HoverFillAlpha = 100;
constexpr int HoverFrameAlpha = 240;
constexpr int HoverFrame = 3;
// Distance from the last row of the header text's box to the separator line.
constexpr int HeaderLineGap = 2;

// The rectangles of every cell whose key `pred` accepts.
template <typename Pred>
QRegion cellsWhere(const MoxEmojiGridList* grid, Pred pred)
{
    QRegion region;
    // Starts at the top and visits every cell, since one key can appear in more than one place.
    MoxEmojiGridIter it = gridIter(grid, grid->width());
    MoxEmojiGridCalc c;
    while (it.advance(&c))
        if (c.kind == MoxEmojiGridCalc::Cell && pred(*c.key()))
            region += c.rect;
    return region;
}

// The first cell containing `pos`; null when none does.
const MoxEmojiPickerKey* cellAt(const MoxEmojiGridList* grid, const QPoint& pos, QRect* rect = nullptr)
{
    // Starts near the row at `pos` instead of at the top. The result points into the group list,
    // so it is valid only until the grid is repopulated.
    MoxEmojiGridIter it = gridIterFrom(grid, grid->width(), pos.y());
    MoxEmojiGridCalc c;
    while (it.advance(&c)) {
        if (c.rect.bottom() < pos.y())
            continue;
        if (c.kind == MoxEmojiGridCalc::Cell && c.rect.contains(pos)) {
            if (rect)
                *rect = c.rect;
            return c.key();
        }
        // Rectangles come in order from top to bottom, so nothing further on can contain the
        // position. This is how a point in a gap ends the search.
        if (c.rect.top() > pos.y())
            break;
    }
    return nullptr;
}

// Painting asks for this repeatedly, so a name found in the database is cached. The "?" fallback
// is not, which lets a later call find a server that was missing at first.
QString serverName(MoxEmojiGridListPriv* d, FlakeId server)
{
    const auto it = d->serverNames.constFind(server);
    if (it != d->serverNames.constEnd())
        return *it;
    if (g_disClient && g_disClient->db) {
        MoxStmt stmt(g_disClient->db, "select name from guild where id = ?");
        stmt.bind(1, server);
        if (stmt.step()) {
            const QString name = stmt.colString(0);
            d->serverNames.insert(server, name);
            return name;
        }
    }
    return QStringLiteral("?");
}

void paintHeader(MoxEmojiGridList* grid, QPainter* p, const MoxEmojiGridCalc& c, const QRegion& region,
    const QColor& lineColor)
{
    MoxEmojiGridListPriv* d = grid->priv();
    const QString text = headerText(grid, *c.group());
    const QRect textRect = c.rect.marginsRemoved(d->headerMargins);
    // Text and line are tested separately, so a narrow repaint touches only the part it needs.
    if (region.intersects(textRect)) {
        p->setPen(grid->palette().color(QPalette::WindowText));
        p->setFont(grid->font());
        p->drawText(textRect, Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine, text);
    }
    // If the text box ends at y 19, the line is at y 21. It spans the whole header, including the
    // side margins that the text keeps clear of.
    const QRect line(c.rect.left(), textRect.bottom() + HeaderLineGap, c.rect.width(), 1);
    if (region.intersects(line))
        p->fillRect(line, lineColor);
}

} // namespace

QString MoxEmojiPickerImpl::headerText(MoxEmojiGridList* grid, const MoxEmojiGridGroup& group)
{
    QString text;
    if (group.id != NoServer)
        text = serverName(grid->priv(), FlakeId(group.id));
    // Groups made for servers carry no header text of their own, so their title rests on the
    // lookup above.
    return text.isEmpty() ? group.header : text;
}

namespace {

// Returns the one visual for an emoji, creating it and starting its image request on first use.
// The image callbacks hold the visual's address, so it is allocated separately and does not move
// when the hash grows.
std::shared_ptr<SkCustEmojiVis> skVisFor(MoxEmojiGridList* grid, const Sk::CustEmoji& emoji)
{
    MoxEmojiGridListPriv* d = grid->priv();
    auto& slot = d->skVisuals[SkEmojiHashKey{emoji}];
    if (slot)
        return slot;
    slot = std::make_shared<SkCustEmojiVis>();
    // Grid and emoji are filled in before any request, because repaintSkEmoji reads both when an
    // image arrives.
    slot->grid = grid;
    slot->emoji = emoji;
    const int h = d->emojiSize.height();
    if (emoji.type() == Sk::CustEmoji::Image) {
        slot->set(emoji.imageUrl(), h, sk_relay_custEmojiImg);
    } else if (emoji.type() == Sk::CustEmoji::UnicodeAlias && g_twemojiImages) {
        // The callback is set before the parameters so that no answer can precede it.
        slot->relay._setCallback(slot.get(), sk_twemRelayCallback);
        slot->relay.setParamsUnicode(emoji.unicodeText(), h);
    }
    return slot;
}

// Gives the image available now, which may be empty. Kinds 1 and 2 are cached by row or id and
// kind 3 through its visual.
SharedImage cellImage(MoxEmojiGridList* grid, const MoxEmojiPickerKey& key, bool haveSkCache)
{
    MoxEmojiGridListPriv* d = grid->priv();
    const int h = d->emojiSize.height();
    switch (keyKind(key)) {
    case 1: {
        const int row = keyRow(key);
        auto it = d->twemojiImages.constFind(row);
        if (it != d->twemojiImages.constEnd())
            return *it;
        if (!g_twemojiImages)
            return SharedImage();
        const SharedImage image = g_twemojiImages->requestImage({row, h});
        // Stored even when still empty, so repainting does not repeat the request.
        // twemojiImagePresented replaces the entry once the image arrives.
        d->twemojiImages.insert(row, image);
        return image;
    }
    case 2: {
        const FlakeId id = keyDisEmoji(key);
        auto it = d->disImages.constFind(id);
        if (it != d->disImages.constEnd())
            return *it;
        if (!g_disEmojiImages)
            return SharedImage();
        const SharedImage image = g_disEmojiImages->getEmojiImage(id, h);
        d->disImages.insert(id, image);
        return image;
    }
    case 3: {
        if (!haveSkCache)
            return SharedImage();
        const auto vis = skVisFor(grid, keySkEmoji(key));
        // The visual has two image sources, a custom picture or a Unicode alias, and whichever has
        // been filled is used.
        return vis->image() ? vis->image() : vis->relay.image();
    }
    default:
        return SharedImage();
    }
}

// The four bars are staggered so that none overlap, since the colour is translucent and a doubled
// corner would look darker. In a 30 by 30 cell at the origin the top bar covers x 3 to 29, the
// left one y 0 to 26, the bottom one x 0 to 26 and the right one y 3 to 29.
void paintHoverFrame(QPainter* p, const QRect& r)
{
    const QColor c(HoverColor.red(), HoverColor.green(), HoverColor.blue(), HoverFrameAlpha);
    const int x1 = r.left(), y1 = r.top(), x2 = r.right(), y2 = r.bottom();
    const int f = HoverFrame - 1;
    p->fillRect(QRect(QPoint(x1 + HoverFrame, y1), QPoint(x2, y1 + f)), c);
    p->fillRect(QRect(QPoint(x1, y1), QPoint(x1 + f, y2 - HoverFrame)), c);
    p->fillRect(QRect(QPoint(x1, y2 - f), QPoint(x2 - HoverFrame, y2)), c);
    p->fillRect(QRect(QPoint(x2 - f, y1 + HoverFrame), QPoint(x2, y2)), c);
}

void paintCell(MoxEmojiGridList* grid, QPainter* p, const MoxEmojiGridCalc& c, bool haveSkCache)
{
    MoxEmojiGridListPriv* d = grid->priv();
    const MoxEmojiPickerKey& key = *c.key();
    // An empty key keeps its place in the layout but shows nothing, not even a hover.
    if (keyKind(key) == 0)
        return;
    const bool hovered = keysEqual(key, d->hovered);
    if (hovered)
        p->fillRect(c.rect, QColor(HoverColor.red(), HoverColor.green(), HoverColor.blue(), HoverFillAlpha));
    const SharedImage image = cellImage(grid, key, haveSkCache);
    if (image) {
        const QPixmap& pm = image.pixmap();
        const qreal ratio = pm.devicePixelRatio();
        // Size in widget coordinates: a pixmap 64 pixels wide with ratio 2 counts as 32.
        const QSize logical(qRound(pm.width() / ratio), qRound(pm.height() / ratio));
        // An exact fit is drawn unscaled, which keeps it sharp.
        if (logical == c.rect.size()) {
            p->drawPixmap(c.rect.topLeft(), pm);
        } else if (!logical.isEmpty()) {
            // Fits the image into the cell and centres it. A 64 by 32 picture in a 32 by 32 cell
            // at the origin becomes 32 by 16 and covers y 8 to 23.
            const QSize s = logical.scaled(d->emojiSize, Qt::KeepAspectRatio);
            const int left = (c.rect.left() + c.rect.right()) / 2 - (s.width() - 1) / 2;
            const int top = (c.rect.top() + c.rect.bottom()) / 2 - (s.height() - 1) / 2;
            p->setRenderHint(QPainter::SmoothPixmapTransform, true);
            p->drawPixmap(QRect(QPoint(left, top), s), pm);
            p->setRenderHint(QPainter::SmoothPixmapTransform, false);
        }
    }
    if (hovered)
        paintHoverFrame(p, c.rect);
}

} // namespace

// ---------------------------------------------------------------------------
// Key and subset fields

int MoxEmojiPickerImpl::subsetKind(const MoxEmojiPickerSubset& s)
{
    // repopulateEmojiItems uses 1 for Discord, 2 for Slack and 0 for an empty grid.
    return int(s.kind);
}

int MoxEmojiPickerImpl::subsetMaxVersion(const MoxEmojiPickerSubset& s)
{
    return s.maxUnicodeVersion;
}

FlakeId MoxEmojiPickerImpl::subsetDisUser(const MoxEmojiPickerSubset& s)
{
    // The subset's `first` is shared: a user for Discord, a world for Slack. The caller must have
    // checked the kind.
    return FlakeId(s.first);
}

FlakeId MoxEmojiPickerImpl::subsetDisChannel(const MoxEmojiPickerSubset& s)
{
    return FlakeId(s.second);
}

SkWorld MoxEmojiPickerImpl::subsetWorld(const MoxEmojiPickerSubset& s)
{
    // Unlike the Discord getters this one checks the kind, and returns 0 for a subset that is not
    // Slack.
    return s.kind == MoxEmojiPickerSubset::Slack ? SkWorld(s.first) : 0;
}

bool MoxEmojiPickerImpl::subsetsEqual(const MoxEmojiPickerSubset& a, const MoxEmojiPickerSubset& b)
{
    return a == b;
}

int MoxEmojiPickerImpl::keyKind(const MoxEmojiPickerKey& k)
{
    // 1 is a Unicode emoji by row, 2 a Discord emoji by id, 3 a Slack emoji, and 0 an empty key.
    return int(k.kind);
}

int MoxEmojiPickerImpl::keyRow(const MoxEmojiPickerKey& k)
{
    return int(k.rowId);
}

FlakeId MoxEmojiPickerImpl::keyDisEmoji(const MoxEmojiPickerKey& k)
{
    return k.emojiId;
}

Sk::CustEmoji MoxEmojiPickerImpl::keySkEmoji(const MoxEmojiPickerKey& k)
{
    return Sk::custEmojiOfPickerKey(k);
}

MoxEmojiPickerKey MoxEmojiPickerImpl::makeSkKey(const Sk::CustEmoji& e)
{
    return Sk::makeEmojiPickerKey(e);
}

bool MoxEmojiPickerImpl::keysEqual(const MoxEmojiPickerKey& a, const MoxEmojiPickerKey& b)
{
    return a == b;
}

bool MoxEmojiPickerImpl::SkEmojiHashKey::operator==(const SkEmojiHashKey& o) const
{
    return emoji == o.emoji;
}

uint MoxEmojiPickerImpl::qHash(const SkEmojiHashKey& k, uint seed)
{
    // Hash and equality both look at the emoji alone, so equal keys hash alike.
    return k.emoji.hashCode() ^ seed;
}

// ---------------------------------------------------------------------------
// Layout

bool MoxEmojiGridIter::advance(MoxEmojiGridCalc* out)
{
    // Each call yields one rectangle, a header and then its cells, and moves on to the next. An
    // itemIndex of -1 means the group's header is due. `out` receives pointers into the groups, so
    // they must not change during a walk.
    if (groupIndex >= groups->size())
        return false;
    const MoxEmojiGridGroup& group = groups->at(groupIndex);
    const int w = emojiSize.width(), h = emojiSize.height();
    if (itemIndex < 0) {
        out->kind = MoxEmojiGridCalc::Header;
        out->target = &group;
        // `right` is one past the header's last column: with left 4 and right 196 the header
        // covers x 4 to 195.
        out->rect = QRect(pos, QPoint(right - 1 - left + pos.x(), pos.y() + headerHeight - 1));
        pos = QPoint(left, pos.y() + headerHeight + rowGap);
    } else {
        out->kind = MoxEmojiGridCalc::Cell;
        out->target = &group.items.at(itemIndex);
        out->rect = QRect(pos, QPoint(pos.x() + w - 1, pos.y() + h - 1));
        const int next = pos.x() + w + cellGap;
        // Wraps when the next cell's last column would pass `right`. Reaching it exactly is
        // allowed, and gridIterFrom counts cells by the same rule.
        if (next + w - 1 > right)
            pos = QPoint(left, pos.y() + h + rowGap);
        else
            pos.setX(next);
    }
    // Also ends an empty group straight after its header, since the index then goes from -1 to 0.
    if (++itemIndex >= group.items.size()) {
        // A full last row has already wrapped, so only a partly filled one still needs the step
        // down.
        if (pos.x() != left)
            pos = QPoint(left, pos.y() + h + rowGap);
        pos.ry() += groupSpacing;
        ++groupIndex;
        itemIndex = -1;
    }
    return true;
}

MoxEmojiGridIter MoxEmojiPickerImpl::gridIter(const MoxEmojiGridList* grid, int width)
{
    const MoxEmojiGridListPriv* d = grid->priv();
    const QMargins m = grid->contentsMargins();
    MoxEmojiGridIter it;
    // Refers to the live list, so the iterator is good only until the next repopulation.
    it.groups = &d->groups;
    it.emojiSize = d->emojiSize;
    it.pos = QPoint(m.left(), m.top());
    it.right = width - m.right();
    it.left = m.left();
    it.headerHeight = d->headerFontHeight + d->headerMargins.top() + d->headerMargins.bottom();
    it.groupSpacing = d->groupSpacing;
    it.cellGap = d->emojiSpacing.height();
    it.rowGap = d->emojiSpacing.width();
    return it;
}

// Gives the state that repeated advance() calls would have reached near `y`, but skips whole
// groups and rows by arithmetic. Any change to the stepping in advance() has to be repeated here.
// Below the last row the returned iterator is exhausted.
MoxEmojiGridIter MoxEmojiPickerImpl::gridIterFrom(const MoxEmojiGridList* grid, int width, int y)
{
    MoxEmojiGridIter it = gridIter(grid, width);
    const int w = it.emojiSize.width(), h = it.emojiSize.height();
    // Cells in a row: the first always, then each whose right edge stays
    // within the right bound.
    const int room = it.right - it.left - w + 1;
    // With left 4, right 196, cells 32 wide and no gap, room is 161 and a row holds 1 + 161 / 32 =
    // 6 cells. A grid narrower than one cell still gets one per row, and qMax prevents a division
    // by zero.
    const int perRow = 1 + (room > 0 ? room / qMax(1, w + it.cellGap) : 0);
    const int rowStep = h + it.rowGap;
    for (; it.groupIndex < it.groups->size(); ++it.groupIndex) {
        const int count = it.groups->at(it.groupIndex).items.size();
        // Rounds up: 13 items at 6 per row need 3 rows, and an empty group needs none.
        const int rows = (count + perRow - 1) / perRow;
        const int cellsTop = it.pos.y() + it.headerHeight + it.rowGap;
        const int next = cellsTop + rows * rowStep + it.groupSpacing;
        // Also taken when `y` lies in the space above the header. itemIndex is still -1, so the
        // header comes first.
        if (it.pos.y() + it.headerHeight - 1 >= y)
            return it; // at this group's header
        if (rows > 0 && cellsTop + (rows - 1) * rowStep + h - 1 >= y) {
            // With cellsTop 30, cells 32 high and a step of 36, y 64 divides to row 0. Those cells
            // end at 61, so the walk starts at row 1.
            const int row = y <= cellsTop ? 0 : qMin(rows - 1, (y - cellsTop) / rowStep);
            // A row whose cells end above y (y in the gap below it) moves on.
            const int r = cellsTop + row * rowStep + h - 1 < y ? row + 1 : row;
            it.itemIndex = r * perRow;
            it.pos = QPoint(it.left, cellsTop + r * rowStep);
            return it;
        }
        it.pos = QPoint(it.left, next);
    }
    return it;
}

int MoxEmojiGridList::heightForWidth(int width) const
{
    // The last rectangle is also the lowest, so its bottom decides the height. Spacing after the
    // final group is not counted, because it belongs to no rectangle.
    MoxEmojiGridIter it = gridIter(this, width);
    MoxEmojiGridCalc c;
    int bottom = -1;
    while (it.advance(&c))
        bottom = c.rect.bottom();
    return bottom + contentsMargins().bottom();
}

void MoxEmojiPickerImpl::updateMinHeightForWidth(MoxEmojiGridList* grid)
{
    const int h = grid->heightForWidth(grid->width());
    // resizeEvent calls this as well, so an unchanged height must not set off another round of
    // layout.
    if (grid->minimumHeight() != h)
        grid->setMinimumHeight(h);
}

void MoxEmojiPickerImpl::updateHeaderFontHeight(MoxEmojiGridList* grid)
{
    // The layout reads this cached height, so it has to be refreshed before anything is measured
    // with a new header font.
    grid->priv()->headerFontHeight = QFontMetrics(grid->priv()->headerFont).height();
}

// ---------------------------------------------------------------------------
// Content

void MoxEmojiPickerImpl::repopulateEmojiItems(MoxEmojiGridList* grid)
{
    MoxEmojiGridListPriv* d = grid->priv();
    // Ends the validity of every key pointer and iterator taken from the old groups.
    d->groups.clear();
    const int kind = subsetKind(d->subset);
    if (kind != 0) {
        if (kind == 2) {
            // This group is listed even when it is empty or the world has no cache, unlike the
            // Unicode group at the end. An empty filter matches every name.
            MoxEmojiGridGroup custom;
            custom.header = QCoreApplication::translate("Slack_Emoji_Picker", "Custom");
            if (const SkCacheRef cache = Sk::getWorldCache(subsetWorld(d->subset))) {
                for (const Sk::CustEmoji& e : cache->customEmojis())
                    if (e.name().contains(d->textFilter, Qt::CaseInsensitive))
                        custom.items.append(makeSkKey(e));
            }
            d->groups.append(custom);
        } else if (kind == 1) {
            const auto pairs = DisUtils::getUsableEmojiWithGuildsForUserInChannel(subsetDisUser(d->subset),
                subsetDisChannel(d->subset), d->textFilter);
            for (const auto& pair : pairs) {
                const quint64 server = pair.second.id;
                // Emojis of one server share a group, and groups keep the order in which their
                // servers first appear.
                auto group = std::find_if(d->groups.begin(), d->groups.end(),
                    [&](const MoxEmojiGridGroup& g) { return g.id == server; });
                if (group == d->groups.end()) {
                    // The header is left empty because headerText finds the server's name when it
                    // is painted.
                    d->groups.append(MoxEmojiGridGroup{server, QString(), {}});
                    // Appending may move the list's storage, so the iterator is taken again.
                    group = d->groups.end() - 1;
                }
                group->items.append(MoxEmojiPickerKey::discordCustom(pair.first));
            }
        }
        MoxEmojiGridGroup unicode;
        unicode.header = QCoreApplication::translate("Mox_Emoji_Picker", "Unicode");
        if (g_twemojiImages) {
            const int maxVersion = subsetMaxVersion(d->subset);
            for (const MoxTwemojiComplItem& item : g_twemojiImages->completions()) {
                // The subset's limit is inclusive: with a limit of 12, version 12 stays and 13 is
                // dropped.
                if (item.unicodeVersion > maxVersion)
                    continue;
                if (!d->textFilter.isEmpty() && !item.text.contains(d->textFilter, Qt::CaseInsensitive))
                    continue;
                unicode.items.append(MoxEmojiPickerKey::twemoji(item.rowId));
            }
        }
        if (!unicode.items.isEmpty())
            d->groups.append(unicode);
    }
    // The number of rows may have changed, so the height is settled before the repaint.
    updateMinHeightForWidth(grid);
    grid->update();
}

QString MoxEmojiPickerImpl::getPickerKeyEmojiName(const MoxEmojiPickerKey& key)
{
    // Each kind has its own source for the name. The result is an empty string when that source is
    // absent or does not know the emoji.
    switch (keyKind(key)) {
    case 1:
        return g_twemojiImages ? g_twemojiImages->findShortcodeForRowId(keyRow(key)) : QString();
    case 2: {
        if (!g_disClient || !g_disClient->db)
            return QString();
        MoxStmt stmt(g_disClient->db, "select name from emoji where id = ?");
        stmt.bind(1, keyDisEmoji(key));
        return stmt.step() ? stmt.colString(0) : QString();
    }
    case 3:
        return keySkEmoji(key).name();
    default:
        return QString();
    }
}

// ---------------------------------------------------------------------------
// Hover and images

void MoxEmojiPickerImpl::updateMouseHover(MoxEmojiGridList* grid, const QPoint& pos)
{
    const MoxEmojiPickerKey* key = cellAt(grid, pos);
    // Over a header or a gap there is no cell, and the empty key clears the hover.
    setHoveredItem(grid, key ? *key : MoxEmojiPickerKey());
}

// Moves the highlight and announces it. Cells of the old and new keys are both repainted,
// including duplicates. When the new key has several cells, the last one supplies the rectangle in
// the signal; when it has none, the rectangle is null.
void MoxEmojiPickerImpl::setHoveredItem(MoxEmojiGridList* grid, const MoxEmojiPickerKey& key)
{
    MoxEmojiGridListPriv* d = grid->priv();
    if (keysEqual(key, d->hovered))
        return;
    QRegion region;
    QRect itemRect;
    MoxEmojiGridIter it = gridIter(grid, grid->width());
    MoxEmojiGridCalc c;
    while (it.advance(&c)) {
        if (c.kind != MoxEmojiGridCalc::Cell)
            continue;
        const bool isNew = keysEqual(*c.key(), key);
        if (isNew)
            itemRect = c.rect;
        if (isNew || keysEqual(*c.key(), d->hovered))
            region += c.rect;
    }
    // Stored before the repaint and the signal, so both see the new state.
    d->hovered = key;
    if (!region.isEmpty())
        grid->update(region);
    emit grid->hovered(key, itemRect);
}

QRect MoxEmojiPickerImpl::findCustEmojiRect(const MoxEmojiGridList* grid, const Sk::CustEmoji& emoji)
{
    // Compares picker keys rather than emojis, and gives the first match, or a null rectangle when
    // the emoji is not shown.
    const MoxEmojiPickerKey want = makeSkKey(emoji);
    MoxEmojiGridIter it = gridIter(grid, grid->width());
    MoxEmojiGridCalc c;
    while (it.advance(&c))
        if (c.kind == MoxEmojiGridCalc::Cell && keyKind(*c.key()) == 3 && keysEqual(*c.key(), want))
            return c.rect;
    return QRect();
}

// Every cell of the emoji is repainted, not only the first: an emoji listed
// under two names shows two cells.
void MoxEmojiPickerImpl::twemojiImagePresented(MoxEmojiGridList* grid, int rowId, const SharedImage& image)
{
    MoxEmojiGridListPriv* d = grid->priv();
    // Images presented at another size would not suit these cells, so they are ignored.
    if (image.layoutSize().height() != d->emojiSize.height())
        return;
    const QRegion region = cellsWhere(grid,
        [rowId](const MoxEmojiPickerKey& k) { return keyKind(k) == 1 && keyRow(k) == rowId; });
    // An emoji without a cell is not cached either; it is requested when it is first painted.
    if (region.isEmpty())
        return;
    d->twemojiImages.insert(rowId, image);
    grid->update(region);
}

// The Discord counterpart of twemojiImagePresented, with the size passed separately instead of
// read from the image.
void MoxEmojiPickerImpl::disEmojiPresented(MoxEmojiGridList* grid, FlakeId id, int size, const SharedImage& image)
{
    MoxEmojiGridListPriv* d = grid->priv();
    if (size != d->emojiSize.height())
        return;
    const QRegion region = cellsWhere(grid,
        [id](const MoxEmojiPickerKey& k) { return keyKind(k) == 2 && keyDisEmoji(k) == id; });
    if (region.isEmpty())
        return;
    d->disImages.insert(id, image);
    grid->update(region);
}

namespace {

void repaintSkEmoji(SkCustEmojiVis* vis)
{
    const MoxEmojiPickerKey want = makeSkKey(vis->emoji);
    // The image is already held by the visual, so finding and repainting its cells is all that
    // remains.
    const QRegion region = cellsWhere(vis->grid, [&](const MoxEmojiPickerKey& k) { return keysEqual(k, want); });
    if (!region.isEmpty())
        vis->grid->update(region);
}

} // namespace

void MoxEmojiPickerImpl::sk_relay_custEmojiImg(Sk::Obs::CustEmojiImg* obs)
{
    repaintSkEmoji(static_cast<SkCustEmojiVis*>(obs));
}

void MoxEmojiPickerImpl::sk_twemRelayCallback(void* owner, TwemojiFnRelay*)
{
    // `owner` is the pointer skVisFor registered, a SkCustEmojiVis, so the cast must name exactly
    // that type.
    repaintSkEmoji(static_cast<SkCustEmojiVis*>(owner));
}

void MoxEmojiPickerImpl::disChanges(MoxEmojiGridList* grid, const DisChanges& changes)
{
    // An overflowed batch is handled as if it contained a server change.
    if (changes.overflowed() || (changes.typeMask & (1u << DisChange::GuildChanged)))
        repopulateEmojiItems(grid);
}

// ---------------------------------------------------------------------------
// The widget

MoxEmojiGridList::MoxEmojiGridList(QWidget* parent) : QWidget(parent), d(new MoxEmojiGridListPriv)
{
    setContentsMargins(4, 4, 4, 4);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    // Without tracking, move events arrive only while a button is held and hovering would not
    // work.
    setMouseTracking(true);
    // Each source is optional and is looked up only here. One created later is not connected to
    // this grid.
    if (g_twemojiImages)
        connect(g_twemojiImages, &MoxTwemojiImages::imagePresented, this,
            [this](int row, const SharedImage& image) { twemojiImagePresented(this, row, image); });
    if (g_disClient)
        connect(g_disClient, &DisClient::disChanges, this,
            [this](const DisChanges& changes) { MoxEmojiPickerImpl::disChanges(this, changes); });
    if (g_disEmojiImages)
        connect(g_disEmojiImages, &DisEmojiImages::emojiPixmapPresented, this,
            [this](const FlakeId& id, int size, const SharedImage& image) {
                disEmojiPresented(this, id, size, image);
            });
    // Comes before filling the grid, which already measures its height with this value.
    updateHeaderFontHeight(this);
    repopulateEmojiItems(this);
}

MoxEmojiGridList::~MoxEmojiGridList() = default;

// Used by the setters that alter the layout but not the list of emojis. The minimum height is
// renewed first, so the parent layout asks with the right value.
void MoxEmojiGridList::geometryChanged()
{
    updateMinHeightForWidth(this);
    updateGeometry();
    update();
}

void MoxEmojiGridList::setEmojiSize(QSize size)
{
    if (size == d->emojiSize)
        return;
    // All three caches hold images made for the old height.
    d->twemojiImages.clear();
    d->disImages.clear();
    d->skVisuals.clear();
    d->emojiSize = size;
    geometryChanged();
}

void MoxEmojiGridList::setEmojiSpacing(QSize spacing)
{
    if (spacing == d->emojiSpacing)
        return;
    d->emojiSpacing = spacing;
    geometryChanged();
}

void MoxEmojiGridList::setHeaderFont(const QFont& font)
{
    if (font == d->headerFont)
        return;
    d->headerFont = font;
    updateHeaderFontHeight(this);
    geometryChanged();
}

void MoxEmojiGridList::setHeaderMargins(const QMargins& margins)
{
    if (margins == d->headerMargins)
        return;
    d->headerMargins = margins;
    geometryChanged();
}

void MoxEmojiGridList::setGroupSpacing(int spacing)
{
    if (spacing == d->groupSpacing)
        return;
    d->groupSpacing = spacing;
    geometryChanged();
}

void MoxEmojiGridList::setTextFilter(const QString& filter)
{
    if (filter == d->textFilter)
        return;
    d->textFilter = filter;
    // No geometryChanged() is needed, because repopulating renews the height and repaints.
    repopulateEmojiItems(this);
}

void MoxEmojiGridList::setSubsetFilter(const MoxEmojiPickerSubset& subset)
{
    if (subsetsEqual(subset, d->subset))
        return;
    d->subset = subset;
    repopulateEmojiItems(this);
}

void MoxEmojiGridList::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    const QRegion& region = event->region();
    p.setClipRegion(region);
    const QRect exposed = region.boundingRect();
    const QColor lineColor = palette().color(QPalette::Disabled, QPalette::WindowText);
    // Held for the whole paint. When it is empty, the Slack cells stay blank.
    SkCacheRef skCache;
    if (subsetKind(d->subset) == 2)
        skCache = Sk::getWorldCache(subsetWorld(d->subset));
    // Starting at the first exposed row keeps small repaints cheap in a long grid.
    MoxEmojiGridIter it = gridIterFrom(this, width(), exposed.top());
    MoxEmojiGridCalc c;
    while (it.advance(&c)) {
        if (c.rect.bottom() < exposed.top())
            continue;
        if (c.rect.top() > exposed.bottom())
            break;
        // The region can have holes, for instance two distant cells after a hover change, so lying
        // within its bounding box is not enough.
        if (!region.intersects(c.rect))
            continue;
        if (c.kind == MoxEmojiGridCalc::Header)
            paintHeader(this, &p, c, region, lineColor);
        else
            paintCell(this, &p, c, bool(skCache));
    }
}

void MoxEmojiGridList::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        // Another button, a header and a gap are all reported as an empty key.
        emit clicked(MoxEmojiPickerKey(), false);
        return;
    }
    const MoxEmojiPickerKey* key = cellAt(this, event->localPos().toPoint());
    if (!key) {
        emit clicked(MoxEmojiPickerKey(), false);
        return;
    }
    // An empty cell sends no signal at all, unlike a click beside the cells.
    if (keyKind(*key) == 0)
        return;
    // The flag is true for a plain click and false with Shift held.
    emit clicked(*key, !(event->modifiers() & Qt::ShiftModifier));
}

void MoxEmojiGridList::mouseMoveEvent(QMouseEvent* event)
{
    d->mouseInside = true;
    updateMouseHover(this, event->pos());
}

void MoxEmojiGridList::enterEvent(QEvent* event)
{
    QWidget::enterEvent(event);
    d->mouseInside = true;
    // The cursor position is queried so that the highlight is right on entry, before the mouse
    // moves again.
    updateMouseHover(this, mapFromGlobal(QCursor::pos()));
}

void MoxEmojiGridList::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    // Cleared so that moveEvent does not bring the highlight back after the mouse has left.
    d->mouseInside = false;
    setHoveredItem(this, MoxEmojiPickerKey());
}

void MoxEmojiGridList::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    // Moving the widget under a resting cursor sends no mouse move, so the cell beneath it is
    // looked up again.
    if (d->mouseInside)
        updateMouseHover(this, mapFromGlobal(QCursor::pos()));
}

void MoxEmojiGridList::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The width decides how many cells fit in a row, and so the height. If the new minimum causes
    // another resize at the same width, the height matches and it stops there.
    updateMinHeightForWidth(this);
}

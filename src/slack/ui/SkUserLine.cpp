/*
 * Lays out and paints one user as a row of parts, and keeps such a row in step with the Slack
 * model. Setters on UserLine store a value and, where the geometry depends on it, mark the layout
 * dirty; runLayout then turns style, features and texts into one rectangle per part, and paint
 * reads those rectangles, so a layout has to come between a change and the next paint.
 * EasyUserLine wraps a line and a user observer: observer changes are copied into the line through
 * its setters, and the owner is told whether a new layout or just a repaint is needed.
 */
#include "slack/ui/SkUserLine.h"

#include "slack/ui/SkPaintUtil.h"

#include <QtGui/QFontMetrics>
#include <QtGui/QPainter>

using namespace Sk;

namespace {

constexpr int DefaultMaxWidth = 800;
constexpr int NameGapAfterAvatar = 4;

// Rounds the natural width to whole pixels, because every rectangle of the line is kept in
// integers.
int layOutLine(QTextLayout& layout, const QString& text)
{
    return qRound(SkPaintUtil::layOutSingleLine(layout, text));
}

} // namespace

// ---- Style ---------------------------------------------------------------------------------

UserLineStyle UserLineStyle::create(Qt::LayoutDirection dir, const QFont& font, const QPalette& palette)
{
    UserLineStyle s;
    s.d = Util::RefCounted<UserLineStyleData>::make();
    s.d->font = font;
    s.d->palette = palette;
    s.d->richTextStyle = RichTextStyle::create(font, font);
    s.d->richTextPalette = RichTextPalette::createFromQPalette(palette);
    s.d->textHeight = QFontMetrics(font).height();
    // Rounds up to an even number: 15 gives 16, while 16 stays 16.
    s.d->heightWithAvatar = (s.d->textHeight + 1) & ~1;
    s.d->direction = dir;
    return s;
}

// Measures the tag in a bolder copy of the style's font. The result sits in the shared style data,
// so lines using the same style share one tag layout, and paint draws that very layout. A null
// style gives (-1, -1).
QSize UserLineStyle::botTagSize() const
{
    if (!d)
        return QSize(-1, -1);
    if (!d->botTagReady) {
        QFont f = d->font;
        // Lighter fonts are raised to weight 75; a font at 58 or above keeps its own weight.
        if (f.weight() < 58)
            f.setWeight(75);
        d->botTagLayout.setFont(f);
        const int w = layOutLine(d->botTagLayout, QStringLiteral(" BOT "));
        d->botTagSize = QSize(w, d->textHeight);
        d->botTagReady = true;
    }
    return d->botTagSize;
}

// ---- User line -----------------------------------------------------------------------------

struct UserLine::StatusEmojiRec : RichText {
    UserLine* line = nullptr;
    QRect rect;
    // Starts true so that the first runLayout hands the world and text to a newly made record.
    bool paramsStale = true;
};

// The casts hold because these callbacks are installed on StatusEmojiRec objects alone. Both pass
// the emoji's event on to the line's own marks; the paint one adds the emoji's position, since its
// rectangle is relative to the emoji and not to the line.
const RichText::Callbacks UserLine::statusEmojiCbs = {
    [](RichText* t) {
        UserLine* l = static_cast<StatusEmojiRec*>(t)->line;
        l->m_marks.invalidateLayout(l);
    },
    [](RichText* t, const QRect& r) {
        auto* rec = static_cast<StatusEmojiRec*>(t);
        rec->line->m_marks.forwardChildPaint(rec->line, r, rec->rect.topLeft());
    },
};

// Constructor and destructor are defined here because the unique_ptr member needs StatusEmojiRec
// to be a complete type, and the header just declares it.
UserLine::UserLine() = default;
UserLine::~UserLine() = default;

void UserLine::setStyle(const UserLineStyle& style)
{
    if (style == m_style)
        return;
    m_style = style;
    // A null style has no font to hand on. The line is still marked dirty, so the next runLayout
    // resets the size to (-1, -1).
    if (m_style) {
        m_nameLayout.setFont(m_style.data()->font);
        if (m_status)
            m_status->setStyle(m_style.data()->richTextStyle);
    }
    m_marks.markDirty();
}

void UserLine::setWorld(SkWorld world)
{
    if (world == m_world)
        return;
    m_world = world;
    // Emoji names resolve in the world.
    if (m_status)
        m_status->paramsStale = true;
    m_marks.markDirty();
}

// Leaves the layout clean: the avatar's rectangle comes from the line height, not from the image.
void UserLine::setAvatar(const SharedImage& image)
{
    if (image != m_avatar)
        m_avatar = image;
}

// Marks the layout dirty even when the name is unchanged, unlike the setters that compare first.
void UserLine::setName(const QString& name)
{
    m_name = name;
    m_marks.markDirty();
}

void UserLine::setStatusEmoji(const QString& text)
{
    m_statusText = text;
    // With the feature off the text takes no room, so it is stored without asking for a layout.
    if (m_feats & UserLineFeats::StatusEmoji) {
        if (m_status)
            m_status->paramsStale = true;
        m_marks.markDirty();
    }
}

void UserLine::setIsBot(bool bot)
{
    if (bot == m_isBot)
        return;
    m_isBot = bot;
    m_marks.markDirty();
}

void UserLine::setUseAvatarHeight(bool use)
{
    if (use == m_useAvatarHeight)
        return;
    m_useAvatarHeight = use;
    m_marks.markDirty();
}

void UserLine::setMaxWidth(int width)
{
    if (width == m_maxWidth)
        return;
    m_maxWidth = width;
    m_marks.markDirty();
}

QRect UserLine::statusEmojiRect() const
{
    return m_status ? m_status->rect : QRect();
}

const RichText* UserLine::statusEmojiText() const
{
    return m_status.get();
}

// Places the parts from left to right, with x as the next free pixel, then mirrors them for right
// to left. Does nothing while the layout is clean.
void UserLine::runLayout()
{
    if (!m_marks.isDirty())
        return;
    m_marks.clean();
    // Without a style nothing can be measured. The line counts as laid out at (-1, -1) until a
    // setter marks it dirty again.
    if (!m_style) {
        m_size = QSize(-1, -1);
        return;
    }
    const UserLineStyleData* s = m_style.data();
    const int h = m_useAvatarHeight ? s->heightWithAvatar : s->textHeight;
    const int limit = m_maxWidth < 0 ? DefaultMaxWidth : m_maxWidth;
    // Remembers what stands before the next part, since the gap depends on it: the dot and the
    // name have their own gap after an avatar, the emoji and the tag ask merely whether anything
    // precedes them.
    enum { Nothing, AfterAvatar, AfterOther } placed = Nothing;
    int x = 0;
    m_avatarRect = m_presRect = m_nameRect = m_botTagRect = QRect();

    if (m_feats & UserLineFeats::Avatar) {
        const int a = qMin(h, limit);
        // Corners are inclusive, hence the -1. With h = 16 and a limit of 800 the avatar covers 0
        // to 15 both ways and x becomes 16.
        m_avatarRect = QRect(QPoint(0, 0), QPoint(a - 1, h - 1));
        x = a;
        placed = AfterAvatar;
    }
    if (m_feats & UserLineFeats::Pres) {
        // The dot brings its own trailing space t, so the name adds none after it. For h = 16, q
        // is 4, t is 5 and w is 7: after a 16 pixel avatar the dot spans x 20 to 26 and y 4 to 11,
        // and the next part starts at 32.
        const int q = h / 4, t = h / 3;
        const int w = qMax(0, h - t - q);
        if (placed == AfterAvatar)
            x += q;
        m_presRect = QRect(QPoint(x, h / 4), QPoint(x + w - 1, h - 1 - h / 4));
        x += w + t;
        placed = AfterOther;
    }
    if (m_feats & UserLineFeats::Name) {
        if (placed == AfterAvatar)
            x += NameGapAfterAvatar;
        const int w = layOutLine(m_nameLayout, m_name);
        m_nameRect = QRect(x, (h - s->textHeight) / 2, w, h);
        x += w;
        placed = AfterOther;
    } else {
        // Drops the old glyphs, so that a hidden name leaves no stale text in the layout.
        m_nameLayout.clearLayout();
        m_nameLayout.setText(QString());
    }
    if ((m_feats & UserLineFeats::StatusEmoji) && !m_statusText.isEmpty()) {
        if (placed != Nothing)
            x += s->textHeight / 2;
        // The record is made when an emoji is first shown and lives until a layout finds the
        // feature off or the text empty. Its width is capped at three text heights.
        if (!m_status) {
            m_status = std::make_unique<StatusEmojiRec>();
            m_status->line = this;
            m_status->setCallbacks(&statusEmojiCbs);
            m_status->setStyle(s->richTextStyle);
            m_status->setMaxWidth(3 * s->textHeight);
        }
        // Parameters go in before the layout check, because the emoji's size has to be measured
        // from the current world and text.
        if (m_status->paramsStale) {
            m_status->setParams(RichTextParams{m_world, m_statusText, 0});
            m_status->paramsStale = false;
        }
        if (m_status->isLayoutDirty())
            m_status->runLayout();
        const int w = m_status->size().width();
        m_status->rect = QRect(x, 0, w, h);
        x += w;
        placed = AfterOther;
    } else {
        // Freeing the record also makes statusEmojiText return null and statusEmojiRect return an
        // empty rectangle.
        m_status.reset();
    }
    if ((m_feats & UserLineFeats::BotTag) && m_isBot) {
        if (placed != Nothing)
            x += h / 2;
        // Asking for the size also lays out the tag's text in the style, which paint relies on.
        const QSize tag = m_style.botTagSize();
        m_botTagRect = QRect(x, 0, tag.width(), h);
        x += tag.width();
    }
    m_size = QSize(x, h);

    // Right to left mirrors every part inside the line's own width, so the
    // size is the same as left to right.
    if (s->direction == Qt::RightToLeft) {
        const auto mirror = [x](QRect& r) {
            if (!r.isNull())
                r.moveLeft(x - 1 - r.right());
        };
        mirror(m_avatarRect);
        mirror(m_presRect);
        mirror(m_nameRect);
        mirror(m_botTagRect);
        if (m_status)
            mirror(m_status->rect);
    }
}

void UserLine::paint(QPainter* p, UserLineState state, const QPoint& topLeft) const
{
    paint(p, state, topLeft, QRect(topLeft, m_size));
}

// Draws the parts that are switched on and touch the clip. Rectangles are in line coordinates and
// are shifted by topLeft before being compared with the clip. A null rectangle never intersects,
// so a part that got no place in the last layout is skipped.
void UserLine::paint(QPainter* p, UserLineState state, const QPoint& topLeft, const QRect& clip) const
{
    if (!m_style)
        return;
    const UserLineStyleData* s = m_style.data();
    const QPalette& pal = s->palette;
    const bool normal = state == UserLineState::Normal;
    const auto visible = [&](const QRect& r) { return r.translated(topLeft).intersects(clip); };
    // Paired with the restore at the end, so the pens, brush and antialiasing set here do not leak
    // into the caller's painter.
    p->save();
    // A missing image leaves its space blank; the other parts do not shift.
    if ((m_feats & UserLineFeats::Avatar) && visible(m_avatarRect) && !m_avatar.isNull())
        p->drawPixmap(m_avatarRect.topLeft() + topLeft, m_avatar.pixmap());
    if ((m_feats & UserLineFeats::Pres) && visible(m_presRect)) {
        const QRect r = m_presRect.translated(topLeft);
        if (normal) {
            SkPaintUtil::drawUserPresCircle(p, pal, r, m_pres);
        } else {
            // On a selected row both colours of the dot become the highlighted text colour, so it
            // stands out against the selection.
            const QColor c = pal.color(QPalette::HighlightedText);
            SkPaintUtil::drawUserPresCircle(p, c, c, r, m_pres);
        }
    }
    if ((m_feats & UserLineFeats::Name) && visible(m_nameRect)) {
        p->setPen(pal.color(normal ? QPalette::Text : QPalette::HighlightedText));
        m_nameLayout.draw(p, m_nameRect.topLeft() + topLeft, {}, clip);
    }
    if ((m_feats & UserLineFeats::StatusEmoji) && m_status && visible(m_status->rect))
        m_status->draw(p, m_status->rect.topLeft() + topLeft, s->richTextPalette, clip);
    if ((m_feats & UserLineFeats::BotTag) && m_isBot && visible(m_botTagRect)) {
        const QRect r = m_botTagRect.translated(topLeft);
        p->setRenderHint(QPainter::Antialiasing, true);
        p->setPen(Qt::NoPen);
        // The tag's text uses the Disabled group in both states, which keeps it fainter than the
        // name.
        p->setBrush(normal ? pal.color(QPalette::Button) : pal.color(QPalette::Disabled, QPalette::Highlight));
        p->drawRoundedRect(QRectF(r), 2.0, 2.0);
        p->setPen(pal.color(QPalette::Disabled, normal ? QPalette::Text : QPalette::HighlightedText));
        s->botTagLayout.draw(p, r.topLeft(), {}, clip);
    }
    p->restore();
}

// ---- Easy user line ------------------------------------------------------------------------

const UserLine::Callbacks EasyUserLine::lineCbs = {
    [](UserLine* l) {
        EasyUserLine* e = static_cast<Line*>(l)->owner;
        if (e->m_cbs && e->m_cbs->layInvld)
            e->m_cbs->layInvld(e);
    },
    [](UserLine* l, const QRect& r) {
        EasyUserLine* e = static_cast<Line*>(l)->owner;
        if (e->m_cbs && e->m_cbs->paintInvld)
            e->m_cbs->paintInvld(e, r);
    },
};

EasyUserLine::EasyUserLine()
{
    m_line.owner = this;
    m_line.setCallbacks(&lineCbs);
    // The owner is set before the callback, since userChanged reads it.
    m_obs.owner = this;
    m_obs.setCallback(userChanged);
}

// The observer is the last member, so it unregisters first.
EasyUserLine::~EasyUserLine() = default;

namespace {

// Turns features into the user properties to watch. The avatar has no bit here: it is asked for by
// pixel size, see wantedAvatarSize.
Sk::Obs::User::Props propsOfFeats(UserLineFeats::Flags feats)
{
    using U = Sk::Obs::User;
    Sk::Obs::User::Props props = 0;
    if (feats & UserLineFeats::Name)
        props |= U::AutoName;
    if (feats & UserLineFeats::Pres)
        props |= U::Presence;
    if (feats & UserLineFeats::StatusEmoji)
        props |= U::StatusEmoji;
    if (feats & UserLineFeats::BotTag)
        props |= 128; // the role byte, which holds the bot flag
    return props;
}

} // namespace

// Zero means no avatar is requested, either because the feature is off or because no style gives a
// height yet.
int EasyUserLine::wantedAvatarSize() const
{
    const UserLineStyle& s = m_line.style();
    if (!(m_line.feats() & UserLineFeats::Avatar) || !s)
        return 0;
    return m_line.useAvatarHeight() ? s.heightWithAvatar() : s.textHeight();
}

void EasyUserLine::setParams(SkWorld world, SkId user, UserLineFeats::Flags feats)
{
    if (world == m_obs.world() && user == m_obs.user() && feats == m_line.feats())
        return;
    // Features go first: wantedAvatarSize reads them from the line.
    m_line.setFeats(feats);
    m_obs.setParams(world, user, propsOfFeats(feats), wantedAvatarSize());
    m_line.setWorld(world);
    // Refreshes the fields as if all had changed, so values of the former user, or of parts no
    // longer watched, do not linger.
    updateFromObs(0xFFFF, true);
}

void EasyUserLine::setStyle(const UserLineStyle& style)
{
    m_line.setStyle(style);
    if (!(m_line.feats() & UserLineFeats::Avatar))
        return;
    const int size = wantedAvatarSize();
    // A new style need not mean a new image. With avatar height in use, text heights 15 and 16
    // both ask for 16 pixels.
    if (size == m_obs.avatarSize())
        return;
    m_obs.setParams(m_obs.world(), m_obs.user(), m_obs.props(), size);
    m_line.setAvatar(size >= 1 ? m_obs.avatar() : SharedImage());
}

// The changed bits choose which fields to touch; the watched bits decide whether a field takes the
// observer's value or is reset to empty.
void EasyUserLine::updateFromObs(Sk::Obs::User::Props changed, bool avatarChanged)
{
    using U = Sk::Obs::User;
    const U::Props watched = m_obs.props();
    if (changed & U::AutoName)
        m_line.setName((watched & U::AutoName) ? m_obs.autoName() : QString());
    if (changed & U::Presence)
        m_line.setPres((watched & U::Presence) ? m_obs.pres() : MaybePresType(0));
    if (avatarChanged)
        m_line.setAvatar(m_obs.avatarSize() >= 1 ? m_obs.avatar() : SharedImage());
    if (changed & U::StatusEmoji)
        m_line.setStatusEmoji((watched & U::StatusEmoji) ? m_obs.statusEmoji() : QString());
    if (changed & 128)
        m_line.setIsBot((watched & 128) && m_obs.isBot());
}

void EasyUserLine::userChanged(Sk::Obs::User* o, Sk::Obs::User::Props props, bool avatarChanged)
{
    EasyUserLine* e = static_cast<Obs*>(o)->owner;
    // Read before the update, because the setters mark the layout dirty. If it was dirty already,
    // the owner is not told again: the layout still due will pick up the new values.
    const bool wasClean = !e->m_line.isLayoutDirty();
    e->updateFromObs(props, avatarChanged);
    if (!wasClean || !e->m_cbs)
        return;
    // A new name dirties the layout and reports that; a change of presence or avatar alone leaves
    // it clean and asks for a repaint of the whole line.
    if (e->m_line.isLayoutDirty()) {
        if (e->m_cbs->layInvld)
            e->m_cbs->layInvld(e);
    } else if (e->m_cbs->paintInvld) {
        e->m_cbs->paintInvld(e, QRect(QPoint(0, 0), e->m_line.size()));
    }
}

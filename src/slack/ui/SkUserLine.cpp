#include "slack/ui/SkUserLine.h"

#include "slack/ui/SkPaintUtil.h"

#include <QtGui/QFontMetrics>
#include <QtGui/QPainter>

using namespace Sk;

UserLineStyle UserLineStyle::create(Qt::LayoutDirection dir, const QFont& font, const QPalette& palette)
{
    UserLineStyle s;
    s.d = Util::RefCounted<UserLineStyleData>::make();
    s.d->font = font;
    s.d->palette = palette;
    s.d->textHeight = QFontMetrics(font).height();
    s.d->direction = dir;
    return s;
}

UserLine::UserLine() = default;
UserLine::~UserLine() = default;

void UserLine::markDirty()
{
    const bool was = m_dirty;
    m_dirty = true;
    if (!was && m_cbs && m_cbs->layInvld)
        m_cbs->layInvld(this);
}

void UserLine::setStyle(const UserLineStyle& style)
{
    if (style == m_style)
        return;
    m_style = style;
    if (m_style)
        m_nameLayout.setFont(m_style.data()->font);
    markDirty();
}

void UserLine::setWorld(SkWorld world)
{
    if (world == m_world)
        return;
    m_world = world;
    markDirty();
}

void UserLine::setName(const QString& name)
{
    m_name = name;
    markDirty();
}

void UserLine::runLayout()
{
    if (!m_dirty)
        return;
    m_dirty = false;
    if (!m_style) {
        m_size = QSize(-1, -1);
        return;
    }
    const int h = m_style.textHeight();
    int x = 0;
    m_avatarRect = m_presRect = m_nameRect = QRect();
    if (m_feats & UserLineFeats::Avatar) {
        m_avatarRect = QRect(0, 0, h, h);
        x = h;
    }
    if (m_feats & UserLineFeats::Pres) {
        const int q = h / 4, t = h / 3;
        const int w = qMax(0, h - t - q);
        if (m_feats & UserLineFeats::Avatar)
            x += q;
        m_presRect = QRect(QPoint(x, h / 4), QPoint(x + w - 1, h - 1 - h / 4));
        x += w + t;
    }
    m_nameLayout.clearLayout();
    if (m_feats & UserLineFeats::Name) {
        if ((m_feats & UserLineFeats::Avatar) && !(m_feats & UserLineFeats::Pres))
            x += 4;
        const int w = qRound(SkPaintUtil::layOutSingleLine(m_nameLayout, m_name));
        m_nameRect = QRect(x, 0, w, h);
        x += w;
    }
    m_size = QSize(x, h);
    // Right to left mirrors every part inside the line.
    if (m_style.data()->direction == Qt::RightToLeft) {
        for (QRect* r : {&m_avatarRect, &m_presRect, &m_nameRect}) {
            if (!r->isNull())
                r->moveLeft(x - 1 - r->right());
        }
    }
}

void UserLine::paint(QPainter* p, UserLineState state, const QPoint& topLeft, const QRect& clip)
{
    if (!m_style || m_size.width() < 0)
        return;
    const QPalette& pal = m_style.data()->palette;
    p->save();
    p->setClipRect(clip, Qt::IntersectClip);
    if (!m_avatarRect.isNull() && !m_avatar.isNull())
        p->drawPixmap(m_avatarRect.translated(topLeft), m_avatar.pixmap());
    if (!m_presRect.isNull())
        SkPaintUtil::drawUserPresCircle(p, pal, m_presRect.translated(topLeft), m_pres);
    if (!m_nameRect.isNull()) {
        p->setPen(pal.color(state == 1 ? QPalette::Text : QPalette::HighlightedText));
        m_nameLayout.draw(p, m_nameRect.topLeft() + topLeft);
    }
    p->restore();
}

#include "slack/ui/SkAttachView.h"

#include <QtGui/QPainter>
#include <QtGui/QPalette>

namespace Sk {

namespace {
constexpr int BarWidth = 4;
constexpr int BarGap = 8;
} // namespace

AttachViewStyle AttachViewStyle::create(const QFont& normal, const QFont& code, const QPalette& palette)
{
    AttachViewStyle s;
    s.d = Util::RefCounted<AttachViewStyleData>::make();
    s.d->text = RichTextStyle::create(normal, code);
    s.d->textPalette = RichTextPalette::createFromQPalette(palette);
    s.d->bar = palette.color(QPalette::Mid);
    return s;
}

const RichText::Callbacks AttachView::textCbs = {
    [](RichText* t) { static_cast<Text*>(t)->owner->markDirty(); },
    [](RichText* t, const QRect& r) {
        AttachView* v = static_cast<Text*>(t)->owner;
        if (!v->m_dirty && v->m_cbs)
            v->m_cbs->paintInvld(v, r.translated(BarWidth + BarGap, 0));
    },
};

AttachView::AttachView()
{
    m_text.owner = this;
    m_text.setCallbacks(&textCbs);
}

AttachView::~AttachView() = default;

void AttachView::markDirty()
{
    if (m_dirty)
        return;
    m_dirty = true;
    if (m_cbs)
        m_cbs->layInvld(this);
}

void AttachView::setStyle(const AttachViewStyle& style)
{
    m_style = style;
    m_text.setStyle(style ? style.data()->text : RichTextStyle());
    markDirty();
}

void AttachView::setWorld(SkWorld world)
{
    if (world == m_world)
        return;
    m_world = world;
    updateParams();
}

void AttachView::setAttach(const AttachInfo& attach)
{
    m_attach = attach;
    updateParams();
}

void AttachView::updateParams()
{
    QString markup;
    if (m_attach && !m_attach.authorId().isNull())
        markup = QStringLiteral("<@%1>\n").arg(m_attach.authorId().toString());
    if (m_attach)
        markup += m_attach.text();
    m_text.setParams(RichTextParams{m_world, markup, 0});
    markDirty();
}

void AttachView::setMaxWidth(int width)
{
    if (width == m_maxWidth)
        return;
    m_maxWidth = width;
    m_text.setMaxWidth(qMax(0, width - BarWidth - BarGap));
    markDirty();
}

void AttachView::runLayout()
{
    m_dirty = false;
    if (!m_style || !m_attach) {
        m_size = QSize(0, 0);
        return;
    }
    m_text.runLayout();
    const QSize t = m_text.size();
    m_size = QSize(BarWidth + BarGap + t.width(), qMax(t.height(), m_style.data()->text.textHeight()));
}

void AttachView::paint(QPainter* p, const QPoint& origin, const QRect& clip)
{
    if (!m_style || !m_attach || m_size.isEmpty())
        return;
    p->fillRect(QRect(origin, QSize(BarWidth, m_size.height())), m_style.data()->bar);
    m_text.draw(p, origin + QPoint(BarWidth + BarGap, 0), m_style.data()->textPalette, clip);
}

} // namespace Sk

#include "slack/ui/SkMsgView.h"

#include <QtCore/QtMath>
#include <QtGui/QPainter>

using namespace Sk;

const RichText::Callbacks MsgView::textCbs = {
    [](RichText* t) { static_cast<Text*>(t)->owner->markDirty(); },
    [](RichText* t, const QRect& r) {
        MsgView* v = static_cast<Text*>(t)->owner;
        if (v->m_cbs && v->m_cbs->paintInvld)
            v->m_cbs->paintInvld(v, r);
    },
};

MsgViewStyle MsgViewStyle::create(const QFont& normal, const QFont& code, const QPalette& palette, EmojiRxnSize size)
{
    MsgViewStyle s;
    s.d = Util::RefCounted<MsgViewStyleData>::make();
    s.d->text = RichTextStyle::create(normal, code);
    s.d->textPalette = RichTextPalette::createFromQPalette(palette);
    s.d->font = normal;
    s.d->palette = palette;
    s.d->emojiRxnSize = size;
    return s;
}

MsgView::MsgView()
{
    m_text.owner = this;
    m_text.setCallbacks(&textCbs);
}

MsgView::~MsgView() = default;

void MsgView::markDirty()
{
    const bool was = m_dirty;
    m_dirty = true;
    if (!was && m_cbs && m_cbs->layInvld)
        m_cbs->layInvld(this);
}

void MsgView::updateParams()
{
    m_text.setParams(RichTextParams{m_world, m_markup,
                                    quint8(RichTextParams::BigEmoji | (m_edited ? RichTextParams::ShowEdited : 0))});
    markDirty();
}

void MsgView::setStyle(const MsgViewStyle& style)
{
    if (style == m_style)
        return;
    m_style = style;
    m_text.setStyle(m_style ? m_style.data()->text : RichTextStyle());
    markDirty();
}

void MsgView::setWorld(SkWorld world)
{
    if (world == m_world)
        return;
    m_world = world;
    updateParams();
}

void MsgView::setMsgText(const QString& text)
{
    m_markup = text;
    updateParams();
}

void MsgView::setIsMsgEdited(bool edited)
{
    if (edited == m_edited)
        return;
    m_edited = edited;
    updateParams();
}

void MsgView::setEmojiRxns(const QVector<EmojiRxn>& rxns)
{
    m_rxns = rxns;
    markDirty();
}

void MsgView::setMaxWidth(int width)
{
    if (width == m_maxWidth)
        return;
    m_maxWidth = width;
    m_text.setMaxWidth(width);
    markDirty();
}

void MsgView::runLayout()
{
    if (!m_dirty)
        return;
    m_dirty = false;
    m_text.runLayout();
    QSize s = m_text.size();
    m_rxnLayout.clearLayout();
    m_rxnTop = s.height();
    if (!m_rxns.isEmpty() && m_style) {
        QStringList parts;
        for (const EmojiRxn& r : m_rxns)
            parts.append(QStringLiteral(":%1: %2").arg(r.name).arg(r.count));
        m_rxnLayout.setFont(m_style.data()->font);
        m_rxnLayout.setText(parts.join(QStringLiteral("   ")));
        QTextOption opt;
        opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        m_rxnLayout.setTextOption(opt);
        m_rxnLayout.setCacheEnabled(true);
        m_rxnLayout.beginLayout();
        qreal y = 0, w = 0;
        for (QTextLine line = m_rxnLayout.createLine(); line.isValid(); line = m_rxnLayout.createLine()) {
            line.setLineWidth(qMax(1, m_maxWidth));
            line.setPosition(QPointF(0, y));
            y += line.height();
            w = qMax(w, line.naturalTextWidth());
        }
        m_rxnLayout.endLayout();
        s = QSize(qMax(s.width(), qMin(m_maxWidth, qCeil(w))), s.height() + qCeil(y));
    }
    m_size = s;
}

void MsgView::paint(QPainter* p, const QPoint& origin, const QRect& clip)
{
    if (!m_style)
        return;
    m_text.draw(p, origin, m_style.data()->textPalette, clip);
    if (m_rxnLayout.lineCount() > 0) {
        p->save();
        p->setPen(m_style.data()->palette.color(QPalette::Disabled, QPalette::Text));
        m_rxnLayout.draw(p, origin + QPoint(0, m_rxnTop));
        p->restore();
    }
}

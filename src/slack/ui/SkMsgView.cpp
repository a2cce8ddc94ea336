#include "slack/ui/SkMsgView.h"

#include <QtCore/QtMath>
#include <algorithm>
#include <QtGui/QPainter>

using namespace Sk;

namespace {
constexpr int FileGap = 2;
}

const RichText::Callbacks MsgView::textCbs = {
    [](RichText* t) {
        MsgView* v = static_cast<Text*>(t)->owner;
        v->m_marks.invalidateLayout(v);
    },
    [](RichText* t, const QRect& r) {
        MsgView* v = static_cast<Text*>(t)->owner;
        v->m_marks.invalidatePaint(v, r);
    },
};

const FileThumbView::Callbacks MsgView::fileCbs = {
    [](FileThumbView* f) {
        MsgView* v = static_cast<File*>(f)->owner;
        v->m_marks.invalidateLayout(v);
    },
    [](FileThumbView* f, const QRect& r) {
        auto* file = static_cast<File*>(f);
        file->owner->m_marks.forwardChildPaint(file->owner, r, file->pos);
    },
};

MsgViewStyle MsgViewStyle::create(const QFont& normal, const QFont& code, const QPalette& palette, EmojiRxnSize size)
{
    MsgViewStyle s;
    s.d = Util::RefCounted<MsgViewStyleData>::make();
    s.d->text = RichTextStyle::create(normal, code);
    s.d->textPalette = RichTextPalette::createFromQPalette(palette);
    s.d->files = FileThumbViewStyle::create(normal, palette);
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

void MsgView::updateParams()
{
    m_text.setParams(RichTextParams{m_world, m_markup,
                                    quint8(RichTextParams::BigEmoji | (m_edited ? RichTextParams::ShowEdited : 0))});
    m_marks.markDirty();
}

void MsgView::setStyle(const MsgViewStyle& style)
{
    if (style == m_style)
        return;
    m_style = style;
    m_text.setStyle(m_style ? m_style.data()->text : RichTextStyle());
    for (const std::unique_ptr<File>& f : m_files)
        f->setStyle(m_style ? m_style.data()->files : FileThumbViewStyle());
    m_marks.markDirty();
}

void MsgView::setWorld(SkWorld world)
{
    if (world == m_world)
        return;
    m_world = world;
    for (const std::unique_ptr<File>& f : m_files)
        f->setWorld(world);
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
    m_marks.markDirty();
}

void MsgView::setFiles(const QVector<FileInfo>& files)
{
    const bool same = int(m_files.size()) == files.size()
        && std::equal(files.begin(), files.end(), m_files.begin(),
                      [](const FileInfo& a, const std::unique_ptr<File>& b) { return a == b->file(); });
    if (same)
        return;
    m_files.clear();
    for (const FileInfo& info : files) {
        auto f = std::make_unique<File>();
        f->owner = this;
        f->setCallbacks(&fileCbs);
        f->setStyle(m_style ? m_style.data()->files : FileThumbViewStyle());
        f->setWorld(m_world);
        f->setFile(info);
        f->setMaxWidth(m_maxWidth);
        m_files.push_back(std::move(f));
    }
    m_marks.markDirty();
}

void MsgView::setMaxWidth(int width)
{
    if (width == m_maxWidth)
        return;
    m_maxWidth = width;
    m_text.setMaxWidth(width);
    for (const std::unique_ptr<File>& f : m_files)
        f->setMaxWidth(width);
    m_marks.markDirty();
}

void MsgView::runLayout()
{
    if (!m_marks.isDirty())
        return;
    m_marks.clean();
    m_text.runLayout();
    QSize s = m_text.size();
    for (const std::unique_ptr<File>& f : m_files) {
        f->runLayout();
        if (s.height() > 0)
            s.rheight() += FileGap;
        f->pos = QPoint(0, s.height());
        s = QSize(qMax(s.width(), f->size().width()), s.height() + f->size().height());
    }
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
    for (const std::unique_ptr<File>& f : m_files)
        f->paint(p, origin + f->pos, clip);
    if (m_rxnLayout.lineCount() > 0) {
        p->save();
        p->setPen(m_style.data()->palette.color(QPalette::Disabled, QPalette::Text));
        m_rxnLayout.draw(p, origin + QPoint(0, m_rxnTop));
        p->restore();
    }
}

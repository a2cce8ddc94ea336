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
    m_rxnRects.clear();
    m_rxnTop = s.height();
    if (!m_rxns.isEmpty() && m_style) {
        QString joined;
        QVector<QPair<int, int>> spans;
        for (const EmojiRxn& r : m_rxns) {
            if (!joined.isEmpty())
                joined += QStringLiteral("   ");
            const QString part = QStringLiteral(":%1: %2").arg(r.name).arg(r.count);
            spans.append({joined.size(), joined.size() + part.size()});
            joined += part;
        }
        m_rxnLayout.setFont(m_style.data()->font);
        m_rxnLayout.setText(joined);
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
        for (const auto& span : spans) {
            const QTextLine line = m_rxnLayout.lineForTextPosition(span.first);
            const int x1 = qFloor(line.cursorToX(span.first));
            const int end = qMin(span.second, line.textStart() + line.textLength());
            const int x2 = qCeil(line.cursorToX(end));
            m_rxnRects.append(QRect(x1, m_rxnTop + qFloor(line.y()), qMax(1, x2 - x1), qCeil(line.height())));
        }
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
    const QRect hr = highlightRect(m_highlight);
    if (!hr.isNull()) {
        QColor c = m_style.data()->palette.color(QPalette::Highlight);
        c.setAlpha(m_highlight.flags & MsgViewHit::Highlight::Pressed ? 110 : 55);
        p->fillRect(hr.translated(origin), c);
    }
    if (m_rxnLayout.lineCount() > 0) {
        p->save();
        p->setPen(m_style.data()->palette.color(QPalette::Disabled, QPalette::Text));
        m_rxnLayout.draw(p, origin + QPoint(0, m_rxnTop));
        p->restore();
    }
}

MsgViewHit::Result MsgView::hitTest(const QPoint& p) const
{
    MsgViewHit::Result r;
    for (int i = 0; i < m_rxnRects.size() && i < m_rxns.size(); ++i) {
        if (m_rxnRects[i].contains(p)) {
            r.kind = MsgViewHit::Result::EmojiRxnKind;
            r.rxn = m_rxns[i];
            return r;
        }
    }
    const RichTextHit t = m_text.hitTest(p);
    if (t.kind == 1) {
        r.kind = MsgViewHit::Result::LinkUrl;
        r.url = t.url;
    }
    return r;
}

QRect MsgView::rectOfEmojiRxn(const QString& name) const
{
    for (int i = 0; i < m_rxnRects.size() && i < m_rxns.size(); ++i) {
        if (m_rxns[i].name == name)
            return m_rxnRects[i];
    }
    return QRect();
}

QRect MsgView::rectOfBupWag(const BupWagPath&) const
{
    return QRect();
}

QRect MsgView::highlightRect(const MsgViewHit::Highlight& h) const
{
    if (h.kind == MsgViewHit::Highlight::EmojiRxnKind)
        return rectOfEmojiRxn(h.rxnName);
    return QRect();
}

QRect MsgView::setHighlight(const MsgViewHit::Highlight& h)
{
    if (h == m_highlight)
        return QRect();
    const QRect before = highlightRect(m_highlight);
    m_highlight = h;
    const QRect after = highlightRect(h);
    return before.isNull() ? after : after.isNull() ? before : before.united(after);
}

namespace Sk::MsgViewHit {

Highlight Highlight::ofHit(const Result& hit, quint8 flags)
{
    Highlight h;
    switch (hit.kind) {
    case Result::AttachAxnKind:
        h.kind = AttachAxnKind;
        h.attach = hit.attach;
        h.axn = hit.axn;
        break;
    case Result::BupWagKind:
        h.kind = BupWagKind;
        h.path = hit.path;
        break;
    case Result::EmojiRxnKind:
        h.kind = EmojiRxnKind;
        h.rxnName = hit.rxn.name;
        break;
    default:
        return h;
    }
    h.flags = flags;
    return h;
}

bool Highlight::sameTarget(const Highlight& o) const
{
    if (kind != o.kind)
        return false;
    switch (kind) {
    case AttachAxnKind:
        return attach == o.attach && axn == o.axn;
    case BupWagKind:
        return path.bupId == o.path.bupId && path.wagId == o.path.wagId;
    case EmojiRxnKind:
        return rxnName == o.rxnName;
    default:
        return true;
    }
}

} // namespace Sk::MsgViewHit

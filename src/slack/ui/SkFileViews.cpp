/*
 * Lays out and paints a file in two forms. In FileThumbView the setters mark the layout dirty, and
 * runLayout fixes the image box, the elided label and the total size and starts the image load;
 * paint and hitTest then share the rectangles that subRects derives from those numbers.
 * FileTinyView has no layout step: setParams starts the load at once and paint picks the icon, the
 * image or a loading pattern. Each view connects to its image listener once, at its first load.
 */
#include "slack/ui/SkFileViews.h"

#include "slack/model/SkQuery.h"
#include "slack/ui/SkPaintUtil.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtGui/QFontMetrics>
#include <QtGui/QPainter>

using namespace Sk;

namespace {

constexpr int FileIconShape = 14;
constexpr int ThumbMaxWidth = 400;
constexpr int ThumbMaxHeight = 180;
constexpr int TinyMaxLength = 64;

int iconSpacing(int lineHeight)
{
    return lineHeight / 3;
}

// The session cookies go to the web-image layer, which sends them only over
// https to the cookie's own hosts.
QList<QNetworkCookie> cookiesOf(SkWorld world)
{
    return Sk::hack_getWorldAuthInfo(world).cookies;
}

QString labelOf(const FileInfo& file)
{
    QString label = file.fileName();
    if (label.isEmpty() && file.fileMode() == FileInfo::ModeTombstone)
        label = QStringLiteral("[Deleted file]");
    if (label.isEmpty())
        label = QStringLiteral("Unnamed file");
    if (!file.title().isEmpty())
        label += QStringLiteral(" - ") + file.title();
    return label;
}

} // namespace

// ---- Style ---------------------------------------------------------------------------------

FileThumbViewStyle FileThumbViewStyle::create(const QFont& font, const QPalette& palette)
{
    FileThumbViewStyle s;
    s.d = Util::RefCounted<FileThumbViewStyleData>::make();
    s.d->lineHeight = QFontMetrics(font).height();
    s.d->font = font;
    s.d->palette = palette;
    return s;
}

const QPixmap& FileThumbViewStyle::iconPixmap() const
{
    static const QPixmap none;
    if (!d)
        return none;
    // Made at the first request and kept in the style data, so views that share a style share one
    // icon.
    if (d->icon.isNull() && d->lineHeight > 0)
        d->icon = MoxGuiIcons::qiconOfShape(Orvo::Type(FileIconShape))
                      .pixmap(QSize(d->lineHeight, d->lineHeight), QIcon::Disabled, QIcon::Off);
    return d->icon;
}

// ---- Thumbnail view ------------------------------------------------------------------------

FileThumbView::FileThumbView() = default;
FileThumbView::~FileThumbView() = default;

void FileThumbView::setStyle(const FileThumbViewStyle& style)
{
    if (style != m_style)
        m_style = style;
    m_marks.markDirty();
}

void FileThumbView::setWorld(SkWorld world)
{
    m_world = world;
    m_marks.markDirty();
}

void FileThumbView::setFile(const FileInfo& file)
{
    m_file = file;
    // The full label is built once per file; runLayout shortens it to the width at hand.
    m_label = labelOf(file);
    m_marks.markDirty();
}

void FileThumbView::setMaxWidth(int width)
{
    m_maxWidth = width;
    m_marks.markDirty();
}

void FileThumbView::imageArrived()
{
    // The box is empty before the first layout and for files without a usable thumbnail, when
    // there is nothing to repaint.
    if (!m_box.isEmpty())
        m_marks.invalidatePaint(this, QRect(QPoint(0, 0), m_box));
}

void FileThumbView::runLayout()
{
    if (!m_marks.isDirty())
        return;
    m_marks.clean();
    // Without a style there are no metrics to lay out with, so everything is reset, the image load
    // included.
    if (!m_style) {
        m_lnr.clear();
        m_labelLayout.clearLayout();
        m_labelWidth = 0;
        m_box = QSize(0, 0);
        m_size = QSize(0, 0);
        return;
    }
    const int h = m_style.lineHeight();
    // Where the label starts: a line height of 18 gives 18 + 6 = 24.
    const int offset = h + iconSpacing(h);

    // The box comes from the file's own numbers, never from the loaded
    // image, so an arriving image cannot change the layout. A thumbnail
    // without a usable size is not fetched: it could never be painted.
    m_box = QSize(0, 0);
    const QString url = m_file.thumbnailUrl();
    const QSize limitBox(qMin(m_maxWidth, ThumbMaxWidth), ThumbMaxHeight);
    if (!url.isEmpty()) {
        QSize box = m_file.thumbnailSize();
        // Thumbnails shrink to fit but are never enlarged. With a maximum width of 500 the limit
        // is 400 by 180, so 800 by 600 becomes 240 by 180. A maximum width of 0 scales such a box
        // to nothing, and the view then has only its icon row.
        if (box.width() > limitBox.width() || box.height() > limitBox.height())
            box = box.scaled(limitBox, Qt::KeepAspectRatio);
        if (box.width() >= 1 && box.height() >= 1)
            m_box = box;
    }
    if (m_box.isEmpty()) {
        m_lnr.clear();
    } else {
        m_lnr.setParams(QUrl(url), limitBox, cookiesOf(m_world));
        // Layouts repeat, and a second connection would report each arriving image twice.
        if (!m_lnrConnected) {
            QObject::connect(&m_lnr, &MoxWebImageListener::imageUpdated, &m_lnr, [this] { imageArrived(); });
            m_lnrConnected = true;
        }
    }

    // When the icon and its gap already fill the width, the label is left out rather than elided
    // to nothing.
    if (m_maxWidth > offset && !m_label.isEmpty()) {
        const QFont& font = m_style.data()->font;
        m_labelLayout.setFont(font);
        const QString shown = QFontMetrics(font).elidedText(m_label, Qt::ElideRight, m_maxWidth - offset);
        m_labelWidth = qRound(SkPaintUtil::layOutSingleLine(m_labelLayout, shown));
    } else {
        m_labelLayout.clearLayout();
        m_labelWidth = 0;
    }
    // As wide as the wider of box and label row, within the maximum. A box of 240 by 180 over a
    // row 18 high with a label 100 wide gives 240 by 198.
    m_size = QSize(qMin(qMax(m_maxWidth, 0), qMax(offset + m_labelWidth, m_box.width())), h + m_box.height());
}

std::array<QRect, 3> FileThumbView::subRects() const
{
    std::array<QRect, 3> out;
    const int h = m_style.lineHeight();
    if (m_box.width() >= 1 && m_box.height() >= 1)
        out[ImageRect] = QRect(QPoint(0, 0), m_box);
    // QRect::bottom() is the last row inside the rectangle, hence the + 1. A box 180 high puts the
    // icon row at y 180; without a box the row starts at 0.
    const int top = out[ImageRect].isNull() ? 0 : out[ImageRect].bottom() + 1;
    out[IconRect] = QRect(0, top, h, h);
    out[LabelRect] = QRect(h + iconSpacing(h), top, m_labelWidth, h);
    return out;
}

bool FileThumbView::hitTest(const QPoint& pos) const
{
    if (!m_style)
        return false;
    const std::array<QRect, 3> r = subRects();
    // Uniting icon and label makes the gap between them count as a hit. The space beside a narrow
    // image or a short label does not.
    return r[ImageRect].contains(pos) || (r[IconRect] | r[LabelRect]).contains(pos);
}

void FileThumbView::paint(QPainter* p, const QPoint& topLeft, const QRect& clip) const
{
    if (!m_style)
        return;
    std::array<QRect, 3> r = subRects();
    for (QRect& rect : r)
        rect.translate(topLeft);
    const QPalette& pal = m_style.data()->palette;
    if (r[ImageRect].isValid() && r[ImageRect].intersects(clip)) {
        // The image is null until it has loaded; the pattern holds its place in a box whose size
        // is already final.
        const SharedImage img = m_lnr.image();
        if (!img.isNull())
            p->drawPixmap(r[ImageRect].topLeft(), img.pixmap());
        else
            SkPaintUtil::paintLoadingPattern(p, r[ImageRect], clip, pal.color(QPalette::Base),
                pal.color(QPalette::AlternateBase));
    }
    if (r[IconRect].intersects(clip))
        p->drawPixmap(r[IconRect].topLeft(), m_style.iconPixmap());
    if (r[LabelRect].intersects(clip)) {
        p->save();
        p->setPen(pal.color(QPalette::Disabled, QPalette::Text));
        m_labelLayout.draw(p, r[LabelRect].topLeft(), {}, clip);
        p->restore();
    }
}

// ---- Tiny view -----------------------------------------------------------------------------

FileTinyView::FileTinyView() = default;
FileTinyView::~FileTinyView() = default;

void FileTinyView::setParams(SkWorld world, const FileInfo& file, int length)
{
    // Unchanged parameters return early, so callers can pass them repeatedly without starting the
    // load over.
    if (world == m_world && file == m_file && length == m_length)
        return;
    m_world = world;
    m_file = file;
    m_length = length;
    const QString url = file.thumbnail64Url();
    if (url.isEmpty()) {
        m_lnr.clear();
        return;
    }
    // The request is capped at 64 a side: a length of 40 asks for 40 by 40, a length of 100 for 64
    // by 64.
    const int side = qMin(length, TinyMaxLength);
    m_lnr.setParams(QUrl(url), QSize(side, side), cookiesOf(world));
    if (!m_lnrConnected) {
        // m_cb is read when an image arrives, so the callback can be set or replaced after this
        // connection is made.
        QObject::connect(&m_lnr, &MoxWebImageListener::imageUpdated, &m_lnr, [this] {
            if (m_cb)
                m_cb(this);
        });
        m_lnrConnected = true;
    }
}

void FileTinyView::paint(QPainter* p, const QPoint& topLeft, const QRect& clip, const QPalette& palette) const
{
    const QRect square(topLeft, QSize(m_length, m_length));
    if (!square.intersects(clip))
        return;
    // setParams clears the listener when the file has no thumbnail address, so an empty address
    // here means the file icon, not an image still loading.
    if (m_lnr.imageUrl().isEmpty()) {
        MoxGuiIcons::qiconOfShape(Orvo::Type(FileIconShape))
            .paint(p, square, Qt::AlignCenter, QIcon::Normal, QIcon::Off);
        return;
    }
    const SharedImage img = m_lnr.image();
    if (!img.isNull())
        p->drawPixmap(topLeft, img.pixmap());
    else
        SkPaintUtil::paintLoadingPattern(p, square, clip, palette.color(QPalette::Base),
            palette.color(QPalette::AlternateBase));
}

/*
 * Lists files in rows, with a thumbnail beside two lines of text: the user and date above, the
 * title and time below. FilesListWidget keeps the data and hands it to ListView, which stores the
 * ids in order and the files by id, and serves its base class through keysList(), mapItem() and
 * paintItem(). mapItem() builds a row's parts, and paintItem() draws them without laying them out.
 * When a thumbnail or user line changes later, its callback finds the row through a back pointer
 * and marks the file's id dirty.
 */
#include "slack/browse/SkFilesList.h"

#include "slack/ui/SkPlainString.h"
#include "toolkit/MoxPaintUtils.h"

#include <QtCore/QLocale>
#include <QtGui/QPainter>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedLayout>

namespace Sk {
namespace FilesListWidgetImpl {

namespace {

// The margin on each side of a row. The literal 6 in the row height, in the thumbnail size and in
// paintItem() is twice this value, so they have to change together.
constexpr int Inset = 3;
constexpr UserLineFeats::Flags AllFeats = 31;

// The cast relies on this callback being installed on the thumb of a Vis, whose constructor sets
// the back pointer.
void thumbChanged(FileTinyView* v)
{
    const Vis* vis = static_cast<Vis::Thumb*>(v)->vis;
    vis->owner->markKeyDirty(vis->file.id());
}

void lineLayoutInvalid(EasyUserLine* l)
{
    const Vis* vis = static_cast<Vis::Line*>(l)->vis;
    // Laid out at once, because paintItem() reads the line's size without checking whether its
    // layout is valid.
    l->runLayout();
    vis->owner->markKeyDirty(vis->file.id());
}

void linePaintInvalid(EasyUserLine* l, const QRect&)
{
    const Vis* vis = static_cast<Vis::Line*>(l)->vis;
    vis->owner->markKeyDirty(vis->file.id());
}

const EasyUserLine::Callbacks lineCbs{lineLayoutInvalid, linePaintInvalid};

} // namespace

// Both parts point back at this object, so a Vis must stay at one address for as long as they can
// call back.
Vis::Vis(ListView* o) : owner(o)
{
    thumb.vis = this;
    line.vis = this;
}

ListView::ListView(QWidget* parent) : UniListView(parent)
{
    setSelectionMode(MultiSelection);
    _currentPolicy = 1;
    _selectionPolicy = 1;
    m_style = UserLineStyle::create(layoutDirection(), font(), palette());
    const int lineHeight = fontMetrics().lineSpacing();
    // Holds the user line, one line of title and the two insets. With a text height of 16 and line
    // spacing of 15 a row is 37 pixels high, which leaves 31 for the thumbnail.
    setRowHeight(m_style.textHeight() + lineHeight + 6);
    verticalScrollBar()->setSingleStep(lineHeight);
    viewport()->setBackgroundRole(QPalette::Base);
    // The viewport supplies the background, since paintItem() fills a band just for selected rows.
    viewport()->setAutoFillBackground(true);
}

ListView::~ListView() = default;

void ListView::setFileInfos(SkWorld world, const QVector<FileInfo>& files)
{
    m_world = world;
    m_keys.clear();
    m_files.clear();
    m_keys.reserve(files.size());
    // If an id occurs twice, both rows stay in m_keys, but the later file replaces the earlier in
    // m_files, so both show the later one.
    for (const FileInfo& f : files) {
        m_keys.append(f.id());
        m_files.insert(f.id(), f);
    }
    // Comes after both containers are filled, so that they agree when the base class is told of
    // the new listing.
    listingChanged();
}

void ListView::keysList(const SkId** keys, int* count)
{
    *keys = m_keys.constData();
    *count = m_keys.size();
}

Util::RefCounted<Vis> ListView::mapItem(const SkId& key)
{
    auto vis = Util::RefCounted<Vis>::make(this);
    vis->file = m_files.value(key);
    // An id missing from the map gives a row with an empty file and no time; its line and
    // thumbnail are left without callbacks or parameters.
    if (!vis->file)
        return vis;
    // The file is already set at this point, which matters because the callbacks read its id.
    vis->line.setCallbacks(&lineCbs);
    vis->line.setStyle(m_style);
    vis->line.setParams(m_world, vis->file.user(), AllFeats);
    vis->line.runLayout();
    // A timestamp of 0 leaves the time null, and paintItem() then draws neither date nor time.
    if (vis->file.timestamp() != 0)
        vis->time = Sk::localDateTimeOfSecs(vis->file.timestamp());
    vis->thumb.setCallback(thumbChanged);
    vis->thumb.setParams(m_world, vis->file, _rowHeight - 6);
    return vis;
}

void ListView::paintItem(QPainter* p, const QRegion&, const QRect& band, const SkId& key,
    const Util::RefCounted<Vis>& vis)
{
    const QPalette& pal = palette();
    const bool selected = _selection.contains(key);
    // Selection wins over the current row: a selected row is filled, and the one-pixel border
    // marks a current row that isn't selected.
    if (selected)
        p->fillRect(band, pal.brush(QPalette::Highlight));
    else if (_hasCurrent && _currentKey == key)
        MoxPaintUtils::fillBorderRect(p, band, QMargins(1, 1, 1, 1), pal.brush(QPalette::Highlight));
    const QPalette::ColorRole role = selected ? QPalette::HighlightedText : QPalette::Text;
    const QPen normalPen(pal.color(role));
    const QPen dimPen(pal.color(QPalette::Disabled, role));

    const int L = band.height() - 6;
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const QRect inner = band.adjusted(Inset, Inset, -Inset, -Inset);
    // In a very narrow band the thumbnail's square shrinks to the width there is, and never below
    // 0.
    const int thumbEdge = qMax(0, qMin(L, inner.width()));
    QRect thumbRect(inner.left(), inner.top(), thumbEdge, thumbEdge);
    if (rtl)
        thumbRect.moveRight(inner.right());
    p->save();
    p->setClipRect(band, Qt::IntersectClip);
    vis->thumb.paint(p, thumbRect.topLeft(), band, pal);
    p->restore();

    // The column in leading-edge terms, mirrored when drawn.
    const int colStart = thumbEdge + L / 8;
    // In a band 200 wide and 37 high, L is 31 and the gap 31 / 8 = 3, so the column starts at 34
    // and is 194 - 34 = 160 wide.
    const int colWidth = inner.width() - colStart;
    if (colWidth <= 0)
        return;
    const int upperH = m_style.textHeight();
    const auto mirrored = [&](int x, int y, int w, int h) {
        // The + 1 is there because QRect::right() is the last pixel inside. In the example above
        // the column covers pixels 37 to 196, or 3 to 162 when mirrored, with the thumbnail then
        // at 166 to 196.
        return rtl ? QRect(inner.right() + 1 - x - w, y, w, h) : QRect(inner.left() + x, y, w, h);
    };
    const QRect upper = mirrored(colStart, inner.top(), colWidth, upperH);
    const int lowerTop = inner.top() + upperH + 1;
    const QRect lower = mirrored(colStart, lowerTop, colWidth, inner.bottom() + 1 - lowerTop);

    const QSize lineSize = vis->line.size();
    const int lineWidth = qMax(0, qMin(lineSize.width(), colWidth));
    // Right to left, the line's full width is used rather than the clamped one, so a line that is
    // too long keeps its leading end and is clipped at the far one.
    const QPoint linePos(rtl ? upper.right() + 1 - lineSize.width() : upper.left(), upper.top());
    p->save();
    p->setClipRect(upper, Qt::IntersectClip);
    vis->line.paint(p, selected ? UserLineState::Selected : UserLineState::Normal, linePos, upper);
    p->restore();

    p->setFont(font());
    p->setPen(normalPen);
    // Clipped at the column's end; descenders may reach into the inset below.
    p->save();
    p->setClipRect(lower.adjusted(0, 0, 0, Inset), Qt::IntersectClip);
    // In a row of 37 this rectangle is 14 high for a text line of 15. TextDontClip therefore
    // leaves the cutting to the clip set above, which reaches 3 pixels lower.
    p->drawText(lower, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip, vis->file.title());
    p->restore();
    if (vis->time.isNull())
        return;
    p->setPen(dimPen);
    const QLocale locale = QLocale::system();
    // The date gets what the user line leaves: a line of 90 in a column of 160 leaves 70.
    const QRect dateRect = mirrored(colStart + lineWidth, upper.top(), colWidth - lineWidth, upper.height());
    p->drawText(dateRect, Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine,
        locale.toString(vis->time.date(), QLocale::ShortFormat));
    // Measured with the painter's font, which must already be set to the widget's. A title as wide
    // as the column leaves the time no width.
    const int titleWidth = qMin(colWidth, p->fontMetrics().horizontalAdvance(vis->file.title()));
    const QRect timeRect = mirrored(colStart + titleWidth, lower.top(), colWidth - titleWidth, lower.height());
    p->drawText(timeRect, Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine,
        locale.toString(vis->time.time(), QLocale::ShortFormat));
}

} // namespace FilesListWidgetImpl

struct FilesListWidget::Priv {
    SkWorld world = 0;
    QVector<FileInfo> files;
    FilesListWidgetImpl::ListView* view = nullptr;
};

FilesListWidget::FilesListWidget(QWidget* parent) : QWidget(parent), d(new Priv)
{
    d->view = new FilesListWidgetImpl::ListView(this);
    auto* stack = new QStackedLayout(this);
    stack->addWidget(d->view);
    connect(d->view, &UniListViewBase::selectionChanged, this, &FilesListWidget::selectionChanged);
}

FilesListWidget::~FilesListWidget() = default;

SkWorld FilesListWidget::world() const
{
    return d->world;
}
QVector<FileInfo> FilesListWidget::fileInfos() const
{
    return d->files;
}
FilesListWidgetImpl::ListView* FilesListWidget::listView() const
{
    return d->view;
}

void FilesListWidget::setListData(SkWorld world, const QVector<FileInfo>& files)
{
    d->world = world;
    d->files = files;
    d->view->setFileInfos(world, files);
}

void FilesListWidget::clearListData()
{
    // Keeps the world and drops just the files.
    setListData(d->world, {});
}

void FilesListWidget::scrollToBottom()
{
    d->view->verticalScrollBar()->setValue(d->view->verticalScrollBar()->maximum());
}

Qt::ScrollBarPolicy FilesListWidget::verticalScrollBarPolicy() const
{
    return d->view->verticalScrollBarPolicy();
}

void FilesListWidget::setVerticalScrollBarPolicy(Qt::ScrollBarPolicy policy)
{
    d->view->setVerticalScrollBarPolicy(policy);
}

int FilesListWidget::selectionCount() const
{
    return d->view->selectedKeys().size();
}

QVector<FileInfo> FilesListWidget::selectedFiles() const
{
    QVector<FileInfo> out;
    const QHash<SkId, FileInfo>& map = d->view->fileMap();
    for (const SkId& id : d->view->_selection) {
        // A selected id that is no longer in the map is skipped. The result follows the order of
        // _selection, not that of the rows.
        const auto it = map.constFind(id);
        if (it != map.constEnd())
            out.append(*it);
    }
    return out;
}

} // namespace Sk

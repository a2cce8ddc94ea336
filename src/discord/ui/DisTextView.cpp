/*
 * Lays out one message in a document taken from the shared manager, paints it, and handles the
 * mouse over it. setFromParams() stores the parameters and rebuild() turns them into the document,
 * again whenever the document asks for a reparse. The view's width drives the layout and the
 * resulting height is fixed on the widget. Mouse events take one of two paths, chosen by
 * selectionEnabled: the link functions open anchors and show tool tips, the selection functions
 * move a text cursor that paintEvent() highlights. The document goes back to the manager in the
 * destructor.
 */
#include "discord/ui/DisTextView.h"

#include "discord/client/DisClient.h"
#include "discord/ui/DisContextMenus.h"
#include "discord/ui/DisInviteViews.h"
#include "toolkit/MoxGlobalTooltipWindow.h"
#include "toolkit/MoxMiscMenus.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QAbstractTextDocumentLayout>
#include <QtGui/QDesktopServices>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextImageFormat>
#include <QtGui/QTextLayout>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QWidgetAction>

namespace {
constexpr qreal PendingOpacity = 0.6;
constexpr qreal CodeBandRadius = 3;
const QColor CodeBandColor(0, 0, 0, 30);
const QLatin1String DisEmojiPrefix("disemoji://");
}

// State and event logic behind DisTextView. Event positions go to the layout unchanged, since the
// document is drawn at the widget's origin.
class DisTextViewPriv {
public:
    explicit DisTextViewPriv(DisTextView* q) : q(q) {}

    void rebuild();
    // The result depends on the document's current text width, so set that first.
    void fitHeight() { q->setFixedHeight(int(document->size().height())); }
    QAbstractTextDocumentLayout* layout() const { return document->documentLayout(); }
    // The inline image under the point, or an invalid format.
    QTextImageFormat imageAt(const QPoint& pt) const;
    void closeTooltip();
    void paintCodeBands(QPainter& p);
    void openAnchor(const QString& anchor);

    void linkPress(QMouseEvent* e);
    void selectionPress(QMouseEvent* e);
    void linkMove(QMouseEvent* e);
    void selectionMove(QMouseEvent* e);

    DisTextView* q;
    DisTextDocument* document = nullptr;
    // rebuild() hands the document a QStringRef into this string, and reads it again on each
    // reparse.
    QString text;
    FlakeId guildId;
    DisText::ContentMode::Type mode = DisText::ContentMode::Normal;
    // Width of the last handled resize; -1 until the first one, and rebuild() leaves the height
    // alone till then.
    int layoutWidth = -1;
    QPointer<MoxOverlayWindow> tooltip;
    // Exists only while one more press would count as a triple click; the QPointer turns null when
    // the timer deletes itself.
    QPointer<QTimer> tripleClickTimer;
    // Null when nothing was pressed. After a plain press it is a bare position without a
    // selection, which paintEvent() skips.
    QTextCursor selection;
    QTextCharFormat selectionFormat;
    // Text position where the drag began, or -1. Word mode needs it because the cursor's own
    // anchor moves to a word edge.
    int anchor = -1;
    bool pending = false;
    bool selectionEnabled = false;
    bool selecting = false;
    bool wordMode = false;
};

void DisTextViewPriv::rebuild()
{
    // The old cursor refers to positions in the text about to be replaced.
    selection = QTextCursor();
    if (DisTextDocumentManager* m = document->manager())
        selectionFormat = m->selectionFormat();
    document->setFromParams({QStringRef(&text), guildId, mode});
    if (layoutWidth != -1)
        fitHeight();
}

// Finds the character under the point, then measures that character's box and tests the point
// against it. The box is needed because a hit position alone only names a gap between characters.
QTextImageFormat DisTextViewPriv::imageAt(const QPoint& pt) const
{
    const int hit = layout()->hitTest(pt, Qt::ExactHit);
    if (hit < 0)
        return QTextImageFormat();
    // The hit position lies before or after the image, by which half was hit.
    for (int pos : {hit, hit - 1}) {
        if (pos < 0)
            continue;
        const QTextBlock block = document->findBlock(pos);
        if (!block.isValid())
            continue;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment frag = it.fragment();
            if (pos < frag.position() || pos >= frag.position() + frag.length())
                continue;
            const QTextCharFormat f = frag.charFormat();
            if (!f.isImageFormat())
                break;
            // The layout counts from the start of the block: with a block at 40 and pos 45, the
            // image spans cursorToX(5) to cursorToX(6). Measuring one character and not the
            // fragment keeps equal neighbouring images apart.
            const int rel = pos - block.position();
            const QTextLine line = block.layout()->lineForTextPosition(rel);
            if (!line.isValid())
                break;
            const QPointF origin = layout()->blockBoundingRect(block).topLeft();
            const qreal x0 = line.cursorToX(rel);
            const qreal x1 = line.cursorToX(rel + 1);
            // In right-to-left text x1 is less than x0, hence qMin and qAbs.
            const QRectF box(origin.x() + qMin(x0, x1), origin.y() + line.y(), qAbs(x1 - x0), line.height());
            if (box.contains(pt))
                return f.toImageFormat();
            break;
        }
    }
    return QTextImageFormat();
}

void DisTextViewPriv::closeTooltip()
{
    if (tooltip)
        delete tooltip.data();
}

// Joins neighbouring code blocks into one band across the full width, so that two blocks at 0 to
// 20 and 20 to 40 get one rounded rectangle of height 40 and no seam.
void DisTextViewPriv::paintCodeBands(QPainter& p)
{
    DisTextDocumentManager* m = document->manager();
    if (!m)
        return;
    const QTextBlockFormat codeFormat = m->codeBlockFormat();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(CodeBandColor);
    QRectF run;
    auto flush = [&] {
        if (!run.isEmpty())
            p.drawRoundedRect(QRectF(0, run.top(), q->width(), run.height()), CodeBandRadius, CodeBandRadius);
        run = QRectF();
    };
    for (QTextBlock b = document->begin(); b.isValid(); b = b.next()) {
        if (b.blockFormat() == codeFormat) {
            const QRectF r = layout()->blockBoundingRect(b);
            run = run.isNull() ? r : run.united(r);
        } else {
            flush();
        }
    }
    // A run that reaches the last block has no other block after it to end it.
    flush();
    p.restore();
}

void DisTextViewPriv::openAnchor(const QString& anchor)
{
    if (DisInviteLinkView::isPossiblyDiscordInviteUrl(anchor)) {
        auto* w = new DisInviteAcceptPopWindow(q->window());
        w->setOwnUserId(g_disClient ? g_disClient->hack_getDefaultUserId() : FlakeId());
        w->setInviteLinkString(anchor);
        w->show();
        w->raise();
        return;
    }
    // Links are other people's text: only web and mail links reach the browser.
    const QUrl url(anchor);
    if (MoxMiscContextMenus::isOpenableUrl(url))
        QDesktopServices::openUrl(url);
}

void DisTextViewPriv::linkPress(QMouseEvent* e)
{
    // Other buttons count as a miss. The ignored event tells mousePressEvent() to pass it to the
    // base class.
    const QString anchor = e->button() == Qt::LeftButton ? layout()->anchorAt(e->pos()) : QString();
    if (anchor.isEmpty()) {
        e->ignore();
        return;
    }
    e->accept();
    openAnchor(anchor);
}

void DisTextViewPriv::selectionPress(QMouseEvent* e)
{
    e->accept();
    // The timer was started by a double click and is still alive, so this is the third press.
    // Deleting it makes the next press a plain one, and selecting stays false so that a move does
    // not shrink the selection.
    if (tripleClickTimer) {
        tripleClickTimer->stop();
        delete tripleClickTimer.data();
        selection = QTextCursor(document);
        selection.select(QTextCursor::Document);
    } else {
        // A fuzzy hit takes the nearest position, so a press beside the text still starts a
        // selection.
        const int pos = layout()->hitTest(e->pos(), Qt::FuzzyHit);
        if (pos < 0) {
            selection = QTextCursor();
            anchor = -1;
            selecting = false;
        } else {
            selection = QTextCursor(document);
            selection.setPosition(pos);
            anchor = pos;
            selecting = true;
        }
    }
    q->update();
    emit q->textSelectionModified();
}

// A link wins over an image: over a linked image the hand cursor is set and no tool tip is opened.
void DisTextViewPriv::linkMove(QMouseEvent* e)
{
    if (!layout()->anchorAt(e->pos()).isEmpty()) {
        q->setCursor(Qt::PointingHandCursor);
        return;
    }
    const QTextImageFormat image = imageAt(e->pos());
    if (image.isValid() && !image.toolTip().isEmpty()) {
        Mox::takeAndSetTextTooltipWindow(&tooltip, q, image.toolTip(), e->globalPos());
        return;
    }
    closeTooltip();
    q->unsetCursor();
}

void DisTextViewPriv::selectionMove(QMouseEvent* e)
{
    q->setCursor(Qt::IBeamCursor);
    if (!selecting || selection.isNull())
        return;
    // Keeps a drag outside the widget going at its edge: in a 200 by 100 view the point (-5, 300)
    // becomes (0, 99).
    const QPoint pt(qBound(0, e->pos().x(), q->width() - 1), qBound(0, e->pos().y(), q->height() - 1));
    const int pos = layout()->hitTest(pt, Qt::FuzzyHit);
    if (pos < 0)
        return;
    // Both ends grow to whole words, whichever way the drag goes. In "hello big world" with the
    // anchor at 7, a drag to 12 selects 6 to 15, "big world", and a drag to 2 selects 0 to 9,
    // "hello big".
    if (wordMode) {
        QTextCursor start(document);
        start.setPosition(qMin(pos, anchor));
        start.movePosition(QTextCursor::StartOfWord);
        QTextCursor end(document);
        end.setPosition(qMax(pos, anchor));
        end.movePosition(QTextCursor::EndOfWord);
        selection.setPosition(start.position());
        selection.setPosition(end.position(), QTextCursor::KeepAnchor);
    } else {
        selection.setPosition(pos, QTextCursor::KeepAnchor);
    }
    q->update();
    emit q->textSelectionModified();
}

DisTextView::DisTextView(QWidget* parent) : QWidget(parent), d(new DisTextViewPriv(this))
{
    d->document = g_disTextDocumentManager->takeTextDocument(this);
    connect(d->document, &DisTextDocument::needsRepaintOnly, this, QOverload<>::of(&QWidget::update));
    connect(d->document, &DisTextDocument::needsReparse, this, [this] { d->rebuild(); });
    // Without tracking, moves arrive only while a button is held, and hover cursors and tool tips
    // need them at other times too.
    setMouseTracking(true);
}

DisTextView::~DisTextView()
{
    d->closeTooltip();
    // Cut the signals before the document goes back, since their handlers use this view and its
    // private data.
    d->document->disconnect(this);
    d->document->release();
}

DisTextDocument* DisTextView::document() const
{
    return d->document;
}

void DisTextView::setFromParams(const QString& text, FlakeId guildId, DisText::ContentMode::Type mode)
{
    d->text = text;
    d->guildId = guildId;
    d->mode = mode;
    d->rebuild();
}

// Nothing is rebuilt here; a reparse requested afterwards works from the empty text.
void DisTextView::clearResourcesOnly()
{
    d->document->clearResourcesOnly();
    d->text.clear();
    d->guildId = FlakeId();
    d->mode = DisText::ContentMode::Normal;
}

bool DisTextView::displayAsPending() const
{
    return d->pending;
}

void DisTextView::setDisplayAsPending(bool pending)
{
    if (d->pending == pending)
        return;
    d->pending = pending;
    update();
}

bool DisTextView::textSelectionEnabled() const
{
    return d->selectionEnabled;
}

void DisTextView::setTextSelectionEnabled(bool enabled)
{
    if (d->selectionEnabled == enabled)
        return;
    d->selectionEnabled = enabled;
    if (enabled) {
        setCursor(Qt::IBeamCursor);
        return;
    }
    // Drag state goes too, so that a button still held does not continue the selection once the
    // mode is turned on again.
    unsetCursor();
    d->anchor = -1;
    d->selecting = false;
    d->wordMode = false;
    if (!d->selection.isNull()) {
        d->selection = QTextCursor();
        update();
    }
}

QString DisTextView::selectedPlainText() const
{
    if (!d->selectionEnabled || d->selection.isNull())
        return QString();
    // Blocks come separated by U+2029 and not by a newline, as QTextCursor::selectedText() gives
    // them.
    return d->selection.selectedText();
}

void DisTextView::clearTextSelection()
{
    d->selection = QTextCursor();
}

void DisTextView::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    if (d->pending)
        p.setOpacity(PendingOpacity);
    // Bands go first so that the text is painted over them.
    if (d->document->containsCodeBlock())
        d->paintCodeBands(p);
    QAbstractTextDocumentLayout::PaintContext ctx;
    ctx.cursorPosition = -1;
    ctx.palette = palette();
    ctx.clip = event->rect();
    if (d->selectionEnabled && !d->selection.isNull() && d->selection.hasSelection()) {
        QAbstractTextDocumentLayout::Selection sel;
        sel.cursor = d->selection;
        sel.format = d->selectionFormat;
        ctx.selections.append(sel);
    }
    d->layout()->draw(&p, ctx);
}

void DisTextView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // fitHeight() changes the height and so causes another resize event; the unchanged width ends
    // it here.
    if (width() == d->layoutWidth)
        return;
    d->layoutWidth = width();
    d->document->setTextWidth(width());
    d->fitHeight();
}

void DisTextView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Catches a document whose text width no longer matches the view by the time it is shown. One
    // with no width set reports -1 and is laid out here.
    if (qAbs(d->document->textWidth() - width()) < 1.0)
        return;
    d->document->setTextWidth(width());
    const int h = int(d->document->size().height());
    if (h != height())
        setFixedHeight(h);
}

void DisTextView::mousePressEvent(QMouseEvent* event)
{
    if (d->selectionEnabled) {
        if (event->button() == Qt::LeftButton)
            d->selectionPress(event);
        else
            QWidget::mousePressEvent(event);
        return;
    }
    d->linkPress(event);
    if (!event->isAccepted())
        QWidget::mousePressEvent(event);
}

void DisTextView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!d->selectionEnabled) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    // The press before the double click has already placed the cursor, and the word is taken
    // there. If that press hit nothing, there is nothing to extend.
    if (!d->selection.isNull()) {
        d->selection.select(QTextCursor::WordUnderCursor);
        // Holding the second click and dragging now extends the selection word by word, until the
        // release.
        d->selecting = true;
        d->wordMode = true;
        if (!d->tripleClickTimer) {
            auto* timer = new QTimer(this);
            timer->setSingleShot(true);
            connect(timer, &QTimer::timeout, timer, &QObject::deleteLater);
            d->tripleClickTimer = timer;
        }
        d->tripleClickTimer->start(QApplication::doubleClickInterval());
    }
    update();
    emit textSelectionModified();
}

void DisTextView::mouseMoveEvent(QMouseEvent* event)
{
    if (d->selectionEnabled)
        d->selectionMove(event);
    else
        d->linkMove(event);
}

void DisTextView::mouseReleaseEvent(QMouseEvent* event)
{
    d->selecting = false;
    d->wordMode = false;
    QWidget::mouseReleaseEvent(event);
}

void DisTextView::leaveEvent(QEvent* event)
{
    d->closeTooltip();
    QWidget::leaveEvent(event);
}

void DisTextView::contextMenuEvent(QContextMenuEvent* event)
{
    const QString anchor = d->layout()->anchorAt(event->pos());
    // Also covers https. The link is tried first, then an emoji image, and the base class gets the
    // rest.
    if (anchor.startsWith(QLatin1String("http"))) {
        auto* menu = new QMenu(this);
        // popup() returns at once, so the menu has to delete itself when it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        MoxMiscContextMenus::addUrlContextMenuActions(menu, QUrl(anchor), false);
        if (DisInviteLinkView::isPossiblyDiscordInviteUrl(anchor)) {
            menu->addSeparator();
            auto* view = new DisInviteLinkView(menu);
            view->setOwnUserId(g_disClient ? g_disClient->hack_getDefaultUserId() : FlakeId());
            view->setInviteLinkString(anchor);
            auto* action = new QWidgetAction(menu);
            action->setDefaultWidget(view);
            menu->addAction(action);
        }
        menu->popup(event->globalPos());
        event->accept();
        return;
    }
    const QTextImageFormat image = d->imageAt(event->pos());
    if (image.isValid() && image.name().startsWith(DisEmojiPrefix)) {
        const FlakeId id = FlakeId::fromString(image.name().mid(DisEmojiPrefix.size()));
        if (!id.isNull()) {
            DisContextMenus::popupEmojiContextMenu(this, id, image.toolTip(), event->globalPos());
            event->accept();
            return;
        }
    }
    QWidget::contextMenuEvent(event);
}

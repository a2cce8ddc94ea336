#include "slack/ui/SkTopicLabel.h"

#include "slack/ui/SkMenu.h"
#include "slack/ui/SkText.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>

namespace Sk {

namespace {
// Long topics are cut at this width rather than widening the tool bar.
constexpr int MaxTextWidth = 400;
} // namespace

struct TopicLabel::Priv {
    struct Text : RichText {
        TopicLabel* owner = nullptr;
    };
    static const RichText::Callbacks cbs;
    SkWorld world = 0;
    QString text;
    Text rich;
    RichTextPalette palette;

    void restyle(TopicLabel* w)
    {
        rich.setStyle(RichTextStyle::create(w->font(), w->font()));
        palette = RichTextPalette::createFromQPalette(w->palette());
    }
    void relayout(TopicLabel* w)
    {
        rich.setParams(RichTextParams{world, text, 0});
        rich.runLayout();
        w->updateGeometry();
        w->update();
    }
    QPoint origin(const TopicLabel* w) const
    {
        const QRect r = w->contentsRect();
        return QPoint(r.left(), r.top() + qMax(0, (r.height() - rich.size().height()) / 2));
    }
};

const RichText::Callbacks TopicLabel::Priv::cbs = {
    [](RichText* t) {
        TopicLabel* w = static_cast<Text*>(t)->owner;
        w->d->rich.runLayout();
        w->updateGeometry();
        w->update();
    },
    [](RichText* t, const QRect& r) {
        TopicLabel* w = static_cast<Text*>(t)->owner;
        w->update(r.translated(w->d->origin(w)));
    },
};

TopicLabel::TopicLabel(QWidget* parent) : QWidget(parent), d(new Priv)
{
    d->rich.owner = this;
    d->rich.setMaxWidth(MaxTextWidth);
    d->restyle(this);
    d->rich.setCallbacks(&Priv::cbs);
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

TopicLabel::~TopicLabel()
{
    d->rich.setCallbacks(nullptr);
}

SkWorld TopicLabel::world() const
{
    return d->world;
}

void TopicLabel::setWorld(SkWorld world)
{
    if (world == d->world)
        return;
    d->world = world;
    d->relayout(this);
}

QString TopicLabel::text() const
{
    return d->text;
}

void TopicLabel::setText(const QString& slackText)
{
    if (slackText == d->text)
        return;
    d->text = slackText;
    d->relayout(this);
}

QSize TopicLabel::sizeHint() const
{
    const QMargins m = contentsMargins();
    const int h = qMax(d->rich.size().height(), fontMetrics().height());
    return QSize(d->rich.size().width() + m.left() + m.right(), h + m.top() + m.bottom());
}

void TopicLabel::paintEvent(QPaintEvent* e)
{
    QPainter p(this);
    p.setClipRect(contentsRect());
    d->rich.draw(&p, d->origin(this), d->palette, e->rect());
}

void TopicLabel::mousePressEvent(QMouseEvent* e)
{
    const RichTextHit hit = d->rich.hitTest(e->pos() - d->origin(this));
    if (hit.kind == 1 && mousePressInWidgetOnUrl(d->world, this, hit.url, e->globalPos(), e->button()))
        return;
    QWidget::mousePressEvent(e);
}

void TopicLabel::mouseMoveEvent(QMouseEvent* e)
{
    const bool onLink = d->rich.hitTest(e->pos() - d->origin(this)).kind == 1;
    if (onLink)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    QWidget::mouseMoveEvent(e);
}

void TopicLabel::changeEvent(QEvent* e)
{
    QWidget::changeEvent(e);
    if (e->type() == QEvent::FontChange || e->type() == QEvent::PaletteChange || e->type() == QEvent::StyleChange) {
        d->restyle(this);
        d->relayout(this);
    }
}

} // namespace Sk

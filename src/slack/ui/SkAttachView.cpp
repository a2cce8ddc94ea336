/*
 * Lays out, paints and hit-tests one message attachment, with its author, texts, buttons, picture
 * and footers stacked in a column, and the buttons themselves. Setters record input and mark the
 * view dirty; runLayout() then builds or drops the part records, measures them and gives each a
 * position relative to the view. Painting, hit tests and part queries read those positions, so a
 * layout has to come first. Child texts and buttons report back through static callback tables,
 * which turn their changes into a dirty layout or a repaint in the view's own coordinates.
 */
#include "slack/ui/SkAttachView.h"

#include "slack/session/SkNet.h"
#include "slack/ui/SkPaintUtil.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtGui/QFontMetrics>
#include <QtGui/QPainter>

namespace Sk {

namespace {

constexpr int DropDownShape = 217;
constexpr int OverflowShape = 202;
constexpr int FrameLeft = 8;
constexpr int FrameRight = 5;
constexpr int TopMargin = 5;
constexpr int ButtonWidthFloor = 10;
constexpr int WebAuthorMinWidth = 120;
constexpr int ThumbCapFramed = 110;
constexpr int ThumbCapPlain = 140;
constexpr int ProxyMaxWidth = 400;

// A palette whose text pens are all `c`.
QPalette withTextColor(QPalette p, const QColor& c)
{
    // Set for all colour groups, so the result does not depend on which group is read later.
    p.setBrush(QPalette::All, QPalette::Text, c);
    return p;
}

} // namespace

// ---- Button ------------------------------------------------------------------------------

AttachAxnViewStyle AttachAxnViewStyle::create(Qt::LayoutDirection dir, const QFont& font, const QFont& codeFont,
    const QPalette& palette)
{
    AttachAxnViewStyle s;
    s.d = Util::RefCounted<AttachAxnViewStyleData>::make();
    AttachAxnViewStyleData& d = *s.d;
    d.font = font;
    d.palette = palette;
    d.primaryPen = QPen(QColor(20, 255, 40, 160));
    d.dangerPen = QPen(QColor(255, 0, 0, 160));
    d.defaultPen = QPen(palette.color(QPalette::Active, QPalette::AlternateBase).darker(120));
    d.richText = RichTextStyle::create(font, codeFont);
    d.normalPalette = RichTextPalette::createFromQPalette(palette);
    // Differs from the normal palette only in its text colour; paint() picks one of the two, so
    // highlighting a button needs no new palette.
    d.selectedPalette = RichTextPalette::createFromQPalette(
        withTextColor(palette, palette.color(QPalette::Active, QPalette::HighlightedText)));
    d.lineHeight = QFontMetrics(font).height();
    // With a line height of 18 the insets are 9 at the sides and 6 above and below, which makes a
    // one-line button 30 high.
    d.hInset = d.lineHeight / 2;
    d.vInset = d.lineHeight / 3;
    d.direction = dir;
    return s;
}

// The text is a member whose type also stores its button, so the static functions can get from the
// text back to the button.
const RichText::Callbacks AttachAxnView::textCbs = {
    [](RichText* t) {
        AttachAxnView* v = static_cast<Text*>(t)->owner;
        v->m_marks.invalidateLayout(v);
    },
    [](RichText* t, const QRect& r) {
        AttachAxnView* v = static_cast<Text*>(t)->owner;
        // The text's rectangles start at its own origin, which lies inside the button by the two
        // insets. Without a style there are no insets to add.
        if (v->m_style)
            v->m_marks.forwardChildPaint(v, r, QPoint(v->m_style.data()->hInset, v->m_style.data()->vInset));
    },
};

AttachAxnView::AttachAxnView()
{
    // Set before the callbacks, which read the owner as soon as the text reports anything.
    m_text.owner = this;
    m_text.setCallbacks(&textCbs);
}

AttachAxnView::~AttachAxnView() = default;

void AttachAxnView::setStyle(const AttachAxnViewStyle& style)
{
    if (style == m_style)
        return;
    m_style = style;
    // Removing the style clears it from the text too, so the two do not disagree.
    m_text.setStyle(style ? style.data()->richText : RichTextStyle());
    m_marks.markDirty();
}

void AttachAxnView::setWorld(SkWorld world)
{
    if (world == m_world)
        return;
    m_world = world;
    // The text is not parsed here. The flag makes the next layout hand over world and label
    // together, once, even if both have changed.
    m_labelStale = true;
    m_marks.markDirty();
}

void AttachAxnView::setContentText(const QString& markup)
{
    if (markup == m_label)
        return;
    m_label = markup;
    m_labelStale = true;
    m_marks.markDirty();
}

void AttachAxnView::setIconType(IconType type)
{
    if (type == m_iconType)
        return;
    // The label text is unaffected, so only the measurements are redone and nothing is parsed
    // again.
    m_iconType = type;
    m_marks.markDirty();
}

void AttachAxnView::setMaxWidth(int width)
{
    if (width == m_maxWidth)
        return;
    m_maxWidth = width;
    m_marks.markDirty();
}

void AttachAxnView::runLayout()
{
    if (!m_marks.isDirty())
        return;
    m_marks.clean();
    if (!m_style) {
        m_size = QSize(0, 0);
        return;
    }
    const AttachAxnViewStyleData& s = *m_style.data();
    const int h = s.lineHeight;
    // For a line height of 18 this is 0 without an icon, 18 for an icon alone and 24 for an icon
    // beside a label, the extra 6 being the gap.
    const int iconSpace = m_iconType == NoIcon ? 0 : m_label.isEmpty() ? h : h + h / 3;
    int labelWidth = m_maxWidth - 2 * s.hInset - iconSpace;
    // Keeps the text's width positive in a narrow column: a limit of 24 with side insets of 9
    // leaves 6, which is raised to 10. The button as a whole is still cut to the limit below.
    if (labelWidth <= 9)
        labelWidth = ButtonWidthFloor;
    if (m_labelStale) {
        m_text.setParams(RichTextParams{m_world, m_label, 0});
        m_labelStale = false;
    }
    if (m_text.maxWidth() != labelWidth)
        m_text.setMaxWidth(labelWidth);
    if (m_text.isLayoutDirty())
        m_text.runLayout();
    // A text without a valid size may report negative numbers; they count as zero.
    const QSize t = m_text.size().expandedTo(QSize(0, 0));
    // A label 40 wide with an icon gives 24 + 18 + 40 = 82 at a line height of 18, unless the
    // maximum width is smaller.
    const int w = qMax(0, qMin(iconSpace + 2 * s.hInset + t.width(), m_maxWidth));
    m_size = QSize(w, qMax(h, t.height()) + 2 * s.vInset);
}

QRect AttachAxnView::iconRect() const
{
    if (!m_style || m_iconType == NoIcon)
        return QRect();
    const AttachAxnViewStyleData& s = *m_style.data();
    const int h = s.lineHeight;
    const int tw = qMax(0, m_text.size().width());
    // The icon follows the label. With a line height of 18 and a label 40 wide, x is 9 + 40 + 6 =
    // 55; the icon's 18 and the right inset of 9 then end at 82, the width runLayout() computes.
    // The two formulas have to stay in step.
    const int x = s.hInset + (m_label.isEmpty() ? 0 : tw + h / 3);
    return QRect(x, s.vInset, h, h);
}

void AttachAxnView::paint(QPainter* p, const QPoint& topLeft, const QRect& clipIn) const
{
    const QRect own(topLeft, m_size);
    // A clip of zero width and height stands for the whole button.
    const QRect clip = clipIn.width() == 0 && clipIn.height() == 0 ? own : clipIn;
    if (!m_style || !own.intersects(clip))
        return;
    const AttachAxnViewStyleData& s = *m_style.data();
    // The full highlight colours need both hover and press; either one alone only lightens the
    // fill.
    const bool selected = m_highlighted && m_pressed;
    QColor fill = s.palette.color(QPalette::Active, QPalette::Button);
    if (selected)
        fill = s.palette.color(QPalette::Active, QPalette::Highlight);
    else if (m_highlighted || m_pressed)
        fill = fill.lighter(120);
    p->save();
    p->setRenderHint(QPainter::Antialiasing, true);
    p->setBrush(fill);
    if (m_borderType == DefaultBorder)
        p->setPen(s.defaultPen);
    else if (m_borderType == PrimaryBorder)
        p->setPen(s.primaryPen);
    else if (m_borderType == DangerBorder)
        p->setPen(s.dangerPen);
    // The half-pixel inset puts the centre of the one-pixel outline on pixel centres, so
    // antialiasing does not smear it over two rows.
    p->drawRoundedRect(QRectF(own).adjusted(0.5, 0.5, -0.5, -0.5), 2.0, 2.0);
    p->setPen(Qt::NoPen);
    m_text.draw(p, topLeft + QPoint(s.hInset, s.vInset), selected ? s.selectedPalette : s.normalPalette, clip);
    if (m_iconType == DropDown || m_iconType == Overflow) {
        // Four slots kept in the shared style: 0 and 1 for the drop-down icon, normal and
        // selected, 2 and 3 for the overflow icon. A slot is filled when it is first painted, and
        // an image that came back empty is asked for again on the next paint.
        SharedImage& icon = s.icons[(m_iconType == DropDown ? 0 : 2) + (selected ? 1 : 0)];
        if (!icon)
            icon = MoxGuiIcons::imageOfShapeModeLength(Orvo::Type(
                                                           m_iconType == DropDown ? DropDownShape : OverflowShape),
                selected ? QIcon::Selected : QIcon::Normal, s.lineHeight);
        if (icon)
            p->drawPixmap(QRect(topLeft + iconRect().topLeft(), icon.layoutSize()), icon.pixmap());
    }
    p->restore();
}

// ---- Attachment records ------------------------------------------------------------------

namespace SkAttachViewImpl {

// The static callbacks cast the RichText they receive to this type, so it may only be used with
// records created as this type.
struct PosRichText : RichText {
    explicit PosRichText(AttachView* owner) : owner(owner) {}
    AttachView* owner;
    QPoint pos;
    QString markup; // what the text was given, so an unchanged one is not parsed again
    SkWorld world = 0;
    bool hasParams = false;

    void give(SkWorld w, const QString& m)
    {
        // The flag matters for the first call: an empty markup in world 0 equals the initial
        // values and would otherwise never be given to the text.
        if (hasParams && w == world && m == markup)
            return;
        world = w;
        markup = m;
        hasParams = true;
        setParams(RichTextParams{w, m, 0});
    }
    QRect rect() const { return QRect(pos, size()); }
};

// A line of icon and dim text: the footer, or the service that sent it.
struct PosFooter : PosRichText {
    using PosRichText::PosRichText;
    MoxWebImageListener icon;
    // Icon, gap and text together, whereas the inherited size() covers the text alone. Negative
    // until the first layout.
    QSize lineSize{-1, -1};

    // Judged by the space reserved for the icon, not by whether its picture has arrived, so the
    // text does not shift when it does.
    bool hasIcon() const { return icon.maximumSize().width() > 0 && icon.maximumSize().height() > 0; }
    QRect lineRect() const { return QRect(pos, lineSize); }
};

struct PosWebAuthor {
    QString name;
    QString subName;
    MoxWebImageListener icon;
    QRect rect;
};

struct PosAction {
    QPoint pos;
    AttachAxn axn;
    // Callbacks receive only the button, so it carries the way back to its record, for the
    // position, and to the view.
    struct Button : AttachAxnView {
        PosAction* rec = nullptr;
        AttachView* owner = nullptr;
    } button;

    QRect rect() const { return QRect(pos, button.size()); }

    void setAction(const AttachAxn& a)
    {
        axn = a;
        if (a.type() == AttachAxn::Button) {
            button.setIconType(AttachAxnView::NoIcon);
            button.setContentText(a.text());
        } else {
            // Every type other than a plain button is shown as a drop-down, labelled with the
            // selected option or, when that has no text, with the action's own text.
            button.setIconType(AttachAxnView::DropDown);
            const QString chosen = a.selectedOption().text;
            button.setContentText(chosen.isEmpty() ? a.text() : chosen);
        }
        button.setBorderType(a.style() == AttachAxn::StyleDanger ? AttachAxnView::DangerBorder
                : a.style() == AttachAxn::StylePrimary           ? AttachAxnView::PrimaryBorder
                                                                 : AttachAxnView::DefaultBorder);
    }
};

struct PosThumb {
    QPoint pos;
    MoxWebImageListener image;

    // A negative maximum size is treated as zero, giving an empty rectangle that no point can hit.
    QRect rect() const { return QRect(pos, image.maximumSize().expandedTo(QSize(0, 0))); }
};

struct PosUserLine : EasyUserLine {
    AttachView* owner = nullptr;
    QRect rect;
};

} // namespace SkAttachViewImpl

using namespace SkAttachViewImpl;

AttachViewStyle AttachViewStyle::create(const QFont& font, const QFont& codeFont, const QPalette& palette)
{
    AttachViewStyle s;
    s.d = Util::RefCounted<AttachViewStyleData>::make();
    AttachViewStyleData& d = *s.d;
    d.font = font;
    d.boldFont = font;
    d.boldFont.setWeight(75);
    d.codeFont = codeFont;
    d.richText = RichTextStyle::create(font, codeFont);
    d.boldRichText = RichTextStyle::create(d.boldFont, codeFont);
    d.normalPalette = RichTextPalette::createFromQPalette(palette);
    // Uses the disabled text colour; the footer and service lines are drawn with it.
    d.dimPalette = RichTextPalette::createFromQPalette(
        withTextColor(palette, palette.color(QPalette::Disabled, QPalette::Text)));
    d.lineHeight = QFontMetrics(font).height();
    d.palette = palette;
    return s;
}

const AttachAxnViewStyle& AttachViewStyle::buttonStyle() const
{
    // Built at first use from the stored fonts and palette, so attachments without buttons do not
    // pay for it.
    if (!d->buttons)
        d->buttons = AttachAxnViewStyle::create(Qt::LeftToRight, d->font, d->codeFont, d->palette);
    return d->buttons;
}

const UserLineStyle& AttachViewStyle::userLineStyle() const
{
    if (!d->userLine)
        d->userLine = UserLineStyle::create(Qt::LeftToRight, d->font, d->palette);
    return d->userLine;
}

// Body, fields, footer and service texts.
const RichText::Callbacks AttachView::textCbs = {
    [](RichText* t) {
        AttachView* v = static_cast<PosRichText*>(t)->owner;
        v->m_marks.invalidateLayout(v);
    },
    [](RichText* t, const QRect& r) {
        auto* rec = static_cast<PosRichText*>(t);
        AttachView* v = rec->owner;
        QPoint at = rec->pos;
        // The text of these two lines begins after the icon, so a changed area inside the text has
        // to be moved right by that much as well.
        if (rec == v->m_footer.get() || rec == v->m_service.get())
            at.rx() += v->footerTextDx(*static_cast<PosFooter*>(rec));
        v->m_marks.forwardChildPaint(v, r, at);
    },
};

const AttachAxnView::Callbacks AttachView::axnCbs = {
    [](AttachAxnView* b) {
        AttachView* v = static_cast<PosAction::Button*>(b)->owner;
        v->m_marks.invalidateLayout(v);
    },
    [](AttachAxnView* b, const QRect& r) {
        auto* button = static_cast<PosAction::Button*>(b);
        // Button coordinates become view coordinates by adding the record's position from the last
        // layout.
        const QRect moved = r.translated(button->rec->pos);
        if (!moved.isEmpty())
            button->owner->m_marks.invalidatePaint(button->owner, moved);
    },
};

const EasyUserLine::Callbacks AttachView::userLineCbs = {
    [](EasyUserLine* l) {
        AttachView* v = static_cast<PosUserLine*>(l)->owner;
        v->m_marks.invalidateLayout(v);
    },
    [](EasyUserLine* l, const QRect& r) {
        auto* rec = static_cast<PosUserLine*>(l);
        rec->owner->m_marks.forwardChildPaint(rec->owner, r, rec->rect.topLeft());
    },
};

AttachView::AttachView() = default;
AttachView::~AttachView() = default;

void AttachView::setStyle(const AttachViewStyle& style)
{
    m_style = style;
    const RichTextStyle text = style ? style.data()->richText : RichTextStyle();
    // Existing records are restyled here because the layout gives a style only to records it
    // creates.
    for (RichText* t : {static_cast<RichText*>(m_body.get()), static_cast<RichText*>(m_fields.get()),
             static_cast<RichText*>(m_footer.get()), static_cast<RichText*>(m_service.get())}) {
        if (t)
            t->setStyle(text);
    }
    if (m_title)
        m_title->setStyle(style ? style.data()->boldRichText : RichTextStyle());
    if (m_userLine)
        m_userLine->setStyle(style ? style.userLineStyle() : UserLineStyle());
    if (!m_axns.empty()) {
        const AttachAxnViewStyle buttons = style ? style.buttonStyle() : AttachAxnViewStyle();
        for (const std::unique_ptr<PosAction>& a : m_axns)
            a->button.setStyle(buttons);
    }
    m_marks.markDirty();
}

void AttachView::setWorld(SkWorld world)
{
    if (world == m_world)
        return;
    m_world = world;
    m_contentsStale = true;
    // The user line receives its world and author only when it is created, so it is dropped and
    // the next layout makes a new one.
    m_userLine.reset();
    m_marks.markDirty();
}

void AttachView::setAttach(const AttachInfo& attach)
{
    if (attach == m_attach)
        return;
    m_attach = attach;
    // Makes the next layout rebuild the buttons. The text records stay and compare their markup
    // instead, so unchanged texts are not parsed again.
    m_contentsStale = true;
    m_userLine.reset();
    m_marks.markDirty();
}

void AttachView::setMaxWidth(int width)
{
    if (width == m_maxWidth)
        return;
    // The contents are not marked stale, so the buttons survive a resize together with their hover
    // and press state.
    m_maxWidth = width;
    m_marks.markDirty();
}

int AttachView::footerTextDx(const PosFooter& f) const
{
    // Icon height plus a third of it as the gap, so 24 for an icon 18 high. This has to equal the
    // icon space that assignFooterContents() takes from the text width.
    return f.hasIcon() ? f.icon.maximumSize().height() + f.icon.maximumSize().height() / 3 : 0;
}

void AttachView::repaintRect(const QRect& r)
{
    m_marks.invalidatePaint(this, r);
}

void AttachView::setTextRecord(std::unique_ptr<PosRichText>& rec, const QString& markup, SkWorld world, int W,
    bool bold)
{
    // A part without text has no record at all; stacking, painting and hit tests rely on a null
    // pointer meaning that the part is absent.
    if (markup.isEmpty()) {
        rec.reset();
        return;
    }
    if (!rec) {
        rec = std::make_unique<PosRichText>(this);
        const AttachViewStyleData& s = *m_style.data();
        rec->setStyle(bold ? s.boldRichText : s.richText);
        if (!bold)
            rec->setCallbacks(&textCbs);
    }
    rec->give(world, markup);
    // Width and layout are touched only when needed, so laying out again with nothing changed
    // costs little.
    if (rec->maxWidth() != W)
        rec->setMaxWidth(W);
    if (rec->isLayoutDirty())
        rec->runLayout();
}

// The line keeps up with its text: one made earlier shows the current text
// after the next layout, not the one it was made with.
void AttachView::assignFooterContents(std::unique_ptr<PosFooter>& rec, int W, const QString& text,
    const QString& iconUrl)
{
    // Either a text or an icon is enough for the line to exist.
    if (text.isEmpty() && iconUrl.isEmpty()) {
        rec.reset();
        return;
    }
    const int h = m_style.data()->lineHeight;
    if (!rec) {
        rec = std::make_unique<PosFooter>(this);
        rec->setStyle(m_style.data()->richText);
        rec->setCallbacks(&textCbs);
        PosFooter* f = rec.get();
        // The icon is also the context object, so the connection ends with the record and the
        // captured pointer cannot outlive it.
        QObject::connect(&f->icon, &MoxWebImageListener::imageUpdated, &f->icon,
            [this, f] { repaintRect(f->lineRect()); });
    }
    rec->give(m_world, text);
    if (iconUrl.isEmpty())
        rec->icon.clear();
    else
        rec->icon.setParams(QUrl(makeSlackImageProxyUrl(iconUrl, QSize(-1, -1))), QSize(h, h));
    // With a line height of 18 and W at 287, the icon and its gap take 24 and the text may use
    // 263.
    const int iconSpace = iconUrl.isEmpty() ? 0 : h + h / 3;
    if (rec->maxWidth() != W - iconSpace)
        rec->setMaxWidth(W - iconSpace);
    if (rec->isLayoutDirty())
        rec->runLayout();
    const QSize t = rec->size();
    rec->lineSize = QSize(t.width() + iconSpace, t.height());
}

void AttachView::runLayout()
{
    m_marks.clean();
    if (!m_style) {
        m_size = QSize(0, 0);
        return;
    }
    const AttachInfo& a = m_attach;
    // Title, pretext, fields, author or picture do not bring a frame by themselves; an attachment
    // with nothing else is laid out plain at the full width.
    m_frame = !a.text().isEmpty() || a.isShare() || !a.serviceName().isEmpty() || !a.serviceIcon().isEmpty()
        || !a.footer().isEmpty() || !a.footerIcon().isEmpty() || !a.actions().isEmpty() || a.color().isValid();
    const int left = m_frame ? FrameLeft : 0;
    // A maximum of 300 leaves 287 inside the frame, after 8 on the left and 5 on the right. Narrow
    // limits stop at zero.
    const int W = m_frame ? qMax(0, m_maxWidth - FrameLeft - FrameRight) : m_maxWidth;

    // The order matters: the footers look at the web author chosen here, and stacking needs the
    // measured size of every part.
    assignAuthor();
    assignTexts(W);
    assignPicture(W);
    assignFooters(W);
    assignActions(W);
    stackParts(left, W);
}

// Author: a user of the workspace, else a name from the web.
void AttachView::assignAuthor()
{
    const AttachInfo& a = m_attach;
    const int h = m_style.data()->lineHeight;
    if (!a.authorId().isNull()) {
        // Parameters are set only on creation. That is enough because setWorld() and setAttach()
        // drop the line whenever they could change.
        if (!m_userLine) {
            m_userLine = std::make_unique<PosUserLine>();
            m_userLine->owner = this;
            m_userLine->setCallbacks(&userLineCbs);
            m_userLine->setStyle(m_style.userLineStyle());
            m_userLine->setParams(m_world, a.authorId(), 31);
        }
        if (m_userLine->isLayoutDirty())
            m_userLine->runLayout();
    } else {
        m_userLine.reset();
    }
    // A workspace user takes precedence: with a user line present the name from the web is not
    // shown.
    const QString authorName = m_userLine ? QString() : a.authorName();
    if (authorName.isEmpty()) {
        m_webAuthor.reset();
    } else {
        if (!m_webAuthor) {
            m_webAuthor = std::make_unique<PosWebAuthor>();
            PosWebAuthor* w = m_webAuthor.get();
            QObject::connect(&w->icon, &MoxWebImageListener::imageUpdated, &w->icon,
                [this, w] { repaintRect(w->rect); });
        }
        QString icon = a.authorIcon();
        // The service's icon is borrowed only when the service has no name, that is, when no named
        // service line would need it.
        if (icon.isEmpty() && a.serviceName().isEmpty())
            icon = a.serviceIcon();
        if (icon.isEmpty())
            m_webAuthor->icon.clear();
        else
            m_webAuthor->icon.setParams(QUrl(makeSlackImageProxyUrl(icon, QSize(-1, -1))), QSize(h, h));
        m_webAuthor->name = authorName;
        m_webAuthor->subName = a.authorSubName();
    }
}

// Title, body (the pretext above the text) and fields.
void AttachView::assignTexts(int W)
{
    const AttachInfo& a = m_attach;
    setTextRecord(m_title, a.title(), 0, W, true);
    const QString pre = a.pretext(), text = a.text();
    // When both exist they become one text with an empty line between them, so a single record
    // covers them.
    setTextRecord(m_body,
        pre.isEmpty()        ? text
            : text.isEmpty() ? pre
                             : pre + QStringLiteral("\n\n") + text,
        m_world, W, false);
    QString fields;
    for (const AttachField& f : a.fields()) {
        if (!fields.isEmpty())
            fields += QLatin1Char('\n');
        fields += f.title;
        // Titles and values each take a line: A with 1 and B with 2 give "A", "1", "B", "2" on
        // four lines. The check avoids a leading line break when the first field has no title; a
        // later field without one leaves a blank line.
        if (!fields.isEmpty())
            fields += QLatin1Char('\n');
        fields += f.value;
    }
    setTextRecord(m_fields, fields, m_world, W, false);
}

// Picture: the thumbnail, else the image, asked of the proxy at the size shown.
void AttachView::assignPicture(int W)
{
    const AttachInfo& a = m_attach;
    QString url = a.thumbUrl();
    QSize cand = a.thumbSize();
    // A URL without a usable size counts as no picture, since the space is reserved before the
    // image loads. The thumbnail is tried first, then the image.
    if (url.isEmpty() || cand.width() < 1 || cand.height() < 1) {
        url = a.imageUrl();
        cand = a.imageSize();
        if (url.isEmpty() || cand.width() < 1 || cand.height() < 1)
            url.clear();
    }
    if (url.isEmpty()) {
        m_thumb.reset();
        return;
    }
    if (!m_thumb) {
        m_thumb = std::make_unique<PosThumb>();
        PosThumb* t = m_thumb.get();
        // Tied to the image object, so the connection goes away with the record it captures.
        QObject::connect(&t->image, &MoxWebImageListener::imageUpdated, &t->image,
            [this, t] { repaintRect(t->rect()); });
    }
    const int cap = m_frame ? ThumbCapFramed : ThumbCapPlain;
    // Scaled down to the column width and the height cap, never up. A picture of 1000x100 in a
    // column 287 wide is shown at 287x28.
    const QSize shown = cand.scaled(qMin(cand.width(), W), qMin(cand.height(), cap), Qt::KeepAspectRatio);
    // Limited to a width of 400 instead of the column's, so the same 1000x100 picture is requested
    // at 400x40 and the URL stays the same while the view is resized.
    const QSize asked = cand.scaled(qMin(cand.width(), ProxyMaxWidth), qMin(cand.height(), cap), Qt::KeepAspectRatio);
    m_thumb->image.setParams(QUrl(makeSlackImageProxyUrl(url, asked)), shown.expandedTo(QSize(0, 0)));
}

// The footer, then the service's line: none when its icon already stands for
// the web author, or when a footer is there for a tweet.
void AttachView::assignFooters(int W)
{
    const AttachInfo& a = m_attach;
    assignFooterContents(m_footer, W, a.footer(), a.footerIcon());
    // Mirrors the icon choice in assignAuthor(). The two conditions have to change together, or
    // the icon would appear twice or not at all.
    const bool iconServesAuthor = !a.serviceIcon().isEmpty() && a.serviceName().isEmpty() && m_webAuthor
        && a.authorIcon().isEmpty();
    // The footer tested here is the one assigned just above for the current contents.
    if (iconServesAuthor || (m_footer && a.serviceName() == QLatin1String("twitter")))
        m_service.reset();
    else
        assignFooterContents(m_service, W, a.serviceName(), a.serviceIcon());
}

// The buttons are made anew only for new contents; their width follows every layout.
void AttachView::assignActions(int W)
{
    if (m_contentsStale) {
        m_axns.clear();
        const QVector<AttachAxn> axns = m_attach.actions();
        for (const AttachAxn& axn : axns) {
            // Each record lives on the heap, so its address, which the button keeps, stays valid
            // while the vector grows.
            auto rec = std::make_unique<PosAction>();
            // Both links are set before the callbacks are installed, since those follow them
            // without a null check.
            rec->button.rec = rec.get();
            rec->button.owner = this;
            rec->button.setCallbacks(&axnCbs);
            rec->button.setStyle(m_style.buttonStyle());
            rec->button.setWorld(m_world);
            rec->setAction(axn);
            m_axns.push_back(std::move(rec));
        }
        // Cleared only once the buttons exist. A layout without a style returns earlier and leaves
        // the flag for the first styled one.
        m_contentsStale = false;
    }
    for (const std::unique_ptr<PosAction>& rec : m_axns) {
        rec->button.setMaxWidth(W);
        if (rec->button.isLayoutDirty())
            rec->button.runLayout();
    }
}

// Stack them.
void AttachView::stackParts(int left, int W)
{
    const int h = m_style.data()->lineHeight;
    const int gap = h / 2;
    int y = TopMargin, width = 0;
    bool above = false;
    // Adds the gap between parts but not before the first. With a line height of 18 the gap is 9:
    // a framed title 18 high covers 5 to 23, a body 36 high starts at 32 and ends at 68, and the
    // frame's bottom margin makes the view 73 high.
    const auto next = [&] {
        if (above)
            y += gap;
        above = true;
    };
    if (m_userLine) {
        m_userLine->rect = QRect(QPoint(left, TopMargin), m_userLine->size());
        y = TopMargin + m_userLine->size().height();
        width = m_userLine->size().width();
        above = true;
    } else if (m_webAuthor) {
        // The author row may be painted across the whole column, but it is not measured and
        // contributes a fixed 120 to the view's width.
        m_webAuthor->rect = QRect(left, TopMargin, W, h);
        y = TopMargin + h;
        width = WebAuthorMinWidth;
        above = true;
    }
    for (PosRichText* t : {m_title.get(), m_body.get(), m_fields.get()}) {
        if (!t)
            continue;
        next();
        t->pos = QPoint(left, y);
        y += t->size().height();
        width = qMax(width, t->size().width());
    }
    if (!m_axns.empty()) {
        next();
        y = stackActionRows(left, W, y, &width);
    }
    if (m_thumb) {
        next();
        m_thumb->pos = QPoint(left, y);
        const QSize shown = m_thumb->image.maximumSize();
        // A picture without a size still gets a position but adds neither height nor width.
        if (shown.width() >= 1 && shown.height() >= 1) {
            y += shown.height();
            width = qMax(width, shown.width());
        }
    }
    for (PosFooter* f : {m_footer.get(), m_service.get()}) {
        if (!f)
            continue;
        next();
        f->pos = QPoint(left, y);
        y += f->lineSize.height();
        width = qMax(width, f->lineSize.width());
    }
    if (m_frame) {
        // Until here the width covered the contents alone. Adding the two side margins turns 287
        // back into the full 300.
        y += 5;
        width += FrameLeft + FrameRight;
    }
    m_size = QSize(qMin(width, m_maxWidth), y);
}

// The buttons in rows from `top`, a button that does not fit starting the
// next; returns the bottom of the last row and widens `width` to them.
int AttachView::stackActionRows(int left, int W, int top, int* width)
{
    // The usual button height: it is the minimum height of a row, and the spacing between rows and
    // buttons derives from it.
    const int R = m_style.buttonStyle().rowHeight();
    int rowTop = top, x = left, rowH = R;
    for (const std::unique_ptr<PosAction>& rec : m_axns) {
        const QSize b = rec->button.size();
        // The first button of a row is never wrapped, so one wider than the column gets a row of
        // its own instead of leaving an empty row above it. With W 287, left 8 and R 30, widths of
        // 100, 120 and 90 go to x 8 and 118, and the third, which would end at 338, starts the
        // next row 36 lower.
        if (x != left && x + b.width() > W) {
            rowTop += rowH + R / 5;
            rowH = R;
            x = left;
        }
        rec->pos = QPoint(x, rowTop);
        // A button with a wrapped label makes its row taller, which pushes the next row down.
        rowH = qMax(rowH, b.height());
        *width = qMax(*width, x + b.width() - left);
        x += b.width() + R / 3;
    }
    return rowTop + rowH;
}

void AttachView::paintFooter(QPainter* p, const PosFooter& f, const QPoint& topLeft, const QRect& clip) const
{
    const QRect line = f.lineRect().translated(topLeft);
    if (!line.intersects(clip))
        return;
    const bool rtl = p->layoutDirection() == Qt::RightToLeft;
    int textX = line.left();
    if (f.hasIcon()) {
        const int ih = f.icon.maximumSize().height();
        // right() is the last pixel inside the rectangle, hence the 1 added before the icon's side
        // is taken off. In right-to-left the icon stands at the right end and the text keeps the
        // left edge.
        const QRect icon(rtl ? line.right() + 1 - ih : line.left(), line.top(), ih, line.height());
        const SharedImage img = f.icon.image();
        if (icon.intersects(clip) && img) {
            // Saved around the icon so that its reduced opacity does not also fade the text.
            p->save();
            p->setOpacity(0.4);
            p->drawPixmap(QRect(icon.topLeft(), img.layoutSize()), img.pixmap());
            p->restore();
        }
        if (!rtl)
            textX += ih + ih / 3;
    }
    f.draw(p, QPoint(textX, line.top()), m_style.data()->dimPalette, clip);
}

void AttachView::paint(QPainter* p, const QPoint& topLeft, const QRect& clipIn) const
{
    if (!m_style)
        return;
    const AttachViewStyleData& s = *m_style.data();
    const QRect whole(topLeft, m_size);
    // An empty clip, such as a default-constructed rectangle, means that the whole view is
    // painted.
    const QRect clip = clipIn.left() > clipIn.right() || clipIn.top() > clipIn.bottom() ? whole : clipIn;
    p->save();
    if (m_frame) {
        // A save of its own, so the brush, pen and antialiasing set for the frame do not carry
        // over to the parts drawn after it.
        p->save();
        p->setBrush(s.palette.color(QPalette::AlternateBase));
        p->setPen(Qt::NoPen);
        p->setRenderHint(QPainter::Antialiasing, true);
        p->drawRoundedRect(whole, 3.0, 3.0);
        const QRect bar(topLeft, QSize(3, m_size.height()));
        if (bar.intersects(clip)) {
            const QColor c = m_attach.color();
            // Without a colour of its own, a framed attachment gets a bar in the disabled text
            // colour.
            p->setBrush(c.isValid() ? c : s.palette.color(QPalette::Disabled, QPalette::Text));
            p->drawRoundedRect(bar, 1.5, 1.5);
        }
        p->restore();
    }
    if (m_userLine) {
        const QRect r = m_userLine->rect.translated(topLeft);
        if (r.intersects(clip))
            m_userLine->paint(p, UserLineState::Normal, r.topLeft(), clip);
    } else if (m_webAuthor) {
        // This rectangle is the space still free in the row. It shrinks from the leading side as
        // the icon and the name are drawn, and the sub-name gets what remains.
        QRect r = m_webAuthor->rect.translated(topLeft);
        const bool rtl = p->layoutDirection() == Qt::RightToLeft;
        const QSize max = m_webAuthor->icon.maximumSize();
        if (max.width() > 0 && max.height() > 0) {
            const int side = qMin(r.width(), r.height());
            const QRect icon(rtl ? r.right() + 1 - side : r.left(), r.top(), side, r.height());
            const SharedImage img = m_webAuthor->icon.image();
            if (icon.intersects(clip) && img)
                p->drawPixmap(QRect(icon.topLeft(), img.layoutSize()), img.pixmap());
            // The icon's space is taken even before its picture has arrived, so the name does not
            // jump later. A row 18 high gives up 18 + 6 = 24.
            const int cut = side + r.height() / 3;
            if (rtl)
                r.setRight(r.right() - cut);
            else
                r.setLeft(r.left() + cut);
        }
        const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
        p->setPen(s.palette.color(QPalette::Text));
        if (!m_webAuthor->name.isEmpty()) {
            p->setFont(s.boldFont);
            QRect drawn;
            // The drawn bounds come back from the call and tell where the name ended. In
            // right-to-left the name sits at the right, so the free space ends at its left edge.
            p->drawText(r, flags, m_webAuthor->name, &drawn);
            if (rtl)
                r.setRight(drawn.left());
            else
                r.setLeft(drawn.right() + 1);
            if (!m_webAuthor->subName.isEmpty()) {
                if (rtl)
                    r.setRight(r.right() - r.height() / 3);
                else
                    r.setLeft(r.left() + r.height() / 3);
            }
        }
        if (!m_webAuthor->subName.isEmpty()) {
            p->setFont(s.font);
            p->drawText(r, flags, m_webAuthor->subName);
        }
    }
    for (const PosRichText* t : {m_title.get(), m_body.get(), m_fields.get()}) {
        if (t && t->rect().translated(topLeft).intersects(clip))
            t->draw(p, topLeft + t->pos, s.normalPalette, clip);
    }
    for (const std::unique_ptr<PosAction>& rec : m_axns) {
        if (rec->rect().translated(topLeft).intersects(clip))
            rec->button.paint(p, topLeft + rec->pos, clip);
    }
    if (m_thumb) {
        const QRect r = m_thumb->rect().translated(topLeft);
        if (r.intersects(clip)) {
            const SharedImage img = m_thumb->image.image();
            if (img)
                p->drawPixmap(QRect(r.topLeft(), img.layoutSize()), img.pixmap());
            else
                SkPaintUtil::paintLoadingPattern(p, r, clip, s.palette.color(QPalette::Base),
                    s.palette.color(QPalette::AlternateBase));
        }
    }
    for (const PosFooter* f : {m_footer.get(), m_service.get()}) {
        if (f)
            paintFooter(p, *f, topLeft, clip);
    }
    p->restore();
}

AttachViewHit::Result AttachView::hitTest(const QPoint& pos) const
{
    using Result = AttachViewHit::Result;
    Result r;
    // Writes into the result captured by reference and also returns a copy. The title's test
    // ignores the copy and looks at the captured result instead.
    const auto textHit = [&r](const RichText& t, const QPoint& at) {
        const RichTextHit hit = t.hitTest(at);
        if (hit.kind == 1) {
            r.kind = Result::Link;
            r.url = hit.url;
        }
        return r;
    };
    // Buttons are tested first, and a hit returns the action itself so the caller can pass it on
    // to the highlight and press setters.
    for (const std::unique_ptr<PosAction>& rec : m_axns) {
        if (rec->rect().contains(pos)) {
            r.kind = Result::Axn;
            r.axn = rec->axn;
            return r;
        }
    }
    // The picture leads to its full image if there is one. Otherwise the source URL is used at the
    // very end, after the texts have had their turn.
    const bool onThumb = m_thumb && m_thumb->rect().contains(pos);
    if (onThumb && !m_attach.imageUrl().isEmpty()) {
        r.kind = Result::Link;
        r.url = m_attach.imageUrl();
        return r;
    }
    if (m_body && m_body->rect().contains(pos))
        return textHit(*m_body, pos - m_body->pos);
    if (m_title && m_title->rect().contains(pos)) {
        // Unlike the body, a title hit that is not on a link does not end the search.
        textHit(*m_title, pos - m_title->pos);
        if (r.kind == Result::Link)
            return r;
    }
    if (m_fields && m_fields->rect().contains(pos))
        return textHit(*m_fields, pos - m_fields->pos);
    for (const PosFooter* f : {m_footer.get(), m_service.get()}) {
        // The point is moved into the text's own coordinates, past the icon. A point on the icon
        // therefore has a negative x there.
        if (f && f->lineRect().contains(pos))
            return textHit(*f, pos - f->pos - QPoint(footerTextDx(*f), 0));
    }
    if (!m_attach.fromUrl().isEmpty() && onThumb) {
        r.kind = Result::Link;
        r.url = m_attach.fromUrl();
    }
    return r;
}

QRect AttachView::axnLook(const AttachAxn& axn, bool pressed, bool on)
{
    // The setters pass an empty action when nothing was or is to be marked; it matches no button.
    if (!axn)
        return QRect();
    for (const std::unique_ptr<PosAction>& rec : m_axns) {
        if (rec->axn == axn) {
            if (pressed)
                rec->button.setPressed(on);
            else
                rec->button.setHighlighted(on);
            // The button's area goes back to the caller as the part whose look has changed. An
            // action that is not among the current buttons gives an empty rectangle.
            return rec->rect();
        }
    }
    return QRect();
}

QRect AttachView::setHighlightedAxn(const AttachAxn& axn)
{
    if (axn == m_highlightedAxn)
        return QRect();
    // The old button is switched off before the new action is stored. The result unites both
    // areas, and uniting with an empty rectangle leaves the other one as it is.
    QRect changed = axnLook(m_highlightedAxn, false, false);
    m_highlightedAxn = axn;
    return changed | axnLook(axn, false, true);
}

QRect AttachView::setPressedAxn(const AttachAxn& axn)
{
    if (axn == m_pressedAxn)
        return QRect();
    // Works like the highlight but is tracked separately, so a button can be pressed, highlighted
    // or both, and paint() uses the selected colours only for both.
    QRect changed = axnLook(m_pressedAxn, true, false);
    m_pressedAxn = axn;
    return changed | axnLook(axn, true, true);
}

QRect AttachView::partRect(Part part) const
{
    // Positions are relative to the view and date from the last layout; an absent part gives an
    // empty rectangle. Footer and service report the whole line including the icon.
    switch (part) {
    case UserLinePart:
        return m_userLine ? m_userLine->rect : QRect();
    case WebAuthorPart:
        return m_webAuthor ? m_webAuthor->rect : QRect();
    case TitlePart:
        return m_title ? m_title->rect() : QRect();
    case BodyPart:
        return m_body ? m_body->rect() : QRect();
    case FieldsPart:
        return m_fields ? m_fields->rect() : QRect();
    case ThumbPart:
        return m_thumb ? m_thumb->rect() : QRect();
    case FooterPart:
        return m_footer ? m_footer->lineRect() : QRect();
    case ServicePart:
        return m_service ? m_service->lineRect() : QRect();
    }
    return QRect();
}

QString AttachView::partText(Part part) const
{
    // Returns the markup as it was given, not the displayed text. Parts without a text record,
    // such as the picture and the author rows, give an empty string.
    const PosRichText* t = part == TitlePart ? m_title.get()
        : part == BodyPart                   ? m_body.get()
        : part == FieldsPart                 ? m_fields.get()
        : part == FooterPart                 ? m_footer.get()
        : part == ServicePart                ? m_service.get()
                                             : nullptr;
    return t ? t->markup : QString();
}

const MoxWebImageListener* AttachView::partImage(Part part) const
{
    // The listener belongs to the part's record, so the pointer is good only until a layout drops
    // that record.
    switch (part) {
    case ThumbPart:
        return m_thumb ? &m_thumb->image : nullptr;
    case WebAuthorPart:
        return m_webAuthor ? &m_webAuthor->icon : nullptr;
    case FooterPart:
        return m_footer ? &m_footer->icon : nullptr;
    case ServicePart:
        return m_service ? &m_service->icon : nullptr;
    default:
        return nullptr;
    }
}

const AttachAxnView& AttachView::axnView(int i) const
{
    // The index is not checked: it has to be below the number of buttons that the last layout
    // made, in the order of the attachment's actions.
    return m_axns[size_t(i)]->button;
}

QRect AttachView::axnRect(int i) const
{
    return m_axns[size_t(i)]->rect();
}

} // namespace Sk

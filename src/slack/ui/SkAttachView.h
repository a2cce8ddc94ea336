#pragma once

// One legacy attachment of a Slack message (AttachView): an optional frame
// with a colour bar, author, title, body, fields, buttons and menus, picture,
// footer and service lines, stacked top to bottom. AttachAxnView draws one
// framed button or menu label; the Block Kit view uses it and the style too.
// Both are renderers as SkRenderer.h describes. Pictures are asked of the
// image proxy at the size they are shown, so one arriving only repaints.

#include "core/SharedImage.h"
#include "slack/session/SkMisc.h"
#include "slack/ui/SkRenderer.h"
#include "slack/ui/SkText.h"
#include "slack/ui/SkUserLine.h"
#include "toolkit/MoxWebImages.h"

#include <QtGui/QFont>
#include <QtGui/QPalette>
#include <QtGui/QPen>

#include <memory>
#include <vector>

class QPainter;

namespace Sk {

struct AttachAxnViewStyleData {
    qint32 refCount = 0;
    QFont font;
    QPalette palette;
    QPen primaryPen;
    QPen dangerPen;
    QPen defaultPen;
    RichTextStyle richText;
    RichTextPalette normalPalette;
    RichTextPalette selectedPalette;
    // Drop-down and overflow marks, normal and selected; made on first paint.
    mutable SharedImage icons[4];
    qint32 lineHeight = 0;
    qint32 hInset = 0;
    qint32 vInset = 0;
    Qt::LayoutDirection direction = Qt::LeftToRight;
};

class AttachAxnViewStyle : public StyleHandle<AttachAxnViewStyleData> {
public:
    static AttachAxnViewStyle create(Qt::LayoutDirection dir, const QFont& font, const QFont& codeFont,
        const QPalette& palette);
    int rowHeight() const { return d ? d->lineHeight + 2 * (d->lineHeight / 3) : 0; }
};

class AttachAxnView {
public:
    using Callbacks = RendererCallbacks<AttachAxnView>;
    enum IconType : quint8 { NoIcon = 0, DropDown = 1, Overflow = 2, IconSpace = 3 };
    enum BorderType : quint8 { DefaultBorder = 0, PrimaryBorder = 1, DangerBorder = 2, KeepPen = 3 };

    AttachAxnView();
    ~AttachAxnView();
    AttachAxnView(const AttachAxnView&) = delete;
    AttachAxnView& operator=(const AttachAxnView&) = delete;

    const AttachAxnViewStyle& style() const { return m_style; }
    void setStyle(const AttachAxnViewStyle& style);
    SkWorld world() const { return m_world; }
    void setWorld(SkWorld world);
    const QString& contentText() const { return m_label; }
    void setContentText(const QString& markup);
    IconType iconType() const { return m_iconType; }
    void setIconType(IconType type);
    BorderType borderType() const { return m_borderType; }
    void setBorderType(BorderType type) { m_borderType = type; }
    int maxWidth() const { return m_maxWidth; }
    void setMaxWidth(int width);
    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool on) { m_highlighted = on; }
    bool isPressed() const { return m_pressed; }
    void setPressed(bool on) { m_pressed = on; }
    void setCallbacks(const Callbacks* cbs) { m_marks.setCallbacks(cbs); }

    bool isLayoutDirty() const { return m_marks.isDirty(); }
    void runLayout();
    QSize size() const { return m_size; }
    // A null clip means the button's own rectangle.
    void paint(QPainter* p, const QPoint& topLeft, const QRect& clip) const;
    const RichText& labelText() const { return m_text; }
    // Where the icon goes, relative to the button; null without one.
    QRect iconRect() const;

private:
    struct Text : RichText {
        AttachAxnView* owner = nullptr;
    };
    static const RichText::Callbacks textCbs;

    RendererMarks<AttachAxnView> m_marks;
    SkWorld m_world = 0;
    AttachAxnViewStyle m_style;
    QString m_label;
    Text m_text;
    int m_maxWidth = 0;
    QSize m_size{0, 0};
    IconType m_iconType = NoIcon;
    BorderType m_borderType = DefaultBorder;
    bool m_highlighted = false;
    bool m_pressed = false;
    bool m_labelStale = false;
};

struct AttachViewStyleData {
    qint32 refCount = 0;
    RichTextStyle richText;
    RichTextStyle boldRichText;
    RichTextPalette normalPalette;
    RichTextPalette dimPalette;
    // Built on first need, then shared by every view of this style.
    mutable AttachAxnViewStyle buttons;
    mutable UserLineStyle userLine;
    QFont font;
    QFont boldFont;
    QFont codeFont;
    qint32 lineHeight = 0;
    QPalette palette;
};

class AttachViewStyle : public StyleHandle<AttachViewStyleData> {
public:
    static AttachViewStyle create(const QFont& font, const QFont& codeFont, const QPalette& palette);
    const AttachAxnViewStyle& buttonStyle() const;
    const UserLineStyle& userLineStyle() const;
};

namespace AttachViewHit {
struct Result {
    enum Kind : quint8 { None = 0, Link = 1, Axn = 2 };
    quint8 kind = None;
    QString url;
    AttachAxn axn;
};
} // namespace AttachViewHit

namespace SkAttachViewImpl {
struct PosRichText;
struct PosFooter;
struct PosWebAuthor;
struct PosAction;
struct PosThumb;
struct PosUserLine;
} // namespace SkAttachViewImpl

class AttachView {
public:
    using Callbacks = RendererCallbacks<AttachView>;

    AttachView();
    ~AttachView();
    AttachView(const AttachView&) = delete;
    AttachView& operator=(const AttachView&) = delete;

    const AttachViewStyle& style() const { return m_style; }
    void setStyle(const AttachViewStyle& style);
    SkWorld world() const { return m_world; }
    void setWorld(SkWorld world);
    const AttachInfo& attach() const { return m_attach; }
    void setAttach(const AttachInfo& attach);
    int maxWidth() const { return m_maxWidth; }
    void setMaxWidth(int width);
    void setCallbacks(const Callbacks* cbs) { m_marks.setCallbacks(cbs); }

    bool isLayoutDirty() const { return m_marks.isDirty(); }
    // Lays out even when clean: callers ask isLayoutDirty() first.
    void runLayout();
    QSize size() const { return m_size; }
    bool willDrawFrame() const { return m_frame; }
    QString primaryLinkUrl() const { return m_attach.fromUrl(); }
    // A clip whose corners are crossed means the whole view.
    void paint(QPainter* p, const QPoint& topLeft, const QRect& clip) const;
    AttachViewHit::Result hitTest(const QPoint& pos) const;

    const AttachAxn& highlightedAxn() const { return m_highlightedAxn; }
    QRect setHighlightedAxn(const AttachAxn& axn);
    const AttachAxn& pressedAxn() const { return m_pressedAxn; }
    QRect setPressedAxn(const AttachAxn& axn);

    // The laid-out parts, view coordinates; null rectangles for absent ones.
    enum Part { UserLinePart, WebAuthorPart, TitlePart, BodyPart, FieldsPart, ThumbPart, FooterPart, ServicePart };
    QRect partRect(Part part) const;
    // The markup a text part shows; empty when absent.
    QString partText(Part part) const;
    // The picture's listener, the author icon's, the footer's, the service line's; null when absent.
    const MoxWebImageListener* partImage(Part part) const;
    int axnCount() const { return int(m_axns.size()); }
    const AttachAxnView& axnView(int i) const;
    QRect axnRect(int i) const;

private:
    friend struct SkAttachViewImpl::PosRichText;
    friend struct SkAttachViewImpl::PosFooter;
    friend struct SkAttachViewImpl::PosWebAuthor;
    friend struct SkAttachViewImpl::PosAction;
    friend struct SkAttachViewImpl::PosThumb;
    friend struct SkAttachViewImpl::PosUserLine;
    static const RichText::Callbacks textCbs;
    static const AttachAxnView::Callbacks axnCbs;
    static const EasyUserLine::Callbacks userLineCbs;

    int footerTextDx(const SkAttachViewImpl::PosFooter& f) const;
    void assignFooterContents(std::unique_ptr<SkAttachViewImpl::PosFooter>& rec, int W, const QString& text,
        const QString& iconUrl);
    void setTextRecord(std::unique_ptr<SkAttachViewImpl::PosRichText>& rec, const QString& markup, SkWorld world, int W,
        bool bold);
    void repaintRect(const QRect& r);
    QRect axnLook(const AttachAxn& axn, bool pressed, bool on);
    void paintFooter(QPainter* p, const SkAttachViewImpl::PosFooter& f, const QPoint& topLeft, const QRect& clip) const;
    // runLayout's steps, in order.
    void assignAuthor();
    void assignTexts(int W);
    void assignPicture(int W);
    void assignFooters(int W);
    void assignActions(int W);
    void stackParts(int left, int W);
    int stackActionRows(int left, int W, int top, int* width);

    SkWorld m_world = 0;
    RendererMarks<AttachView> m_marks;
    std::unique_ptr<SkAttachViewImpl::PosThumb> m_thumb;
    std::unique_ptr<SkAttachViewImpl::PosRichText> m_body;
    std::unique_ptr<SkAttachViewImpl::PosRichText> m_title;
    std::unique_ptr<SkAttachViewImpl::PosRichText> m_fields;
    std::unique_ptr<SkAttachViewImpl::PosUserLine> m_userLine;
    std::unique_ptr<SkAttachViewImpl::PosWebAuthor> m_webAuthor;
    std::unique_ptr<SkAttachViewImpl::PosFooter> m_footer;
    std::unique_ptr<SkAttachViewImpl::PosFooter> m_service;
    AttachInfo m_attach;
    std::vector<std::unique_ptr<SkAttachViewImpl::PosAction>> m_axns;
    AttachAxn m_highlightedAxn;
    AttachAxn m_pressedAxn;
    AttachViewStyle m_style;
    QSize m_size{-1, -1};
    int m_maxWidth = 0;
    bool m_frame = false;
    bool m_contentsStale = false;
};

} // namespace Sk

#pragma once

// The Block Kit blocks of one Slack message, stacked top to bottom: sections
// (text, fields, an accessory), dividers, images, rows of elements and
// context lines. Each block has a visual, kept across layouts while a block
// of the same hash is shown, so unchanged blocks keep their text layouts and
// images. A renderer as SkRenderer.h describes; elements are drawn by the
// attachment view's button renderer, in the attachment view's style.

#include "slack/session/SkBup.h"
#include "slack/ui/SkAttachView.h"
#include "slack/ui/SkRenderer.h"

#include <QtCore/QVector>

class QPainter;

namespace Sk {

class BupsView;

namespace BupsViewHit {
struct Result {
    enum Kind : quint8 { None = 0, Link = 1, Image = 2, Wag = 3 };
    quint8 kind = None;
    QString url;     // 1, 2
    BupWagPath path; // 3
};
} // namespace BupsViewHit

namespace SkBupsViewImpl {

struct BupVis;

struct SubItem {
    enum Kind : qint32 { Text = 0, Image = 1, Wag = 2 };
    SubItem(Kind k, BupVis* parent) : kind(k), parent(parent) {}
    virtual ~SubItem();
    SubItem(const SubItem&) = delete;
    SubItem& operator=(const SubItem&) = delete;

    qint32 kind;
    BupVis* parent;
    QPoint pos; // relative to the visual
};

struct SubText : SubItem {
    explicit SubText(BupVis* parent);
    struct Text : RichText {
        SubText* item = nullptr;
    };
    Text text;
};

struct SubImage : SubItem {
    explicit SubImage(BupVis* parent);
    // Asks for the image at `shown`; an empty URL asks for nothing.
    void ask(const QSize& shown);

    QSize size{-1, -1};
    QString url;
    MoxWebImageListener image;
};

struct SubWag : SubItem {
    explicit SubWag(BupVis* parent);
    struct Button : AttachAxnView {
        SubWag* item = nullptr;
    };
    BupWag wag;
    Button button;
};

struct BupVis {
    enum Kind : quint8 { Fallback = 0, Section = 1, Context = 2, Image = 3, Actions = 4, Divider = 5 };

    BupVis(Kind kind, BupsView* owner, const TopBup& block) : kind(kind), owner(owner), block(block) {}
    virtual ~BupVis();
    BupVis(const BupVis&) = delete;
    BupVis& operator=(const BupVis&) = delete;

    virtual void runLayout(int width, const AttachViewStyleData* s) = 0;
    virtual void paint(QPainter* p, const AttachViewStyleData* s, const QPoint& topLeft, const QRect& clip) const = 0;

    SubText* makeSubText(const AttachViewStyleData* s, SkWorld world, const BupMdText& text);
    SubWag* makeSubWag(const AttachViewStyle& s, SkWorld world, const BupWag& wag);
    SubImage* makeSubImage(const QString& url);
    QRect rect() const { return QRect(pos, size); }

    qint32 refCount = 0;
    quint8 kind;
    bool dirty = true;
    QPoint pos;
    QSize size;
    BupsView* owner;
    QVector<SubItem*> subs;
    TopBup block;
};

} // namespace SkBupsViewImpl

class BupsView {
public:
    using Callbacks = RendererCallbacks<BupsView>;

    BupsView();
    ~BupsView();
    BupsView(const BupsView&) = delete;
    BupsView& operator=(const BupsView&) = delete;

    const AttachViewStyle& style() const { return m_style; }
    void setStyle(const AttachViewStyle& style);
    SkWorld world() const { return m_world; }
    void setWorld(SkWorld world);
    const QVector<TopBup>& bups() const { return m_bups; }
    // Visuals whose block hash is still present are kept by the next layout.
    void setBups(const QVector<TopBup>& bups);
    int maxWidth() const { return m_maxWidth; }
    void setMaxWidth(int width);
    void setCallbacks(const Callbacks* cbs) { m_marks.setCallbacks(cbs); }

    bool isLayoutDirty() const { return m_marks.isDirty(); }
    void runLayout();
    QSize size() const { return m_size; }
    void paint(QPainter* p, const QPoint& topLeft, const QRect& clip) const;
    BupsViewHit::Result hitTest(const QPoint& pos) const;
    // Moves the hovered look; the rectangle to repaint, null when nothing changed.
    QRect setHighlightedWag(const BupWagPath& path, bool pressed);
    // View coordinates; null when no element has the path.
    QRect rectOfWag(const BupWagPath& path) const;

    // For tests: the laid-out visuals, in block order.
    int visCount() const { return m_visuals.size(); }
    const SkBupsViewImpl::BupVis& vis(int i) const { return *m_visuals[i]; }

private:
    friend struct SkBupsViewImpl::BupVis;
    friend struct SkBupsViewImpl::SubText;
    friend struct SkBupsViewImpl::SubImage;
    friend struct SkBupsViewImpl::SubWag;
    static const RichText::Callbacks subTextRichCbs;
    static const AttachAxnView::Callbacks subWagCbs;

    void subLayoutChanged(SkBupsViewImpl::BupVis* vis);
    void subPaintChanged(SkBupsViewImpl::SubItem* item, const QRect& r);
    SkBupsViewImpl::SubWag* findWag(const BupWagPath& path) const;
    QRect setBupWagHighlight(const BupWagPath& path, bool hovered, bool pressed);
    void rebuildVisuals();

    SkWorld m_world = 0;
    RendererMarks<BupsView> m_marks;
    QVector<TopBup> m_bups;
    QVector<Util::RefCounted<SkBupsViewImpl::BupVis>> m_visuals;
    AttachViewStyle m_style;
    BupWagPath m_held;
    QSize m_size{-1, -1};
    int m_maxWidth = 0;
    bool m_pressed = false;
    bool m_stale = false;
    bool m_widthChanged = false;
};

} // namespace Sk

#pragma once

// The rich text every custom-painted Slack view embeds: one piece of Slack
// markup laid out into QTextLayout lines, emoji images and code bands, drawn
// and hit-tested for links. A value object without signals: the owner sets
// it up, calls runLayout() when isLayoutDirty(), and hears of staleness
// through a static table of two function pointers. GUI thread only.

#include "core/RefCounted.h"
#include "core/SkCore.h"

#include <QtCore/QRect>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtGui/QPen>

class QPainter;
class QPalette;

namespace SkTextImpl {
struct RichTextData;
}

namespace Sk {

struct RichTextStyleData {
    qint32 refCount = 0;
    qint32 textHeight = 0;
    QFont font;
    QFont boldFont; // names: mentions, groups, broadcasts
    QFont codeFont;
    qint32 bigEmojiSize = 0;
};

// Shared by copies; a default-constructed style is null.
class RichTextStyle {
public:
    static RichTextStyle create(const QFont& font, const QFont& codeFont);

    bool isNull() const { return !d; }
    int textHeight() const { return d ? d->textHeight : 0; }
    const RichTextStyleData* data() const { return d.get(); }
    bool operator==(const RichTextStyle& o) const { return d == o.d; }
    bool operator!=(const RichTextStyle& o) const { return d != o.d; }

private:
    Util::RefCounted<RichTextStyleData> d;
};

struct RichTextPaletteData {
    qint32 refCount = 0;
    QPen textPen;
    QPen dimPen;
    QColor codeBackground; // invalid: no code bands
};

class RichTextPalette {
public:
    static RichTextPalette createFromQPalette(const QPalette& p);
    // For selected rows: highlighted-text pens and no code bands.
    static RichTextPalette createFromQPaletteAsSelected(const QPalette& p);

    bool isNull() const { return !d; }
    const RichTextPaletteData* data() const { return d.get(); }

private:
    Util::RefCounted<RichTextPaletteData> d;
};

struct RichTextParams {
    enum Flag : quint8 {
        ShowEdited = 1, // append " [edited]" in the dim pen
        BigEmoji = 2,   // a text of one emoji only shows it big
    };
    SkWorld world = 0;
    QString text; // Slack markup
    quint8 flags = 0;
};

struct RichTextHit {
    int kind = 0; // 0 nothing, 1 link
    QString url;
};

class RichText {
public:
    struct Callbacks {
        void (*layoutInvalidated)(RichText*);
        void (*paintInvalidated)(RichText*, const QRect&);
    };

    RichText();
    ~RichText();
    RichText(const RichText&) = delete;
    RichText& operator=(const RichText&) = delete;

    // The setters only mark the layout dirty; runLayout() does the work.
    const RichTextStyle& style() const;
    void setStyle(const RichTextStyle& style);
    void setParams(const RichTextParams& params);
    void setMaxWidth(int width);
    int maxWidth() const;
    void runLayout();
    bool isLayoutDirty() const;
    QSize size() const;
    // Null: no notifications. The table must outlive this object.
    void setCallbacks(const Callbacks* callbacks);

    // `clip` in the painter's coordinates; a null palette paints nothing.
    void draw(QPainter* painter, const QPoint& origin, const RichTextPalette& palette, const QRect& clip) const;
    // `p` relative to the drawing origin.
    RichTextHit hitTest(const QPoint& p) const;

    // For tests and benchmarks that look at the laid-out pieces.
    const SkTextImpl::RichTextData* impl() const { return d; }

private:
    SkTextImpl::RichTextData* d;
};

} // namespace Sk

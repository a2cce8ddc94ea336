#pragma once

// One legacy attachment of a Slack message. A value object without signals:
// setters mark the layout dirty, runLayout() lays it out.
//
// Least form: a bar and the attachment's author and text as rich text;
// fields, images, buttons and footers are not shown yet.

#include "core/RefCounted.h"
#include "slack/session/SkMisc.h"
#include "slack/ui/SkText.h"

#include <QtGui/QColor>

class QPainter;

namespace Sk {

struct AttachViewStyleData {
    qint32 refCount = 0;
    RichTextStyle text;
    RichTextPalette textPalette;
    QColor bar;
};

class AttachViewStyle {
public:
    static AttachViewStyle create(const QFont& normal, const QFont& code, const QPalette& palette);
    explicit operator bool() const { return bool(d); }
    const AttachViewStyleData* data() const { return d.get(); }

private:
    Util::RefCounted<AttachViewStyleData> d;
};

class AttachView {
public:
    struct Callbacks {
        void (*layInvld)(AttachView*);
        void (*paintInvld)(AttachView*, const QRect&);
    };

    AttachView();
    ~AttachView();
    AttachView(const AttachView&) = delete;
    AttachView& operator=(const AttachView&) = delete;

    void setCallbacks(const Callbacks* cbs) { m_cbs = cbs; }
    void setStyle(const AttachViewStyle& style);
    void setWorld(SkWorld world);
    void setAttach(const AttachInfo& attach);
    const AttachInfo& attach() const { return m_attach; }
    void setMaxWidth(int width);
    int maxWidth() const { return m_maxWidth; }
    bool isLayoutDirty() const { return m_dirty; }
    void runLayout();
    QSize size() const { return m_size; }
    void paint(QPainter* p, const QPoint& origin, const QRect& clip);

private:
    struct Text : RichText {
        AttachView* owner = nullptr;
    };
    static const RichText::Callbacks textCbs;
    void markDirty();
    void updateParams();

    const Callbacks* m_cbs = nullptr;
    AttachViewStyle m_style;
    Text m_text;
    AttachInfo m_attach;
    SkWorld m_world = 0;
    QSize m_size{0, 0};
    int m_maxWidth = 0;
    bool m_dirty = true;
};

} // namespace Sk

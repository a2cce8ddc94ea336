#pragma once

// The body of one Slack message: its markup as rich text, then its
// reactions. A value object without signals: setters mark the layout dirty,
// runLayout() lays it out.
//
// Least form: reactions show as a line of ":name: count" texts; files,
// attachments and blocks are not shown yet.

#include "core/RefCounted.h"
#include "slack/session/SkValues.h"
#include "slack/ui/SkText.h"

#include <QtCore/QVector>
#include <QtGui/QPalette>
#include <QtGui/QTextLayout>

class QPainter;

namespace Sk {

struct MsgViewStyleData {
    qint32 refCount = 0;
    RichTextStyle text;
    RichTextPalette textPalette;
    QFont font;
    QPalette palette;
    quint8 emojiRxnSize = 0;
};

class MsgViewStyle {
public:
    using EmojiRxnSize = quint8;
    static MsgViewStyle create(const QFont& normal, const QFont& code, const QPalette& palette, EmojiRxnSize size);
    explicit operator bool() const { return bool(d); }
    const MsgViewStyleData* data() const { return d.get(); }
    bool operator==(const MsgViewStyle& o) const { return d == o.d; }
    bool operator!=(const MsgViewStyle& o) const { return d != o.d; }

private:
    Util::RefCounted<MsgViewStyleData> d;
};

class MsgView {
public:
    struct Callbacks {
        void (*layInvld)(MsgView*);
        void (*paintInvld)(MsgView*, const QRect&);
    };

    MsgView();
    ~MsgView();
    MsgView(const MsgView&) = delete;
    MsgView& operator=(const MsgView&) = delete;

    void setCallbacks(const Callbacks* cbs) { m_cbs = cbs; }
    void setStyle(const MsgViewStyle& style);
    const MsgViewStyle& style() const { return m_style; }
    void setWorld(SkWorld world);
    SkWorld world() const { return m_world; }
    void setMsgText(const QString& text);
    void setIsMsgEdited(bool edited);
    void setEmojiRxns(const QVector<EmojiRxn>& rxns);
    const QVector<EmojiRxn>& emojiRxns() const { return m_rxns; }
    void setMaxWidth(int width);

    bool isLayoutDirty() const { return m_dirty; }
    void runLayout();
    QSize size() const { return m_size; }
    // `clip` in the painter's coordinates.
    void paint(QPainter* p, const QPoint& origin, const QRect& clip);

private:
    struct Text : RichText {
        MsgView* owner = nullptr;
    };
    static const RichText::Callbacks textCbs;
    void markDirty();
    void updateParams();

    const Callbacks* m_cbs = nullptr;
    MsgViewStyle m_style;
    Text m_text;
    QString m_markup;
    QVector<EmojiRxn> m_rxns;
    QTextLayout m_rxnLayout;
    QSize m_size{0, 0};
    SkWorld m_world = 0;
    int m_maxWidth = 0;
    int m_rxnTop = 0;
    bool m_edited = false;
    bool m_dirty = true;
};

} // namespace Sk

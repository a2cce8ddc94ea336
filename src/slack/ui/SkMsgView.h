#pragma once

// The body of one Slack message: its markup as rich text, its files, then
// its reactions. A renderer as SkRenderer.h describes.
//
// Least form: reactions show as a line of ":name: count" texts; attachments
// and blocks are kept but not shown yet, so hit tests find links and
// reactions only.

#include "slack/session/SkValues.h"
#include "slack/ui/SkFileViews.h"
#include "slack/ui/SkRenderer.h"
#include "slack/ui/SkText.h"

#include <memory>
#include <vector>

#include <QtCore/QVector>
#include <QtGui/QPalette>
#include <QtGui/QTextLayout>

class QPainter;

namespace Sk {

namespace MsgViewHit {

// What lies under a point of a message view.
struct Result {
    enum Kind : quint8 { None = 0, LinkUrl = 1, ImageUrl = 2, AttachAxnKind = 3, BupWagKind = 4, EmojiRxnKind = 5 };
    quint8 kind = None;
    QString url;       // 1, 2
    AttachInfo attach; // 3
    AttachAxn axn;     // 3
    BupWagPath path;   // 4
    EmojiRxn rxn;      // 5: a copy of the reaction
};

// The interactive part a view shows hovered or pressed.
struct Highlight {
    enum Kind : quint8 { None = 0, AttachAxnKind = 1, BupWagKind = 2, EmojiRxnKind = 3 };
    enum Flag : quint8 { Hovered = 1, Pressed = 2 };
    quint8 kind = None;
    quint8 flags = 0;
    AttachInfo attach;
    AttachAxn axn;
    BupWagPath path;
    QString rxnName;

    // The highlight of a hit on an interactive part; kind None otherwise.
    static Highlight ofHit(const Result& hit, quint8 flags);
    // The same part, whatever the flags.
    bool sameTarget(const Highlight& o) const;
    bool operator==(const Highlight& o) const { return flags == o.flags && sameTarget(o); }
    bool operator!=(const Highlight& o) const { return !(*this == o); }
};

} // namespace MsgViewHit

struct MsgViewStyleData {
    qint32 refCount = 0;
    RichTextStyle text;
    RichTextPalette textPalette;
    QFont font;
    QPalette palette;
    FileThumbViewStyle files;
    quint8 emojiRxnSize = 0;
};

class MsgViewStyle : public StyleHandle<MsgViewStyleData> {
public:
    using EmojiRxnSize = quint8;
    static MsgViewStyle create(const QFont& normal, const QFont& code, const QPalette& palette, EmojiRxnSize size);
};

class MsgView {
public:
    using Callbacks = RendererCallbacks<MsgView>;

    MsgView();
    ~MsgView();
    MsgView(const MsgView&) = delete;
    MsgView& operator=(const MsgView&) = delete;

    void setCallbacks(const Callbacks* cbs) { m_marks.setCallbacks(cbs); }
    void setStyle(const MsgViewStyle& style);
    const MsgViewStyle& style() const { return m_style; }
    void setWorld(SkWorld world);
    SkWorld world() const { return m_world; }
    void setMsgText(const QString& text);
    void setIsMsgEdited(bool edited);
    void setEmojiRxns(const QVector<EmojiRxn>& rxns);
    const QVector<EmojiRxn>& emojiRxns() const { return m_rxns; }
    // Files the same as the current ones keep their views.
    void setFiles(const QVector<FileInfo>& files);
    int fileCount() const { return int(m_files.size()); }
    const FileThumbView& fileView(int i) const { return *m_files[size_t(i)]; }
    // Where file view i sits, in view coordinates.
    QPoint filePos(int i) const { return m_files[size_t(i)]->pos; }
    void setAttaches(const QVector<AttachInfo>& attaches) { m_attaches = attaches; }
    const QVector<AttachInfo>& attaches() const { return m_attaches; }
    void setBups(const QVector<TopBup>& bups) { m_bups = bups; }
    const QVector<TopBup>& bups() const { return m_bups; }
    void setMaxWidth(int width);

    bool isLayoutDirty() const { return m_marks.isDirty(); }
    void runLayout();
    QSize size() const { return m_size; }
    // `clip` in the painter's coordinates.
    void paint(QPainter* p, const QPoint& origin, const QRect& clip);

    // In view coordinates, on a clean layout.
    MsgViewHit::Result hitTest(const QPoint& p) const;
    const MsgViewHit::Highlight& highlight() const { return m_highlight; }
    // The rectangle to repaint; null when nothing changed.
    QRect setHighlight(const MsgViewHit::Highlight& h);
    QRect rectOfEmojiRxn(const QString& name) const;
    QRect rectOfBupWag(const BupWagPath& path) const;

private:
    QRect highlightRect(const MsgViewHit::Highlight& h) const;

    struct Text : RichText {
        MsgView* owner = nullptr;
    };
    struct File : FileThumbView {
        MsgView* owner = nullptr;
        QPoint pos;
    };
    static const RichText::Callbacks textCbs;
    static const FileThumbView::Callbacks fileCbs;
    void updateParams();

    RendererMarks<MsgView> m_marks{true};
    MsgViewStyle m_style;
    Text m_text;
    QString m_markup;
    QVector<EmojiRxn> m_rxns;
    std::vector<std::unique_ptr<File>> m_files;
    QVector<AttachInfo> m_attaches;
    QVector<TopBup> m_bups;
    QVector<QRect> m_rxnRects; // per reaction, view coordinates
    MsgViewHit::Highlight m_highlight;
    QTextLayout m_rxnLayout;
    QSize m_size{0, 0};
    SkWorld m_world = 0;
    int m_maxWidth = 0;
    int m_rxnTop = 0;
    bool m_edited = false;
};

} // namespace Sk

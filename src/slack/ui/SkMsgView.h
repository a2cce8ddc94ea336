#pragma once

// The body of one Slack message, stacked top to bottom: its markup as rich
// text (hidden while it has blocks), its files, its Block Kit blocks, its
// legacy attachments and its reactions. A renderer as SkRenderer.h
// describes; each part is an embedded renderer, kept across layouts while
// its data is the same, so the log's layout on every pass costs little.

#include "slack/session/SkValues.h"
#include "slack/ui/SkAttachView.h"
#include "slack/ui/SkBupsView.h"
#include "slack/ui/SkEmojiRxnsView.h"
#include "slack/ui/SkFileViews.h"
#include "slack/ui/SkRenderer.h"
#include "slack/ui/SkText.h"

#include <memory>
#include <vector>

#include <QtCore/QVector>
#include <QtGui/QPalette>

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
    // Built on first need, then shared by every view of this style.
    mutable AttachViewStyle attaches;
    mutable EmojiRxnsViewStyle rxns;
    QFont codeFont;
    quint8 emojiRxnSize = 0;
};

class MsgViewStyle : public StyleHandle<MsgViewStyleData> {
public:
    using EmojiRxnSize = quint8;
    static MsgViewStyle create(const QFont& normal, const QFont& code, const QPalette& palette, EmojiRxnSize size);
    const AttachViewStyle& attachStyle() const;
    const EmojiRxnsViewStyle& rxnsStyle() const;
};

namespace MsgViewImpl {
// The combined hash of a list of blocks: equal lists give equal hashes.
quint32 bupsHash(const QVector<TopBup>& bups);
} // namespace MsgViewImpl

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
    // Another world rebuilds every part.
    void setWorld(SkWorld world);
    SkWorld world() const { return m_world; }
    void setMsgText(const QString& text);
    void setIsMsgEdited(bool edited);
    bool isMsgEdited() const { return m_edited; }
    void setEmojiRxns(const QVector<EmojiRxn>& rxns);
    const QVector<EmojiRxn>& emojiRxns() const { return m_rxns; }
    // Setters given the data the view already has change nothing, so the log
    // can set every message again on each pass.
    void setFiles(const QVector<FileInfo>& files);
    void setAttaches(const QVector<AttachInfo>& attaches);
    const QVector<AttachInfo>& attaches() const { return m_attaches; }
    // Blocks replace the text.
    void setBups(const QVector<TopBup>& bups);
    const QVector<TopBup>& bups() const { return m_bups; }
    void setMaxWidth(int width);
    int maxWidth() const { return m_maxWidth; }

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

    // The laid-out parts, positions in view coordinates; for the log's
    // tests and the gallery.
    QRect textRect() const { return m_textRect; }
    int fileCount() const { return int(m_fileViews.size()); }
    const FileThumbView& fileView(int i) const { return *m_fileViews[size_t(i)]; }
    QPoint filePos(int i) const { return m_fileViews[size_t(i)]->pos; }
    const BupsView* bupsView() const { return m_bupsView.get(); }
    QPoint bupsPos() const { return m_bupsView ? m_bupsView->pos : QPoint(); }
    int attachCount() const { return int(m_attachViews.size()); }
    const AttachView& attachView(int i) const { return *m_attachViews[size_t(i)]; }
    QPoint attachPos(int i) const { return m_attachViews[size_t(i)]->pos; }
    const EmojiRxnsView* rxnsView() const { return m_rxnsView.get(); }
    QPoint rxnsPos() const { return m_rxnsView ? m_rxnsView->pos : QPoint(); }

private:
    struct Text : RichText {
        MsgView* owner = nullptr;
    };
    template <typename V>
    struct Sub : V {
        MsgView* owner = nullptr;
        QPoint pos;
        QRect rect() const { return QRect(pos, V::size()); }
    };
    using File = Sub<FileThumbView>;
    using Bups = Sub<BupsView>;
    using Attach = Sub<AttachView>;
    using Rxns = Sub<EmojiRxnsView>;
    static const RichText::Callbacks textCbs;
    template <typename V>
    static const RendererCallbacks<V> subCbs;
    template <typename V>
    std::unique_ptr<Sub<V>> makeSub();
    void dropSubViews();
    QRect applyHighlight(const MsgViewHit::Highlight& h, bool on);

    RendererMarks<MsgView> m_marks{true};
    MsgViewStyle m_style;
    Text m_text;
    QString m_markup;
    QVector<EmojiRxn> m_rxns;
    QVector<FileInfo> m_files;
    QVector<AttachInfo> m_attaches;
    QVector<TopBup> m_bups;
    std::vector<std::unique_ptr<File>> m_fileViews;
    std::unique_ptr<Bups> m_bupsView;
    std::vector<std::unique_ptr<Attach>> m_attachViews;
    std::unique_ptr<Rxns> m_rxnsView;
    MsgViewHit::Highlight m_highlight;
    QRect m_textRect;
    QSize m_size{0, 0};
    SkWorld m_world = 0;
    int m_maxWidth = 0;
    bool m_edited = false;
    bool m_styleStale = true;
    bool m_paramsStale = true;
    bool m_rxnsStale = true;
};

} // namespace Sk

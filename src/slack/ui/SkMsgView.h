#pragma once

// The body of one Slack message: its markup as rich text, its files, then
// its reactions. A renderer as SkRenderer.h describes.
//
// Least form: reactions show as a line of ":name: count" texts; attachments
// and blocks are not shown yet.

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

struct MsgViewStyleData {
    qint32 refCount = 0;
    RichTextStyle text;
    RichTextPalette textPalette;
    FileThumbViewStyle files;
    QFont font;
    QPalette palette;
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
    void setMaxWidth(int width);

    bool isLayoutDirty() const { return m_marks.isDirty(); }
    void runLayout();
    QSize size() const { return m_size; }
    // `clip` in the painter's coordinates.
    void paint(QPainter* p, const QPoint& origin, const QRect& clip);

private:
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
    QTextLayout m_rxnLayout;
    QSize m_size{0, 0};
    SkWorld m_world = 0;
    int m_maxWidth = 0;
    int m_rxnTop = 0;
    bool m_edited = false;
};

} // namespace Sk

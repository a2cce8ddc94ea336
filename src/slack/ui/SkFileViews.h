#pragma once

// A Slack file as a message shows it: its thumbnail, when it has one, above
// a row of file icon and label (FileThumbView, a renderer as SkRenderer.h
// describes); and a small square thumbnail for file lists (FileTinyView).
// Both load private images with the cookies of the file's world.

#include "core/SkCore.h"
#include "slack/session/SkMisc.h"
#include "slack/ui/SkRenderer.h"
#include "toolkit/MoxWebImages.h"

#include <QtGui/QFont>
#include <QtGui/QPalette>
#include <QtGui/QPixmap>
#include <QtGui/QTextLayout>

#include <array>

class QPainter;

namespace Sk {

struct FileThumbViewStyleData {
    qint32 refCount = 0;
    qint32 lineHeight = 0; // also the icon's side
    mutable QPixmap icon;  // made on first use
    QFont font;
    QPalette palette;
};

class FileThumbViewStyle : public StyleHandle<FileThumbViewStyleData> {
public:
    static FileThumbViewStyle create(const QFont& font, const QPalette& palette);
    int lineHeight() const { return d ? d->lineHeight : 0; }
    const QPixmap& iconPixmap() const;
};

class FileThumbView {
public:
    using Callbacks = RendererCallbacks<FileThumbView>;

    FileThumbView();
    ~FileThumbView();
    FileThumbView(const FileThumbView&) = delete;
    FileThumbView& operator=(const FileThumbView&) = delete;

    const FileThumbViewStyle& style() const { return m_style; }
    void setStyle(const FileThumbViewStyle& style);
    SkWorld world() const { return m_world; }
    void setWorld(SkWorld world);
    const FileInfo& file() const { return m_file; }
    void setFile(const FileInfo& file);
    int maxWidth() const { return m_maxWidth; }
    void setMaxWidth(int width);
    // Only paintInvld is ever reported: an arriving image never changes the layout.
    void setCallbacks(const Callbacks* cbs) { m_marks.setCallbacks(cbs); }

    bool isLayoutDirty() const { return m_marks.isDirty(); }
    void runLayout();
    QSize size() const { return m_size; }
    // No thumbnail box: only the icon row.
    bool isOneLineOnly() const { return m_box.isEmpty(); }
    QSize thumbnailBox() const { return m_box; }
    const QString& label() const { return m_label; }
    int labelWidth() const { return m_labelWidth; }
    // `clip` in the painter's coordinates.
    void paint(QPainter* p, const QPoint& topLeft, const QRect& clip) const;
    bool hitTest(const QPoint& pos) const;

    enum SubRect { ImageRect = 0, IconRect = 1, LabelRect = 2 };
    // View coordinates; the image rectangle is null without a thumbnail.
    std::array<QRect, 3> subRects() const;
    const MoxWebImageListener& imageListener() const { return m_lnr; }

private:
    void imageArrived();

    SkWorld m_world = 0;
    FileInfo m_file;
    RendererMarks<FileThumbView> m_marks;
    FileThumbViewStyle m_style;
    QString m_label;
    QTextLayout m_labelLayout;
    QSize m_size{0, 0};
    int m_maxWidth = 0;
    QSize m_box{0, 0};
    int m_labelWidth = 0;
    bool m_lnrConnected = false;
    MoxWebImageListener m_lnr; // last, so it goes first
};

class FileTinyView {
public:
    using Callback = void (*)(FileTinyView*);

    FileTinyView();
    ~FileTinyView();
    FileTinyView(const FileTinyView&) = delete;
    FileTinyView& operator=(const FileTinyView&) = delete;

    // Called whenever the thumbnail image changes.
    void setCallback(Callback cb) { m_cb = cb; }
    SkWorld world() const { return m_world; }
    const FileInfo& file() const { return m_file; }
    int length() const { return m_length; }
    void setParams(SkWorld world, const FileInfo& file, int length);
    // A length by length square at `topLeft`.
    void paint(QPainter* p, const QPoint& topLeft, const QRect& clip, const QPalette& palette) const;
    const MoxWebImageListener& imageListener() const { return m_lnr; }

private:
    SkWorld m_world = 0;
    FileInfo m_file;
    Callback m_cb = nullptr;
    int m_length = 0;
    bool m_lnrConnected = false;
    MoxWebImageListener m_lnr;
};

} // namespace Sk

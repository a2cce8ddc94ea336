#pragma once

// A list of Slack files of one workspace, one row per file: a small
// thumbnail, the uploader's line, the title and the upload date and time.
// Rows keep the order they were given; several can be selected.

#include "core/RefCounted.h"
#include "core/SkCore.h"
#include "slack/session/SkMisc.h"
#include "slack/ui/SkFileViews.h"
#include "slack/ui/SkUserLine.h"
#include "toolkit/UniListView.h"

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QVector>
#include <QtWidgets/QWidget>

#include <memory>

namespace Sk {

namespace FilesListWidgetImpl {

class ListView;

// What a row in view shows; made when the row comes into view.
struct Vis {
    struct Thumb : FileTinyView {
        Vis* vis = nullptr;
    };
    struct Line : EasyUserLine {
        Vis* vis = nullptr;
    };

    explicit Vis(ListView* owner);
    Vis(const Vis&) = delete;
    Vis& operator=(const Vis&) = delete;

    qint32 refCount = 0;
    ListView* owner;
    FileInfo file;
    Thumb thumb;
    Line line;
    QDateTime time; // null without a timestamp
};

class ListView : public UniListView<SkId, Util::RefCounted<Vis>> {
public:
    explicit ListView(QWidget* parent);
    ~ListView() override;

    void setFileInfos(SkWorld world, const QVector<FileInfo>& files);
    SkWorld world() const { return m_world; }
    const QHash<SkId, FileInfo>& fileMap() const { return m_files; }
    const UserLineStyle& userLineStyle() const { return m_style; }
    int rowHeight() const { return _rowHeight; }

protected:
    void keysList(const SkId** keys, int* count) override;
    void paintItem(QPainter* p, const QRegion& exposed, const QRect& band, const SkId& key,
        const Util::RefCounted<Vis>& vis) override;
    Util::RefCounted<Vis> mapItem(const SkId& key) override;
    void unmapItem(const SkId&, const Util::RefCounted<Vis>&) override {}

private:
    SkWorld m_world = 0;
    UserLineStyle m_style;
    QHash<SkId, FileInfo> m_files;
    QVector<SkId> m_keys;
};

} // namespace FilesListWidgetImpl

class FilesListWidget : public QWidget {
    Q_OBJECT
public:
    explicit FilesListWidget(QWidget* parent = nullptr);
    ~FilesListWidget() override;

    SkWorld world() const;
    QVector<FileInfo> fileInfos() const;
    void setListData(SkWorld world, const QVector<FileInfo>& files);
    // The world stays.
    void clearListData();
    void scrollToBottom();
    Qt::ScrollBarPolicy verticalScrollBarPolicy() const;
    void setVerticalScrollBarPolicy(Qt::ScrollBarPolicy policy);
    int selectionCount() const;
    // In the selection set's order, not the rows'.
    QVector<FileInfo> selectedFiles() const;
    FilesListWidgetImpl::ListView* listView() const;

Q_SIGNALS:
    void selectionChanged();

private:
    struct Priv;
    std::unique_ptr<Priv> d;
};

} // namespace Sk

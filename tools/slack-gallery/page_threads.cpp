// The followed threads of the fixture workspace: repliers' avatars, first
// lines (a long one fading out), unread counts with "12+" for a mention,
// grey reply times, and a selected row.

#include "GalleryFollowedThreads.h"
#include "GalleryPages.h"

namespace page_threads {

class GalleryThreads : public SkThreadsList {
public:
    GalleryThreads() : SkThreadsList(nullptr) {}
    QSize sizeHint() const override { return QSize(560, 200); }
};

QWidget* threadsPage(SkTestWorld* tw)
{
    auto* list = new GalleryThreads;
    if (const SkWorld world = serveGalleryThreads(tw)) {
        list->setWorld(world);
        dressGalleryThreadsList(tw, list);
    }
    return list;
}

const GalleryPage page(QStringLiteral("threads"), threadsPage);

} // namespace page_threads

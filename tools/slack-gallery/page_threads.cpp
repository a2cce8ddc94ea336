// The followed threads of the fixture workspace: repliers' avatars, first
// lines (a long one fading out), unread counts with "12+" for a mention,
// grey reply times, and a selected row.

#include "GalleryPages.h"

#include "support/SkTestWorld.h"
#include "support/SkThreadsFixture.h"

#include "slack/browse/SkThreadsListImpl.h"

#include <QtCore/QTimer>

namespace {

using namespace SkThreadsFixture;

class GalleryThreads : public SkThreadsList {
public:
    GalleryThreads() : SkThreadsList(nullptr) {}
    QSize sizeHint() const override { return QSize(560, 200); }
};

QWidget* threadsPage(SkTestWorld* tw)
{
    QVector<Thread> threads = standard();
    threads.append({"C1", 150,
                    QStringLiteral("The installer needs a signature before Thursday, and the release notes still "
                                   "miss the migration steps for older profiles"),
                    "U3", {"U3", "U6"}, 450, 3});
    serve(*tw, threads);
    auto* list = new GalleryThreads;
    const SkWorld world = tw->addFixtureWorld();
    if (!world || !fetched(*tw, world)) {
        qWarning("The fake workspace did not answer");
        return list;
    }
    SkTestWorld::setUnread(world, threads[A].key(), 12, true);
    list->setWorld(world);
    const Sk::HistKey selected = threads[C].key();
    QObject::connect(list, &SkThreadsList::dataBecameAvailable, list,
                     [list, selected] { SkThreadsListImpl::setSelectionState(list, selected, {selected}); });
    // Avatars reach the observers that the first paint made.
    QTimer::singleShot(300, list, [tw, list] {
        const int size = list->impl()->del->avatarSize;
        tw->deliverAvatar(SkId::literal("U2"), size, galleryAvatar(QColor(0x2e, 0x7d, 0xd2), QStringLiteral("B"), size));
        tw->deliverAvatar(SkId::literal("U3"), size, galleryAvatar(QColor(0xc6, 0x28, 0x28), QStringLiteral("C"), size));
        tw->deliverAvatar(SkId::literal("U6"), size, galleryAvatar(QColor(0x2e, 0x9d, 0x4e), QStringLiteral("D"), size));
    });
    return list;
}

const GalleryPage page(QStringLiteral("threads"), threadsPage);

} // namespace

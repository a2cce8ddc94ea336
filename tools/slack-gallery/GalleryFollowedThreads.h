#pragma once

// The followed threads that the threads pages show on the fixture
// workspace: the standard ones and a long first line, a mention in A, C
// selected, lettered avatars for the repliers.

#include "GalleryPages.h"

#include "support/SkTestWorld.h"
#include "support/SkThreadsFixture.h"

#include "slack/browse/SkThreadsListImpl.h"

#include <QtCore/QTimer>

// Serves the threads, adds the fixture workspace and fetches them; 0 when
// the fake did not answer.
inline SkWorld serveGalleryThreads(SkTestWorld* tw)
{
    using namespace SkThreadsFixture;
    QVector<Thread> threads = standard();
    threads.append({"C1", 150,
        QStringLiteral("The installer needs a signature before Thursday, and the release notes still "
                       "miss the migration steps for older profiles"),
        "U3", {"U3", "U6"}, 450, 3});
    serve(*tw, threads);
    const SkWorld world = tw->addFixtureWorld();
    if (!world || !fetched(*tw, world)) {
        qWarning("The fake workspace did not answer");
        return 0;
    }
    SkTestWorld::setUnread(world, threads[A].key(), 12, true);
    return world;
}

// Selects C once the rows are in; Bob, Cy and Dee get avatars once the
// list's first paint has made their observers.
inline void dressGalleryThreadsList(SkTestWorld* tw, SkThreadsList* list)
{
    const Sk::HistKey selected = SkThreadsFixture::standard()[SkThreadsFixture::C].key();
    QObject::connect(list, &SkThreadsList::dataBecameAvailable, list,
        [list, selected] { SkThreadsListImpl::setSelectionState(list, selected, {selected}); });
    QTimer::singleShot(300, list, [tw, list] {
        const int size = list->impl()->del->avatarSize;
        tw->deliverAvatar(SkId::literal("U2"), size,
            galleryAvatar(QColor(0x2e, 0x7d, 0xd2), QStringLiteral("B"), size));
        tw->deliverAvatar(SkId::literal("U3"), size,
            galleryAvatar(QColor(0xc6, 0x28, 0x28), QStringLiteral("C"), size));
        tw->deliverAvatar(SkId::literal("U6"), size,
            galleryAvatar(QColor(0x2e, 0x9d, 0x4e), QStringLiteral("D"), size));
    });
}

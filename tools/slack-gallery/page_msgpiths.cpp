// Message summaries as search and mentions show them: bold channel names,
// grey times, authors, first lines (a long one fading out), a conversation,
// and a selected row beside the pane headed "#general - Members: 1,234".

#include "GalleryPages.h"

#include "support/SkTestWorld.h"

#include "slack/browse/SkMsgPithWidgetsImpl.h"
#include "slack/ui/SkBanner.h"

#include <QtCore/QTimer>

namespace page_msgpiths {

// Fills a list and detail split with five hand-made summaries, with no search or mentions request
// involved. msgPithsPage sets the member count answer before the world exists, builds the rows
// with pith(), and selects the first key, which fills the pane beside the list. A timer then reads
// the avatar sizes from the banner and the visible rows and delivers pictures at those sizes.
class GallerySplit : public Sk::MsgPithListDetailSplit {
public:
    GallerySplit() : Sk::MsgPithListDetailSplit(nullptr) {}
    QSize sizeHint() const override { return QSize(900, 380); }
};

Sk::MsgPith pith(const char* chan, unsigned secs, const char* author, const QString& text, unsigned thread = 0)
{
    // Zero stands for no timestamp, which is how the default thread argument marks a message
    // outside a thread. The row at 300 passes 220 and so belongs to the thread of the C1 message
    // at 220.
    const auto ts = [](unsigned s) { return s ? SkTs::fromSecsSinceEpoch(1700000000 + s, 100) : SkTs(); };
    return Sk::MsgPith::make(SkId::literal(chan), ts(secs), ts(thread), SkId::literal(author), text, {}, {}, {}, {}, {},
        QStringLiteral("https://acme.example/archives/%1/p%2").arg(QLatin1String(chan)).arg(secs), 0, 0);
}

QWidget* msgPithsPage(SkTestWorld* tw)
{
    tw->rig.slack.setFlannelAnswer("user_counts_request", R"("ok":true,"channel":"C1","counts":{"everyone":1234})");
    auto* split = new GallerySplit;
    const SkWorld world = tw->addFixtureWorld();
    if (!world) {
        qWarning("The fake workspace did not answer");
        return split;
    }
    const QVector<Sk::MsgPith> rows{
        pith("C1", 100, "U2", QStringLiteral("Morning! The build is green again, the *release* can go out today")),
        pith("C3", 160, "U3", QStringLiteral("Lunch at noon? <@U2> said the release is done by then")),
        pith("C1", 220, "U6",
            QStringLiteral("The installer needs a signature before Thursday, and the release notes still miss the "
                           "migration steps for older profiles, the upgrade guide and the list of removed options")),
        pith("C1", 300, "U2", QStringLiteral("I have the signing key this week: `sign --release`"), 220),
        pith("D1", 360, "U2", QStringLiteral("Can you look at the release checklist? https://acme.example/checklist")),
    };
    split->setListData(world, rows);
    Sk::MsgPithsUniListImpl::ListView* view = split->list()->view();
    // Must follow setListData, since first() needs a list that is not empty.
    view->setCurrentKey(view->keys.first());
    // Avatars reach the observers of the painted rows and of the banner.
    QTimer::singleShot(300, split, [tw, split, view] {
        // Sizes are read when the timer fires, after the first layout. Rows of equal size repeat
        // an entry, which just delivers the same picture again.
        QVector<int> sizes{split->detail()->impl()->banner->avatarSize()};
        for (const auto& row : view->visibleItems())
            sizes.append(row.second->user.avatarSize());
        // One entry for each author used in the rows; a new author there needs one here to get an
        // avatar.
        const struct {
            const char* user;
            QColor colour;
            const char* letter;
        } people[] = {{"U2", QColor(0x2e, 0x7d, 0xd2), "B"}, {"U3", QColor(0xc6, 0x28, 0x28), "C"},
            {"U6", QColor(0x2e, 0x9d, 0x4e), "D"}};
        for (int size : sizes) {
            for (const auto& p : people)
                tw->deliverAvatar(SkId::literal(p.user), size, galleryAvatar(p.colour, QLatin1String(p.letter), size));
        }
    });
    return split;
}

const GalleryPage page(QStringLiteral("msgpiths"), msgPithsPage);

} // namespace page_msgpiths

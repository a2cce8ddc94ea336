// The members browser of a 30-user workspace ("Members - Acme"): avatars,
// presence, a bot tag, a selected member with the detail form and its
// 64-pixel avatar, and "Direct Message"; and the pick-user field showing a
// chosen user's line above one whose completion pop-up is open.

#include "GalleryPages.h"

#include "support/SkMembersFixture.h"
#include "support/SkTestWorld.h"

#include "slack/browse/SkMembersListImpl.h"
#include "slack/browse/SkPickUserLineEdit.h"
#include "slack/ui/SkMultiCompl.h"
#include "toolkit/MoxTwemojiImages.h"

#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtTest/QTest>
#include <QtTest/qtest_gui.h>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCompleter>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLineEdit>

namespace page_members {

// Draws letter avatars and hands them to two pages that share one fixture workspace. Both pages
// build their widgets, call openWorld, and return the bare widget if no world came back. The rest
// runs on timers, since rows, completions and avatar sizes are known only after the widgets are
// live. deliverAvatars then sends a drawn picture for every fixture user at a size read from the
// widget, or at the fixed 64 of the detail form.
SharedImage avatar(int index, const QString& letter, int size)
{
    static const QColor colours[] = {QColor(0x36, 0xc5, 0xf0), QColor(0x2e, 0xb6, 0x7d), QColor(0xec, 0xb2, 0x2e),
        QColor(0xe0, 0x1e, 0x5a), QColor(0x7c, 0x4d, 0xff)};
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is converted to a pixmap below.
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        // Colours repeat after five, the length of the array: index 7 takes entry 2.
        p.setBrush(colours[index % 5]);
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(img.rect(), size / 5, size / 5);
        p.setPen(Qt::white);
        QFont f;
        // Two thirds of the size in whole pixels, 42 for a 64-pixel avatar. A size of 1 would give
        // 0, which is not a valid pixel size, hence the lower bound.
        f.setPixelSize(qMax(1, size * 2 / 3));
        f.setBold(true);
        p.setFont(f);
        p.drawText(img.rect(), Qt::AlignCenter, letter);
    }
    return SharedImage::createPlain(QPixmap::fromImage(img), img.size());
}

// Every fixture user's avatar at `size`, to whoever shows it now.
void deliverAvatars(SkTestWorld* tw, int size)
{
    // Counts users in fixture order, so a user keeps the same colour at every size delivered.
    int i = 0;
    for (const SkMembersFixture::User& u : SkMembersFixture::users()) {
        const QString name = QString::fromLatin1(u.display);
        tw->deliverAvatar(SkId::literal(u.id), size, avatar(i++, name.left(1), size));
    }
}

SkWorld openWorld(SkTestWorld* tw)
{
    // Status emoji as images.
    if (!g_twemojiImages)
        g_twemojiImages = new MoxTwemojiImages(MoxTwemojiImages::tryFindTwemojiDbFilePath(), qApp);
    const QVector<SkWorld> ws = tw->openWorlds(SkMembersFixture::world());
    // An empty list becomes a null world, which both callers test before using it. Otherwise only
    // the first world is used.
    if (ws.isEmpty()) {
        qWarning("The fake workspace did not answer");
        return 0;
    }
    SkMembersFixture::pushPresences(*tw, ws[0]);
    return ws[0];
}

class GalleryMembers : public SkMembersListWidget {
public:
    GalleryMembers() : SkMembersListWidget(nullptr) {}
    QSize sizeHint() const override { return QSize(820, 480); }
};

QWidget* membersPage(SkTestWorld* tw)
{
    auto* members = new GalleryMembers;
    const SkWorld world = openWorld(tw);
    if (!world)
        return members;
    members->setAsWorkspace(world);
    // The delay gives the list time to lay out its rows. The row avatar size is read from the
    // first visible line, and that delivery is skipped when no row is visible; the detail form
    // gets its own at 64.
    QTimer::singleShot(500, members, [tw, members] {
        auto* d = members->impl();
        d->list->listView()->setCurrentKey(SkId::literal("U2"));
        if (!d->list->listView()->visibleItems().isEmpty())
            deliverAvatars(tw, d->list->listView()->visibleItems().first().second->line.avatarSize());
        deliverAvatars(tw, 64);
    });
    return members;
}

class GalleryPickPage : public QWidget {
public:
    QSize sizeHint() const override { return QSize(480, 300); }
};

QWidget* pickUserPage(SkTestWorld* tw)
{
    auto* page = new GalleryPickPage;
    auto* form = new QFormLayout(page);
    auto* chosen = new SkPickUserLineEdit(page);
    auto* typing = new SkPickUserLineEdit(page);
    for (SkPickUserLineEdit* p : {chosen, typing})
        p->setPlaceholderText(QStringLiteral("Filter to user"));
    form->addRow(QStringLiteral("Chosen"), chosen);
    form->addRow(QStringLiteral("Typing"), typing);
    const SkWorld world = openWorld(tw);
    if (!world)
        return page;
    chosen->setWorld(world);
    typing->setWorld(world);

    // The first answer for "alice" is chosen as if clicked.
    auto* once = new QObject(page);
    // The helper object is the connection's context, so deleting it disconnects the lambda and
    // later answers cannot choose again. An empty answer returns early and leaves the connection
    // waiting for the next one.
    QObject::connect(chosen->complModel(), &SkMultiComplModel::resultsReady, once, [chosen, once] {
        QCompleter* c = chosen->completer();
        if (c->completionModel()->rowCount() == 0)
            return;
        c->popup()->hide();
        // The index comes from the completion model, the one QCompleter itself uses when it emits
        // this signal.
        emit c->activated(c->completionModel()->index(0, 0));
        delete once;
    });
    QTimer::singleShot(100, page, [chosen] { QTest::keyClicks(chosen->lineEdit(), QStringLiteral("alice")); });
    // Starts 300 ms after the first field's typing, to leave time for its answer to be chosen
    // before the focus moves here.
    QTimer::singleShot(400, page, [typing] {
        typing->setFocus();
        QTest::keyClicks(typing->lineEdit(), QStringLiteral("al"));
    });
    QTimer::singleShot(900, page, [tw, chosen, typing] {
        // Not being edited: the plain line rather than the selected box.
        chosen->lineEdit()->deselect();
        // Computes the line height from the field's own direction, font and palette, because
        // avatars are delivered by exact size.
        const int lineSize =
            Sk::UserLineStyle::create(chosen->layoutDirection(), chosen->font(), chosen->palette()).textHeight();
        deliverAvatars(tw, lineSize);
        if (auto* del = qobject_cast<SkMultiComplItemDelegate*>(typing->completer()->popup()->itemDelegate()))
            deliverAvatars(tw, del->rowHeight());
    });
    return page;
}

const GalleryPage members(QStringLiteral("members"), membersPage);
const GalleryPage pickUser(QStringLiteral("pickuser"), pickUserPage);

} // namespace page_members

// The file browser of a workspace: thumbnails, uploader lines, titles and
// upload times, a selected image file with its details and preview; and the
// question asked before deleting three files.

#include "GalleryPages.h"

#include "support/SkTestWorld.h"
#include "support/WaitUntil.h"

#include "core/MoxRequestPool.h"
#include "slack/browse/SkAllFilesListImpl.h"
#include "slack/browse/SkFilesList.h"
#include "toolkit/MoxWebImages.h"

#include <QtCore/QTimer>
#include <QtWidgets/QMessageBox>

namespace page_files {

// Five files that differ in what they can show: F1 has a small and a large thumbnail, F2 is a
// snippet without one, F3 has only the small one, F4 is a post with a permalink and no private
// address, and F5 is a tombstone with timestamp 0. U3 has no avatar hash. filesPage() waits for
// exactly five files and selects F1 by its id, so changes here must be matched there.
const QByteArray kWorld = R"({"workspaces":[
{"token":"xoxc-acme","domain":"acme","team":{"id":"T1","name":"Acme"},"self":"U1",
 "users":[{"id":"U1","name":"alice","display_name":"Alice","real_name":"Alice Arden","avatar_hash":"a1"},
          {"id":"U2","name":"bob","display_name":"Bob","real_name":"Bob Babbage","avatar_hash":"b2"},
          {"id":"U3","name":"cy","display_name":"Cy","real_name":"Cy Guest"}],
 "channels":[{"id":"C1","type":"channel","name":"general","general":true}],
 "files":[
  {"id":"F1","user":"U2","name":"whiteboard.png","title":"Whiteboard after the planning meeting","mode":"hosted",
   "timestamp":1700000000,"size":482133,"pretty_type":"PNG","thumb_64":"%ORIGIN%/images/f1-64.png",
   "thumb_360":"%ORIGIN%/images/f1-360.png","thumb_360_w":360,"thumb_360_h":240,
   "url_private":"%ORIGIN%/files/whiteboard.png"},
  {"id":"F2","user":"U1","name":"notes.txt","title":"Release notes","mode":"snippet","timestamp":1700003600,
   "size":2048,"pretty_type":"Plain Text","url_private":"%ORIGIN%/files/notes.txt"},
  {"id":"F3","user":"U3","name":"diagram.png","title":"Engine diagram","mode":"hosted","timestamp":1700090000,
   "size":1048576,"pretty_type":"PNG","thumb_64":"%ORIGIN%/images/f3-64.png",
   "url_private":"%ORIGIN%/files/diagram.png"},
  {"id":"F4","user":"U1","name":"plan","title":"Quarter plan","mode":"space","timestamp":1700180000,"size":512,
   "pretty_type":"Post","permalink":"https:\/\/acme.example/files/U1/F4/plan"},
  {"id":"F5","user":"U2","name":"old.pdf","title":"Old contract","mode":"tombstone","timestamp":0,
   "pretty_type":"PDF"}]}]})";

// A plain square of one colour, without the letter that the other gallery avatars carry.
SharedImage avatar(const QColor& colour, int size)
{
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(colour);
    return SharedImage::createPlain(QPixmap::fromImage(img), img.size());
}

// main() sizes the window from the content's hint, enlarged to at least 480 by 360, so this hint
// of 860 by 440 is used as it is.
class GalleryFiles : public SkAllFilesListWidget {
public:
    GalleryFiles() : SkAllFilesListWidget(nullptr) { setWindowTitle(QStringLiteral("Files - Acme")); }
    QSize sizeHint() const override { return QSize(860, 440); }
};

QWidget* filesPage(SkTestWorld* tw)
{
    // The pool and the image store are made before the browser, and only if still null. qApp is
    // their parent, so they outlive the page.
    if (!g_networkRequestPool)
        g_networkRequestPool = new MoxRequestPool(qApp);
    if (!g_webImages)
        g_webImages = new MoxWebImages(qApp);
    auto* browser = new GalleryFiles;
    const QVector<SkWorld> worlds = tw->openWorlds(kWorld);
    if (worlds.isEmpty()) {
        qWarning("The fake workspace did not come up");
        // The browser is returned without a workspace, because main() needs a widget in any case.
        return browser;
    }
    browser->setWorld(worlds[0]);
    SkAllFilesListWidgetImpl::Priv* d = browser->impl();
    // The tombstone counts as well, which makes the total five. A timeout only warns, and the
    // selection below is still attempted.
    if (!moxWaitUntil([d] { return d->list->fileInfos().size() == 5; }))
        qWarning("The fake listed no files");
    // F1 is the one file with a large thumbnail, which suits the preview beside the list.
    d->list->listView()->setCurrentKey(SkId::literal("F1"));
    // Avatars reach the observers that the first paint made.
    QTimer::singleShot(300, browser, [tw, browser] {
        const Sk::UserLineStyle& style = browser->impl()->list->listView()->userLineStyle();
        // Three users at two sizes make six deliveries. The sizes come from the list's own line
        // style, so they follow the font and are not fixed here.
        for (const auto& [user, colour] : {std::make_pair("U1", QColor(0x2e, 0x9d, 0x4e)),
                 std::make_pair("U2", QColor(0x2e, 0x7d, 0xd2)), std::make_pair("U3", QColor(0xc6, 0x28, 0x28))}) {
            for (const int s : {style.textHeight(), style.heightWithAvatar()})
                tw->deliverAvatar(SkId::literal(user), s, avatar(colour, s));
        }
    });
    return browser;
}

QWidget* filesDeletePage(SkTestWorld*)
{
    // The 3 is the number of files that the question speaks of; no workspace or selection is
    // needed for it.
    QMessageBox* box = SkAllFilesListWidgetImpl::makeConfirmBox(nullptr, 3);
    // A message box is a window of its own by default; as a plain widget it can sit inside the
    // gallery window as its central widget.
    box->setWindowFlags(Qt::Widget);
    return box;
}

const GalleryPage files(QStringLiteral("files"), filesPage);
const GalleryPage filesDelete(QStringLiteral("filesdelete"), filesDeletePage);

} // namespace page_files

// The dialogs that add a Slack account: the method chooser, the sign-in at
// its two-factor step against the fake workspace, the capture import with a
// capture dragged over it, the clean-up offer and the debug view.

#include "GalleryPages.h"

#include "support/SkTestWorld.h"
#include "support/SlackSignInPages.h"
#include "support/WaitUntil.h"
#include "support/WidgetLookup.h"

#include "slack/ui/SkAuthDebugDialog.h"
#include "slack/ui/SkChooseAuthMethodDialog.h"
#include "slack/ui/SkCleanUpHarFileDialog.h"
#include "slack/ui/SkManualAuthDialog.h"
#include "slack/ui/SkSignInDialog.h"

#include <QtCore/QFile>
#include <QtCore/QMimeData>
#include <QtCore/QTemporaryDir>
#include <QtGui/QDragEnterEvent>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

namespace page_auth_dialogs {
namespace Pages = SlackSignInPages;

QWidget* chooserPage(SkTestWorld*)
{
    return new SkChooseAuthMethodDialog(nullptr);
}

void press(QWidget* dialog, const char* button)
{
    // Matches by the visible caption, so a reworded button is no longer found and the press
    // silently does nothing.
    if (QPushButton* b = childWithText<QPushButton>(dialog, QString::fromUtf8(button)))
        b->click();
}

QWidget* signInPage(SkTestWorld* world)
{
    // Both routes stand before the dialog sends anything: GET "/" answers the workspace check with
    // the sign-in form, and POST "/" answers the password with the two-factor form.
    world->rig.slack.web.route("GET", "/", Pages::html(Pages::signIn("gallery-crumb", "Acme")));
    world->rig.slack.web.route("POST", "/", Pages::html(Pages::twoFactor({{"signin_2fa", "1"}, {"crumb", "c2"}}, {})));
    auto* dialog = new SkSignInDialog(nullptr);
    // The line edits are taken by position: index 2 receives the password and index 3 the code. A
    // line edit added ahead of them in the dialog shifts both.
    const QList<QLineEdit*> fields = dialog->findChildren<QLineEdit*>();
    dialog->setInitialWorkspaceDomain(QStringLiteral("acme.slack.test"));
    dialog->setInitialEmail(QStringLiteral("alice@example.com"));
    press(dialog, "Check Workspace");
    // The password field becoming enabled is the sign that the check was answered. A timeout only
    // warns, and the page goes on.
    if (!moxWaitUntil([&] { return fields.value(2)->isEnabled(); }))
        qWarning("The fake workspace did not answer");
    fields.value(2)->setText(QStringLiteral("password"));
    press(dialog, "Sign In");
    if (!moxWaitUntil([&] { return fields.value(3)->isEnabled(); }))
        qWarning("The fake workspace did not ask for a code");
    // The code is typed but not submitted, which leaves the dialog at its two-factor step.
    fields.value(3)->setText(QStringLiteral("123456"));
    return dialog;
}

QWidget* importPage(SkTestWorld*)
{
    // Lives as long as the gallery runs: the drag names this file.
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("app.slack.com.har"));
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write("{}");
    f.close();
    auto* dialog = new SkManualAuthDialog(nullptr);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(path)});
    // Only the enter event is sent, with no leave or drop after it, so the dialog stays as it
    // looks during a drag. sendEvent() returns after delivery, so the event and its mime data can
    // live on the stack.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(dialog, &enter);
    return dialog;
}

QWidget* cleanUpPage(SkTestWorld*)
{
    // The page creates no file at this path.
    return new SkCleanUpHarFileDialog(QStringLiteral("/home/alice/Downloads/app.slack.com.har"), nullptr);
}

QWidget* debugPage(SkTestWorld*)
{
    Sk::LocalAccount a;
    a.userId = SkId::pack(QStringLiteral("U012AB3CD"));
    a.teamId = SkId::pack(QStringLiteral("T012AB3CD"));
    a.userName = QStringLiteral("alice");
    a.teamName = QStringLiteral("Acme");
    a.email = QStringLiteral("alice@example.com");
    a.domain = QStringLiteral("acme");
    a.token = QStringLiteral("xoxc-gallery-not-a-secret");
    // One account with every field that the page sets filled in, and two cookies, so that the view
    // has a list to show and not just a single value.
    a.cookies = {QNetworkCookie("d", "xoxd-gallery"), QNetworkCookie("d-s", "1700000000")};
    auto* dialog = new SkAuthDebugDialog(nullptr);
    dialog->setAcct(a);
    return dialog;
}

// Constructing these constants registers the pages during static initialisation, before main()
// looks one up. main() passes the name "chooser" to parseGalleryOptions(), so renaming that page
// means changing both places.
const GalleryPage chooser(QStringLiteral("chooser"), chooserPage);
const GalleryPage signIn(QStringLiteral("signin"), signInPage);
const GalleryPage import(QStringLiteral("import"), importPage);
const GalleryPage cleanUp(QStringLiteral("cleanup"), cleanUpPage);
const GalleryPage debug(QStringLiteral("debug"), debugPage);

} // namespace page_auth_dialogs

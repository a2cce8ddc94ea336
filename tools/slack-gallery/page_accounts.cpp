// "slackaccounts": the accounts tab with two Slack accounts, alice of Acme
// connected to the fake and bob of Beta offline with auto-connect, and the
// detail pane of the first.
// "upload": the upload window over #general with a picture's preview.

#include "GalleryPages.h"

#include "support/SkTestWorld.h"

#include "shell/MoxAcctsView.h"
#include "slack/model/SkAccountsManager.h"
#include "slack/ui/SkAcctsComponent.h"
#include "slack/ui/SkUploadFileDialog.h"

#include <QtCore/QDir>
#include <QtCore/QTimer>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtWidgets/QTreeView>

namespace page_accounts {

Sk::LocalAccount named(const char* user, const char* team, const char* userName, const char* teamName,
    const QString& token)
{
    Sk::LocalAccount a = SkTestWorld::account(user, team, token);
    a.userName = QString::fromUtf8(userName);
    a.teamName = QString::fromUtf8(teamName);
    return a;
}

QWidget* accountsPage(SkTestWorld* tw)
{
    auto* am = new SkAccountsManager(tw->manager(), nullptr);
    Sk::g_accountsManager = am;
    MoxAcct::setComponentFactory(MoxAcct::ServiceType::Slack, SkAcctsModelComponent_new);
    am->acctAdd(named("U1", "T1", "alice", "Acme", QStringLiteral("xoxc-gallery-1")));
    Sk::LocalAccount bob = named("U2", "T2", "bob", "Beta", QStringLiteral("xoxs-gallery-2"));
    bob.autoConnect = true;
    am->acctAdd(bob);
    tw->rig.slack.setHello(LoopbackSlack::helloFor("U1", "T1"));
    am->acctOpenConn(0);

    auto* view = new MoxAcctsView;
    // Goes with the view, after the view's rows, and before the manager.
    am->setParent(view);
    QObject::connect(am, &QObject::destroyed, [] {
        Sk::g_accountsManager = nullptr;
        MoxAcct::setComponentFactory(MoxAcct::ServiceType::Slack, nullptr);
    });
    QTreeView* tree = view->treeView();
    QTimer::singleShot(0, view, [tree] {
        tree->expandAll();
        // Slack's group is the second row.
        const QModelIndex group = tree->model()->index(1, 0);
        tree->setCurrentIndex(tree->model()->index(0, 0, group));
    });
    return view;
}

QWidget* uploadPage(SkTestWorld* tw)
{
    const SkWorld world = tw->addFixtureWorld();
    if (!world)
        qWarning("The fake workspace did not answer");
    QImage image(640, 400, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 640, 400);
    g.setColorAt(0, QColor(0x3b, 0x82, 0xf6));
    g.setColorAt(1, QColor(0xf5, 0x9e, 0x0b));
    p.fillRect(image.rect(), g);
    p.end();
    const QString path = QDir::temp().filePath(QStringLiteral("moxtrel-gallery-sunset.png"));
    image.save(path, "PNG");

    auto* dialog = new SkUploadFileDialog;
    dialog->setWindowFlags(Qt::Widget);
    dialog->setWorld(world);
    dialog->setChannel(SkId::literal("C1"));
    dialog->setShareToChannel(true);
    dialog->setFilePath(path);
    return dialog;
}

const GalleryPage accounts(QStringLiteral("slackaccounts"), accountsPage);
const GalleryPage upload(QStringLiteral("upload"), uploadPage);

} // namespace page_accounts

/*
 * Builds the link context menus and the Help menu, and decides which links may be opened. Both
 * ways of showing a link menu fill it through addUrlContextMenuActions, which consults
 * isOpenableUrl before it offers to open anything; they differ in who deletes the menu. The Help
 * menu's website entry opens a fixed address and skips that check.
 */
#include "toolkit/MoxMiscMenus.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QClipboard>
#include <QtGui/QDesktopServices>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QMessageBox>

#ifndef MOXTREL_VERSION_STRING
// Fallback for builds that do not define a version themselves.
#define MOXTREL_VERSION_STRING "0.4.21"
#endif

const char* const MoxMiscMenus::websiteUrl = "https://moxtrel.app/";

// Only the host is taken from websiteUrl. The path should start with a slash, since QUrl treats a
// relative path after a host as invalid.
QUrl MoxMiscMenus::websitePathUrl(const QString& path)
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(QUrl(QString::fromLatin1(websiteUrl)).host());
    url.setPath(path);
    return url;
}

bool MoxMiscContextMenus::isOpenableUrl(const QUrl& url)
{
    // Links come from other people's messages: a browser should only ever be
    // asked to open web pages and mail addresses, never local files or
    // arbitrary scheme handlers.
    const QString scheme = url.scheme().toLower();
    // This is an allow-list: a file link or a link without a scheme gives false, as does an empty
    // URL, which is not valid.
    return url.isValid()
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto"));
}

void MoxMiscContextMenus::addUrlContextMenuActions(QMenu* menu, QUrl url, bool disableOpen)
{
    QAction* copy = menu->addAction(MoxGuiIcons::qiconOfShape(167),
        QCoreApplication::translate("Mox_Common_Menus", "Copy Link to Clipboard"));
    // The URL is captured by value because a popup menu outlives the call that filled it.
    QObject::connect(copy, &QAction::triggered, copy,
        [url] { QGuiApplication::clipboard()->setText(url.toString(), QClipboard::Clipboard); });
    if (!isOpenableUrl(url))
        return;
    QAction* open = menu->addAction(MoxGuiIcons::qiconOfShape(75),
        QCoreApplication::translate("Mox_Common_Menus", "Open Link in Web Browser"));
    QObject::connect(open, &QAction::triggered, open, [open, url] {
        if (open->isEnabled())
            QDesktopServices::openUrl(url);
    });
    open->setEnabled(!disableOpen);
}

void MoxMiscContextMenus::execUrlContextMenu(const QUrl& url, const QPoint& globalPos)
{
    // exec returns only once the menu has closed, so the parentless menu can be deleted right
    // after it.
    auto* menu = new QMenu(nullptr);
    addUrlContextMenuActions(menu, url, false);
    menu->exec(globalPos);
    delete menu;
}

void MoxMiscContextMenus::showUrlContextMenu(const QUrl& url, const QPoint& globalPos, QWidget* parent,
    bool disableOpen)
{
    // popup returns at once, so the menu has to live on the heap until closing deletes it.
    auto* menu = new QMenu(parent);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    addUrlContextMenuActions(menu, url, disableOpen);
    menu->popup(globalPos);
}

QMenu* MoxMiscMenus::addHelpMenu(QMenuBar* menuBar)
{
    // The menu bar is the parent because addAction does not take ownership of the menu.
    auto* menu = new QMenu(QCoreApplication::translate("QWizard", "&Help"), menuBar);
    menuBar->addAction(menu->menuAction());

    QAction* website = menu->addAction(QCoreApplication::translate("Mox_About", "Moxtrel Website"));
    QObject::connect(website, &QAction::triggered, website,
        [] { QDesktopServices::openUrl(QUrl(QString::fromLatin1(websiteUrl))); });

    const QString aboutQtText = QCoreApplication::translate("QMessageBox", "About Qt");
    QAction* aboutQt = menu->addAction(aboutQtText);
    // Without NoRole, macOS may recognise the text and move the entry to the application menu.
    aboutQt->setMenuRole(QAction::NoRole);
    // With menuBar as the context object the connection ends with it, so the captured pointer is
    // not used after its deletion.
    QObject::connect(aboutQt, &QAction::triggered, menuBar,
        [menuBar, aboutQtText] { QMessageBox::aboutQt(menuBar->window(), aboutQtText); });

    menu->addSeparator();
    QAction* version = menu->addAction(
        QCoreApplication::translate("Mox_About", "Moxtrel Version %1").arg(QStringLiteral(MOXTREL_VERSION_STRING)));
    version->setEnabled(false);
    return menu;
}

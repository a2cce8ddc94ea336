#include "discord/ui/DisContextMenus.h"

#include "discord/ui/DisEmojiImages.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtGui/QClipboard>
#include <QtGui/QDesktopServices>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidgetAction>

namespace {
QString tr(const char* text)
{
    return QCoreApplication::translate("Discord_Common_Menus", text);
}
constexpr int MenuEmojiSize = 128;
}

void DisContextMenus::addDiscordEmojiMenuItems(QMenu* menu, FlakeId emoji, const QString& name)
{
    const QUrl url = g_disEmojiImages ? g_disEmojiImages->webUrlForEmojiId(emoji) : QUrl();
    QAction* copy = menu->addAction(MoxGuiIcons::qiconOfShape(167), tr("Copy Link to Emoji Image"));
    QObject::connect(copy, &QAction::triggered, copy, [url] { QGuiApplication::clipboard()->setText(url.toString()); });
    QAction* open = menu->addAction(MoxGuiIcons::qiconOfShape(75), tr("Open in Web Browser"));
    QObject::connect(open, &QAction::triggered, open, [url] { QDesktopServices::openUrl(url); });
    copy->setEnabled(!url.isEmpty());
    open->setEnabled(!url.isEmpty());
    menu->addSeparator();

    auto* frame = new QFrame(menu);
    frame->setFrameShape(QFrame::NoFrame);
    auto* layout = new QVBoxLayout(frame);
    // The name comes from someone's message: escaped, so it stays text.
    auto* label = new QLabel(QStringLiteral("<b>%1</b>").arg(name.toHtmlEscaped()), frame);
    label->setTextFormat(Qt::RichText);
    layout->addWidget(label);
    auto* picture = new QLabel(frame);
    if (g_disEmojiImages)
        picture->setPixmap(g_disEmojiImages->getEmojiImage(emoji, MenuEmojiSize).pixmap());
    picture->setFixedHeight(MenuEmojiSize);
    layout->addWidget(picture);
    auto* action = new QWidgetAction(menu);
    action->setDefaultWidget(frame);
    menu->addAction(action);
}

void DisContextMenus::popupEmojiContextMenu(QWidget* parent, FlakeId emoji, const QString& name, const QPoint& at)
{
    auto* menu = new QMenu(parent);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    addDiscordEmojiMenuItems(menu, emoji, name);
    menu->popup(at);
}

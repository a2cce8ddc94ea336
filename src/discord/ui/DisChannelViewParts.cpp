#include "discord/ui/DisChannelViewParts.h"

#include "shell/MoxGo.h"
#include "shell/MoxNavLoc.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QAction>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

using namespace DisChannelViewParts;

namespace {

void openTitledWindow(const QString& title, QWidget* parent)
{
    auto* w = new QWidget(parent, Qt::Window);
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->setWindowTitle(title);
    auto* layout = new QVBoxLayout(w);
    auto* label = new QLabel(title, w);
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label);
    w->resize(320, 200);
    w->show();
    w->raise();
}

} // namespace

BuffStandIn::BuffStandIn(QWidget* parent) : QWidget(parent), m_copy(new QAction(this))
{
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    m_copy->setEnabled(false);
}

void BuffStandIn::setHighlightedMessage(int, FlakeId) {}

void InputStandIn::setParams(FlakeId, FlakeId) {}

DiscordMenuStandIn::DiscordMenuStandIn(QWidget* parent) : QMenu(parent)
{
    setTitle(QCoreApplication::translate("Discord_Chatting", "Discord"));
    m_mentions = addAction(MoxGuiIcons::qiconOfShape(228), QCoreApplication::translate("Discord_Chatting", "Mentions"));
    m_mentions->setIconVisibleInMenu(false);
    connect(m_mentions, &QAction::triggered, this, [this] {
        MoxGo::openNavLoc(MoxNavLoc::discordMentions(), MoxGo::OpenMode::CurrentTab, m_context);
    });
}

void DisChannelViewParts::openGuildSettings(FlakeId, FlakeId)
{
    openTitledWindow(QCoreApplication::translate("Discord_Chatting", "Server Settings"), nullptr);
}

void DisChannelViewParts::openPinnedMessages(FlakeId, FlakeId, QWidget* page)
{
    openTitledWindow(QCoreApplication::translate("Discord_Chatting", "Pinned Messages"), page);
}

void DisChannelViewParts::openFriendsPickerForGroup(FlakeId, FlakeId, QWidget* page)
{
    openTitledWindow(QCoreApplication::translate("Discord_Chatting", "Add Users"), page);
}

void DisChannelViewParts::openInviteCreation(FlakeId, FlakeId, QWidget* page)
{
    openTitledWindow(QCoreApplication::translate("Discord_Chatting", "Invite"), page);
}

void DisChannelViewParts::openUserProfile(FlakeId) {}

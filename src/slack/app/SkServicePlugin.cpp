/*
 * Builds the Slack service in dependency order and takes it down again, either at once in the
 * destructor or in stages through deinit. The constructor fills the hooks first, then creates the
 * manager and the globals that use it, and registers the pages last. A staged shutdown removes
 * pages and globals first, then asks the open sessions to close. Each later change of connection
 * state rechecks them, and the manager is deleted once all are disconnected. Its destroyed signal
 * then clears the remaining hooks and schedules the plugin's own deletion.
 */
#include "slack/app/SkServicePlugin.h"

#include "core/gui/MoxStartupBox.h"
#include "shell/MoxAcctsModel.h"
#include "shell/MoxMainTabs.h"
#include "slack/browse/SkAllThreadsView.h"
#include "slack/browse/SkJumpProvidersManager.h"
#include "slack/browse/SkSideViews.h"
#include "slack/model/SkAccountsManager.h"
#include "slack/model/SkManager.h"
#include "slack/session/SkSessionHooks.h"
#include "slack/ui/SkAcctsComponent.h"
#include "slack/ui/SkAvatarImages.h"
#include "slack/ui/SkChanWidget.h"
#include "slack/ui/SkEmojiRepair.h"
#include "slack/ui/SkFgManager.h"
#include "slack/ui/SkTextNotif.h"

#include <QtWidgets/QMessageBox>

namespace {

SkJumpProvidersManager* g_jumpManager = nullptr;

// Names in these texts come from the service: shown as plain text.
void showNoticeBox(const QString& title, const QString& text, bool modal)
{
    // The modal box lives on the stack because exec returns only once it is answered. The other
    // box has no parent and outlives this call, so it deletes itself on close.
    if (modal) {
        // Such as a damaged accounts file at start: the test seam answers it.
        QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok);
        // QMessageBox guesses the format by default, so a name containing tags could otherwise be
        // rendered as rich text.
        box.setTextFormat(Qt::PlainText);
        MoxStartupBox::exec(box);
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

QString repairColonEmoji(const QChar* name, int length, int hyphensMode, int tone)
{
    return Sk::repairColonUnicodeEmoji(name, length, Sk::ColonHyphensMode(hyphensMode), tone);
}

Sk::FgManagerBase* makeFgManager(QObject* parent)
{
    return new Sk::FgManager(parent);
}

Sk::TextNotifBase* makeTextNotif(QObject* parent)
{
    return new Sk::TextNotif(parent);
}

// Covers each hook the constructor sets. It runs after the manager is gone, since the manager's
// objects may call the hooks while they live.
void clearHooks()
{
    SkManagerHooks::setFgManagerFactory(nullptr);
    SkManagerHooks::setTextNotifFactory(nullptr);
    SkSessionHooks::setColonEmojiFns(nullptr, nullptr);
    SkManagerHooks::setImageDispenserFactory(nullptr);
    SkManagerHooks::setNoticeShower(nullptr);
}

void registerPages()
{
    // Channels and threads share one widget class but are registered as separate views, so each
    // needs its own line in unregisterPages too.
    MoxTabs::registerPage<SkChanWidget>(MoxNav::Type::Slack, MoxNav::SlackView::Channel);
    MoxTabs::registerPage<SkChanWidget>(MoxNav::Type::Slack, MoxNav::SlackView::Thread);
    MoxTabs::registerPage<SkAllThreadsView>(MoxNav::Type::Slack, MoxNav::SlackView::AllThreads);
    // The views ask for their side panels through this, once the pages exist.
    Sk::setSideViewFactory(SkBrowse::createSideView);
}

void unregisterPages()
{
    MoxTabs::unregisterPage(MoxNav::Type::Slack, MoxNav::SlackView::Channel);
    MoxTabs::unregisterPage(MoxNav::Type::Slack, MoxNav::SlackView::Thread);
    MoxTabs::unregisterPage(MoxNav::Type::Slack, MoxNav::SlackView::AllThreads);
    Sk::setSideViewFactory(nullptr);
}

// Nulls the pointer before deleting, so code that runs inside the destructor finds null instead of
// a half-destroyed object. A null pointer passes through unchanged.
template <typename T>
void destroyGlobal(T*& global)
{
    T* object = global;
    global = nullptr;
    delete object;
}

// True with no sessions at all, in which case deinit has nothing to wait for.
bool allSessionsClosed(const SkManager* m)
{
    for (int i = 0; i < m->sessCount(); ++i) {
        if (m->sessConnState(m->sessIdAt(i)) != Sk::ConnState::Disconnected)
            return false;
    }
    return true;
}

} // namespace

SkServicePlugin::SkServicePlugin(QObject* parent) : QObject(parent)
{
    // The model reaches the views through its hooks, which its objects use
    // from their constructors.
    SkManagerHooks::setImageDispenserFactory(SkAvatarImages::create);
    SkManagerHooks::setNoticeShower(showNoticeBox);
    SkManagerHooks::setFgManagerFactory(makeFgManager);
    SkManagerHooks::setTextNotifFactory(makeTextNotif);
    // Reactions and the read model's aliases name standard emoji through the views' table.
    SkSessionHooks::setColonEmojiFns(repairColonEmoji, Sk::getUnicodeStringForSkinTone);
    m_manager = new SkManager(this);
    Sk::g_accountsManager = new SkAccountsManager(m_manager, this);
    g_jumpManager = new SkJumpProvidersManager(this);
    connect(m_manager, &QObject::destroyed, this, &SkServicePlugin::onManagerDestroyed);
    // Keeps the global from dangling if the object is deleted by some way other than
    // destroyGlobal.
    connect(Sk::g_accountsManager, &QObject::destroyed, this, [] { Sk::g_accountsManager = nullptr; });
    // Pages use the globals from their constructors: registered after them.
    registerPages();
    MoxAcct::setComponentFactory(MoxAcct::ServiceType::Slack, SkAcctsModelComponent_new);
}

SkServicePlugin::~SkServicePlugin()
{
    unregisterPages();
    MoxAcct::setComponentFactory(MoxAcct::ServiceType::Slack, nullptr);
    // Deleted by hand because QObject would delete the children only after this destructor, in its
    // own order. The accounts manager was given the Slack manager, so it goes first.
    destroyGlobal(g_jumpManager);
    destroyGlobal(Sk::g_accountsManager);
    if (m_manager) {
        // Without this, deleting the manager would call onManagerDestroyed, which schedules a
        // deletion of the plugin already being destroyed.
        disconnect(m_manager, nullptr, this, nullptr);
        destroyGlobal(m_manager);
    }
    clearHooks();
}

void SkServicePlugin::deinit()
{
    if (deinitCalled)
        return;
    deinitCalled = true;
    unregisterPages();
    MoxAcct::setComponentFactory(MoxAcct::ServiceType::Slack, nullptr);
    // Only the emoji functions go now. The other hooks stay until the manager is destroyed,
    // because it lives on while sessions close.
    SkSessionHooks::setColonEmojiFns(nullptr, nullptr);
    destroyGlobal(g_jumpManager);
    destroyGlobal(Sk::g_accountsManager);
    // With no manager there is no destroyed signal to wait for, so the plugin schedules its own
    // deletion.
    if (!m_manager) {
        deleteLater();
        return;
    }
    // The ids are copied first, so the closing loop does not depend on session indexes staying
    // put.
    QVector<Sk::MngSessId> ids;
    for (int i = 0; i < m_manager->sessCount(); ++i)
        ids.append(m_manager->sessIdAt(i));
    // A session already disconnecting is left to finish.
    for (Sk::MngSessId id : qAsConst(ids)) {
        const Sk::ConnState s = m_manager->sessConnState(id);
        if (s != Sk::ConnState::Disconnected && s != Sk::ConnState::Disconnecting)
            m_manager->sessCloseConn(id);
    }
    // Checked after the loop and before connecting, which also catches sessions that disconnected
    // during the calls above.
    if (allSessionsClosed(m_manager)) {
        m_manager->deleteLater();
        return;
    }
    connect(m_manager, &SkManager::sessConnStateChanged, this, &SkServicePlugin::deleteManagerWhenAllClosed);
}

void SkServicePlugin::deleteManagerWhenAllClosed()
{
    if (m_manager && allSessionsClosed(m_manager)) {
        // Disconnected first, so a further state change cannot come back here. The deletion is
        // deferred because this slot runs inside a signal of the manager itself.
        disconnect(m_manager, &SkManager::sessConnStateChanged, this, nullptr);
        m_manager->deleteLater();
    }
}

void SkServicePlugin::onManagerDestroyed()
{
    m_manager = nullptr;
    clearHooks();
    deleteLater();
}

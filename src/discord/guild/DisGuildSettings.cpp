/*
 * Shows a guild's icon and name above a row of tabs whose pages are constructed on demand. The
 * current guild id sits in the private struct: a page built late reads it there, while setGuildId
 * pushes a new id to the pages that already exist, so both routes end at the same guild. Signals
 * from the client, the manager and the avatar images keep the header and the built pages current.
 * openGuildSettingsWindow wraps such a body in a top-level window, and sets the guild before it
 * asks for a page.
 */
#include "discord/guild/DisGuildSettings.h"

#include "core/gui/SharedImage.h"
#include "discord/client/DisCache.h"
#include "discord/client/DisChange.h"
#include "discord/client/DisClient.h"
#include "discord/guild/DisGuildAdmin.h"
#include "discord/guild/DisGuildAuditLog.h"
#include "discord/guild/DisGuildBans.h"
#include "discord/guild/DisGuildChannels.h"
#include "discord/guild/DisGuildEmoji.h"
#include "discord/guild/DisGuildInvites.h"
#include "discord/guild/DisGuildMembers.h"
#include "discord/guild/DisGuildRoles.h"
#include "discord/ui/DisAvatarImages.h"
#include "discord/ui/DisManager.h"
#include "toolkit/LazyShownWidget.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/WindowUtils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

namespace DisGuildSettingsImpl {

// Used for the label, the request and the test on arriving icons alike; the three must agree or a
// loaded icon would be passed over.
constexpr int IconSize = 32;
constexpr int RaiseAgainMs = 20;

// The widgets belong to Qt's parent chain, so these are plain pointers. The holders are null only
// until the constructor has run addPage for each tab.
struct Priv {
    FlakeId guildId;
    QVBoxLayout* layout = nullptr;
    QLabel* nameLabel = nullptr;
    QLabel* iconLabel = nullptr;
    QTabWidget* tabs = nullptr;
    LazyShownWidget<DisGuildChannels>* channels = nullptr;
    LazyShownWidget<DisGuildRoles>* roles = nullptr;
    LazyShownWidget<DisGuildMembers>* members = nullptr;
    LazyShownWidget<DisGuildInvites>* invites = nullptr;
    LazyShownWidget<DisGuildBans>* bans = nullptr;
    LazyShownWidget<DisGuildEmoji>* emoji = nullptr;
    LazyShownWidget<DisGuildAuditLog>* auditLog = nullptr;
    SharedImage icon;

    // Runs f on every page already built, in tab order.
    template <typename F>
    void forEachBuiltPage(F&& f)
    {
        forBuilt(channels, f);
        forBuilt(roles, f);
        forBuilt(members, f);
        forBuilt(invites, f);
        forBuilt(bans, f);
        forBuilt(emoji, f);
        forBuilt(auditLog, f);
    }

    template <typename Page, typename F>
    static void forBuilt(LazyShownWidget<Page>* holder, F& f)
    {
        // A holder has no current widget until its page is built, which is how unbuilt pages are
        // skipped. The cast holds because addPage puts nothing but a Page into a
        // LazyShownWidget<Page>.
        if (auto* page = static_cast<Page*>(holder->currentWidget()))
            f(page);
    }
};

namespace {

QString tr(const char* text)
{
    // The context must match the one in the QT_TRANSLATE_NOOP marks below, or the lookup falls
    // back to the untranslated text.
    return QCoreApplication::translate("Discord_Guild_Settings_Window", text);
}

// Adds the holder as the next tab and builds its page when first needed:
// no parent, the own user, then the window's guild.
template <typename Page>
LazyShownWidget<Page>* addPage(DisGuildSettings* settings, Priv* d, const char* label, Orvo::Type shape)
{
    auto* holder = new LazyShownWidget<Page>(d->tabs);
    d->tabs->addTab(holder, MoxGuiIcons::qiconOfShape(shape), tr(label));
    // The guild id is read when the signal fires, not when the tab is added. At that earlier point
    // it is still null, since the constructor adds the tabs before setGuildId can be called.
    QObject::connect(holder, &LazyShownWidgetBase::widgetNeeded, settings, [d, holder] {
        auto* page = new Page(nullptr);
        page->setOwnUserId(g_disManager ? g_disManager->activeUserId() : FlakeId());
        page->setGuildId(d->guildId);
        holder->setCurrentWidget(page);
    });
    return holder;
}

} // namespace
} // namespace DisGuildSettingsImpl

using namespace DisGuildSettingsImpl;

DisGuildSettings::DisGuildSettings(QWidget* parent) : QWidget(parent), d(new Priv)
{
    d->tabs = new QTabWidget(this);
    d->tabs->setUsesScrollButtons(false);
    // The order of these calls is the tab order. QTabWidget makes the first tab added the current
    // one, so Channels is in front unless a target picks another page.
    d->channels = addPage<DisGuildChannels>(this, d.get(),
        QT_TRANSLATE_NOOP("Discord_Guild_Settings_Window", "Channels"), 65);
    d->roles = addPage<DisGuildRoles>(this, d.get(), QT_TRANSLATE_NOOP("Discord_Guild_Settings_Window", "Roles"), 53);
    d->members = addPage<DisGuildMembers>(this, d.get(), QT_TRANSLATE_NOOP("Discord_Guild_Settings_Window", "Members"),
        19);
    d->invites = addPage<DisGuildInvites>(this, d.get(), QT_TRANSLATE_NOOP("Discord_Guild_Settings_Window", "Invites"),
        21);
    d->bans = addPage<DisGuildBans>(this, d.get(), QT_TRANSLATE_NOOP("Discord_Guild_Settings_Window", "Bans"), 155);
    d->emoji = addPage<DisGuildEmoji>(this, d.get(), QT_TRANSLATE_NOOP("Discord_Guild_Settings_Window", "Emoji"), 243);
    d->auditLog = addPage<DisGuildAuditLog>(this, d.get(),
        QT_TRANSLATE_NOOP("Discord_Guild_Settings_Window", "Audit Log"), 14);

    d->layout = new QVBoxLayout(this);
    auto* header = new QHBoxLayout;
    d->iconLabel = new QLabel(this);
    d->iconLabel->setObjectName(QStringLiteral("guildIcon"));
    d->iconLabel->setFixedSize(IconSize, IconSize);
    d->nameLabel = new QLabel(this);
    d->nameLabel->setObjectName(QStringLiteral("guildName"));
    // A guild's name is the server's text, never markup.
    d->nameLabel->setTextFormat(Qt::PlainText);
    header->addWidget(d->iconLabel);
    header->addWidget(d->nameLabel);
    d->layout->addLayout(header);
    d->layout->addWidget(d->tabs);

    if (g_disClient) {
        connect(g_disClient, &DisClient::disChanges, this, [this](const DisChanges& changes) {
            // The mask has one bit per change type, so a batch without a guild change is dropped
            // with a single test. An overflowed batch does not list all that happened and has to
            // count as a hit. The guild itself is not compared here: a change to another one also
            // refreshes the header, and refreshName stops at the unchanged name.
            if (!changes.overflowed() && !(changes.typeMask & (1u << DisChange::GuildChanged)))
                return;
            refreshName();
            refreshIcon();
        });
    }
    if (g_disManager) {
        // Only built pages need telling, because a page built later asks the manager for the
        // active user itself.
        connect(g_disManager, &DisManager::activeUserIdChanged, this, [this](const FlakeId& user) {
            d->forEachBuiltPage([&](auto* page) {
                if (page->ownUserId() != user)
                    page->setOwnUserId(user);
            });
        });
    }
    if (g_disAvatarImages) {
        connect(g_disAvatarImages, &DisAvatarImages::guildIconPresented, this,
            [this](const FlakeId& guild, int size, const SharedImage& image) {
                // The signal also reports other guilds and sizes. The null test matters while no
                // guild is set: a null id would otherwise equal d->guildId and put an icon in an
                // empty header.
                if (size != IconSize || guild.isNull() || guild != d->guildId)
                    return;
                d->icon = image;
                d->iconLabel->setPixmap(image.isNull() ? QPixmap() : image.pixmap());
            });
    }
}

// Defined here, where Priv is a complete type, because the unique_ptr must be able to delete it.
DisGuildSettings::~DisGuildSettings() = default;

FlakeId DisGuildSettings::guildId() const
{
    return d->guildId;
}

void DisGuildSettings::setGuildId(FlakeId guild)
{
    if (guild == d->guildId)
        return;
    // Stored before the refreshes, which take the id from d rather than as an argument. Pages not
    // yet built pick it up from there too.
    d->guildId = guild;
    refreshName();
    refreshIcon();
    d->forEachBuiltPage([&](auto* page) { page->setGuildId(guild); });
}

QString DisGuildSettings::title() const
{
    // The label is the only place the name is kept, so this is empty while there is no guild or
    // its name is not in the cache.
    return d->nameLabel->text();
}

void DisGuildSettings::goToTarget(const DisGuildSettingsTarget& target)
{
    switch (target.kind()) {
    case DisGuildSettingsTarget::Kind::GuildChannel:
        // Asks for the page before its tab is first shown, so that there is one to steer even in a
        // window that is still hidden. The null test below covers a holder that is empty all the
        // same.
        d->channels->requestNow();
        d->tabs->setCurrentWidget(d->channels);
        if (auto* page = static_cast<DisGuildChannels*>(d->channels->currentWidget()))
            page->goToChannelId(target.id());
        break;
    case DisGuildSettingsTarget::Kind::GuildMember:
        d->members->requestNow();
        d->tabs->setCurrentWidget(d->members);
        if (auto* page = static_cast<DisGuildMembers*>(d->members->currentWidget()))
            page->goToUser(target.id());
        break;
    // Leaves the current tab as it is.
    case DisGuildSettingsTarget::Kind::Default:
        break;
    }
}

void DisGuildSettings::refreshName()
{
    // Neither of the two clearing paths emits titleChanged, which carries non-empty names only.
    if (d->guildId.isNull()) {
        d->nameLabel->clear();
        return;
    }
    const QString name = DisCache::guildName(d->guildId);
    if (name.isEmpty()) {
        d->nameLabel->clear();
        return;
    }
    // The label's text doubles as the last name announced, so listeners hear of real changes only.
    if (name == d->nameLabel->text())
        return;
    d->nameLabel->setText(name);
    emit titleChanged(name);
}

void DisGuildSettings::refreshIcon()
{
    if (d->guildId.isNull() || !g_disAvatarImages) {
        d->icon.clear();
        d->iconLabel->clear();
        return;
    }
    // A null icon leaves the label blank; guildIconPresented fills it when the image arrives in
    // this size.
    d->icon = g_disAvatarImages->getGuildIcon(d->guildId, IconSize);
    d->iconLabel->setPixmap(d->icon.isNull() ? QPixmap() : d->icon.pixmap());
}

QMainWindow* DisGuildSettings::openGuildSettingsWindow(FlakeId guild, const DisGuildSettingsTarget& target)
{
    auto* window = new QMainWindow(nullptr);
    // The window has no parent to delete it, so closing must; the settings widget and the timer go
    // with it as children.
    window->setAttribute(Qt::WA_DeleteOnClose);
    WindowUtils::addBasicWindowMenu(window);
    auto* settings = new DisGuildSettings(window);
    settings->setGuildId(guild);
    window->setCentralWidget(settings);
    // Channels is the current tab here, and its page is asked for before the window is shown
    // instead of on first sight.
    if (target.kind() == DisGuildSettingsTarget::Kind::Default)
        settings->d->channels->requestNow();
    else
        settings->goToTarget(target);
    // setGuildId has already emitted its titleChanged by now, so the next line copies the title by
    // hand and the connection serves later renames.
    connect(settings, &DisGuildSettings::titleChanged, window, &QWidget::setWindowTitle);
    window->setWindowTitle(settings->title());
    DisGuildAdmin::trackWindow(window);
    window->show();
    window->activateWindow();
    // Some window managers place a new window under the one that opened it.
    auto* raise = new QTimer(window);
    raise->setObjectName(QStringLiteral("raiseAgain"));
    raise->setSingleShot(true);
    raise->setInterval(RaiseAgainMs);
    // Timer and callback both hang on the window, so closing it before the interval ends cancels
    // the second raise.
    connect(raise, &QTimer::timeout, window, [window] {
        window->raise();
        window->activateWindow();
    });
    raise->start();
    return window;
}

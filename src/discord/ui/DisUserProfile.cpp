/*
 * Shows one user as a status line, a banner, a profile window or a bare avatar, and fills the
 * menus that open them. An id given to the profile view runs down through the banner to the status
 * label, and each of them returns early when it already has that id. Status and avatar stay
 * current because a DisUserListener signals a change and the widget reads the values again, while
 * names and the creation date are read once, when the id is set. The menu entries capture the user
 * id by value and work through g_disClient and g_disManager, which may both be null.
 */
#include "discord/ui/DisUserProfile.h"

#include "core/MoxSql.h"
#include "discord/client/DisCache.h"
#include "discord/client/DisClient.h"
#include "discord/ui/DisAvatarImages.h"
#include "discord/ui/DisListen.h"
#include "discord/ui/DisManager.h"
#include "discord/ui/DisPaintUtils.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxMiscMenus.h"
#include "toolkit/MoxToolButton.h"
#include "toolkit/WindowUtils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtGui/QClipboard>
#include <QtGui/QDesktopServices>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtWidgets/QAction>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QInputDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QVBoxLayout>

namespace {

namespace IconShape {
constexpr Orvo::Type ViewProfile = 1;
constexpr Orvo::Type ViewAvatar = 15;
constexpr Orvo::Type Advanced = 161;
constexpr Orvo::Type CopyId = 124;
constexpr Orvo::Type Wip = 42;
constexpr Orvo::Type DirectMessage = 135;
constexpr Orvo::Type CopyLink = 167;
constexpr Orvo::Type OpenInBrowser = 75;
}

// The dot is painted at the left edge, inside the space StatusDotGap reserves: 14 - 9 leaves 5
// pixels before the status text, the same as StatusTextGap. A larger dot needs a larger gap, or it
// runs under the text.
constexpr int StatusDotSize = 9;
constexpr int StatusDotGap = 14;
constexpr int StatusTextGap = 5;
constexpr int BoldWeight = 75;
constexpr int BannerAvatarSize = 48;
constexpr int AvatarViewerSize = 256;

// The text is the lookup key under this context and also the fallback: without a translation it
// comes back unchanged. Rewording it here therefore loses its existing translations.
QString trProfile(const char* text)
{
    return QCoreApplication::translate("Discord_Profile_Misc", text);
}

QString trCommon(const char* text)
{
    return QCoreApplication::translate("Discord_Common_Menus", text);
}

// Names, status texts and game names come from other users: never rich text.
QLabel* plainLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    // QLabel's default, Qt::AutoText, guesses the format from the text and would render a name
    // that looks like HTML as markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Queries the store directly on the calling thread. A missing user row, a NULL avatar and a value
// of length 0 or 1 all count as no avatar, and so does a missing client.
bool userHasStoredAvatar(FlakeId user)
{
    if (!g_disClient || !g_disClient->db)
        return false;
    MoxStmt st(g_disClient->db, "select avatar from user where id = ? and avatar is not null and length(avatar) > 1");
    st.bind(1, user);
    return st.step();
}

// Without a manager nobody counts as muted, and the two functions below do nothing.
bool isUserMuted(FlakeId user)
{
    return g_disManager && g_disManager->isUserMuted(user);
}

void addMutedUser(FlakeId user)
{
    if (g_disManager)
        g_disManager->addMutedUser(user);
}

void removeMutedUser(FlakeId user)
{
    if (g_disManager)
        g_disManager->removeMutedUser(user);
}

// The sending account is looked up at the moment of the click, not when the menu or window was
// built, so a switch of the active user in between is respected. Without a manager or an active
// user the call does nothing.
void openDirectMessage(FlakeId user)
{
    if (!g_disManager)
        return;
    const FlakeId active = g_disManager->activeUserId();
    if (!active.isNull())
        g_disManager->openDirectMessage(active, user, nullptr);
}

} // namespace

// ---- DisUserStatusLabel ----

DisUserStatusLabel::DisUserStatusLabel(QWidget* parent)
    : QWidget(parent),
      m_listener(new DisUserListener(this)),
      m_status(plainLabel(this)),
      m_prefix(plainLabel(this)),
      m_game(plainLabel(this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setAlignment(Qt::AlignLeft);
    layout->addSpacing(StatusDotGap);
    layout->addWidget(m_status);
    layout->addSpacing(StatusTextGap);
    layout->addWidget(m_prefix);
    layout->addWidget(m_game);
    // Disabled only for the look: prefix and game are drawn in the greyed palette colours and the
    // status text stands out.
    m_prefix->setEnabled(false);
    m_game->setEnabled(false);
    QFont bold = m_game->font();
    bold.setWeight(BoldWeight);
    m_game->setFont(bold);
    connect(m_listener, &DisUserListener::propertiesChanged, this, &DisUserStatusLabel::refresh);
    // Needed because m_userId starts out null: a first setUserId() with a null id returns early
    // and would leave the labels unfilled.
    refresh();
}

DisUserStatusLabel::~DisUserStatusLabel() = default;

// The id has to be stored before refresh(), which takes the status from the listener but looks the
// game up by m_userId. The refresh at the end shows the new user at once instead of waiting for
// the listener's next signal.
void DisUserStatusLabel::setUserId(FlakeId id)
{
    if (id == m_userId)
        return;
    m_userId = id;
    if (id.isNull()) {
        m_listener->clear();
    } else {
        DisListen::UserParams params;
        params.userId = id;
        params.props = DisListen::UserProps::Status;
        m_listener->setParams(params);
    }
    refresh();
}

void DisUserStatusLabel::refresh()
{
    const auto code = DisUserStatusCode(m_listener->userStatusCode());
    m_color = DisPaintUtils::userStatusCodeToColor(code);
    m_status->setText(DisPaintUtils::userStatusCodeToText(code));
    // The game does not come from the listener but is read from the cache whenever this runs. A
    // null id or a missing client gives an empty record, which hides the game part below.
    const DisCache::UserGameStatus game = m_userId.isNull() || !g_disClient ? DisCache::UserGameStatus()
                                                                            : DisCache::userGameStatus(m_userId);
    if (!game.name.isEmpty()) {
        // A game with an address counts as a stream. The layout has no spacing, so the blank at
        // the end of the prefix is what separates it from the name, and translations have to keep
        // it.
        m_prefix->setText(game.url.isEmpty() ? trProfile("Playing ") : trProfile("Streaming "));
        m_game->setText(game.name);
        m_prefix->show();
        m_game->show();
    } else {
        m_prefix->hide();
        m_game->hide();
        m_game->clear();
    }
    // The dot belongs to this widget and not to a label, so a change of colour alone would not
    // repaint it.
    update();
}

// The dot is drawn by hand next to the child labels. With an invalid colour it is left out, but
// its space in the layout stays.
void DisUserStatusLabel::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    if (!m_color.isValid())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color);
    const QRect contents = contentsRect();
    // Centres the dot vertically in whole pixels: with contents 20 high, (20 - 9) / 2 gives 5
    // pixels above it and 6 below.
    painter.drawEllipse(
        QRect(contents.left(), contents.top() + (contents.height() - StatusDotSize) / 2, StatusDotSize, StatusDotSize));
}

// ---- DisUserProfileBanner ----

DisUserProfileBanner::DisUserProfileBanner(QWidget* parent)
    : QWidget(parent),
      m_name(plainLabel(this)),
      m_discrim(plainLabel(this)),
      m_status(new DisUserStatusLabel(this)),
      m_outer(new QHBoxLayout(this)),
      m_inner(new QVBoxLayout)
{
    m_outer->setAlignment(Qt::AlignLeft);
    m_outer->setContentsMargins(0, 0, 0, 0);
    m_inner->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_inner->setContentsMargins(0, 0, 0, 0);
    m_inner->setSpacing(0);
    m_discrim->setEnabled(false);
    m_inner->addWidget(m_name, 0, Qt::AlignLeft);
    m_inner->addWidget(m_discrim, 0, Qt::AlignLeft);
    m_inner->addWidget(m_status, 0, Qt::AlignLeft);
    m_inner->addStretch();
    // The text column was created without a parent and passes to m_outer here. It stays the only
    // entry until setUserId() inserts an avatar in front of it.
    m_outer->addLayout(m_inner);
}

DisUserProfileBanner::~DisUserProfileBanner() = default;

void DisUserProfileBanner::setUserId(FlakeId id)
{
    if (id == m_userId)
        return;
    // An avatar label is tied to one user through its listener and menu actions, so a new id needs
    // a new label. Deleting the old one also ends its listener; on the first call the pointer is
    // null and the delete does nothing.
    delete m_avatar;
    m_avatar = nullptr;
    m_userId = id;
    if (id.isNull()) {
        m_name->clear();
        m_discrim->clear();
        m_status->setUserId(FlakeId());
        return;
    }
    const bool haveStore = g_disClient != nullptr;
    m_avatar = DisUserProfileView::userAvatarLabel(id, QSize(BannerAvatarSize, BannerAvatarSize));
    m_avatar->setParent(this);
    m_outer->insertWidget(0, m_avatar, 0, Qt::AlignTop);
    // Name and discriminator are a snapshot. A later rename does not reach these labels, and
    // setting the same id again does not reload them because of the early return above.
    m_name->setText(haveStore ? DisCache::userName(id) : QString());
    m_discrim->setText(haveStore ? DisCache::userDiscrimWithHash(id) : QString());
    m_status->setUserId(id);
}

void DisUserProfileBanner::clear()
{
    if (!m_userId.isNull())
        setUserId(FlakeId());
}

// ---- DisUserProfileView ----

DisUserProfileView::DisUserProfileView(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    auto* frame = new QFrame(this);
    frame->setFrameShape(QFrame::StyledPanel);
    auto* frameLayout = new QVBoxLayout(frame);
    m_banner = new DisUserProfileBanner(frame);
    m_created = plainLabel(frame);
    frameLayout->addWidget(m_banner);
    frameLayout->addWidget(m_created);
    layout->addWidget(frame);
    layout->addStretch();
    auto* buttons = new QVBoxLayout;
    auto* dm = new MoxToolButton(this);
    dm->setObjectName(QStringLiteral("directMessageButton"));
    dm->setIcon(MoxGuiIcons::qiconOfShape(IconShape::DirectMessage));
    dm->setText(trProfile("Direct Message"));
    dm->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    buttons->addWidget(dm);
    layout->addLayout(buttons);
    // The view only passes the click on as its own signal. Whoever creates a view has to connect
    // it, as userProfileViewWindow() does.
    connect(dm, &QToolButton::clicked, this, &DisUserProfileView::openDirectMessageWithUser);
}

DisUserProfileView::~DisUserProfileView() = default;

void DisUserProfileView::setUserId(FlakeId id)
{
    if (id == m_userId)
        return;
    m_userId = id;
    m_banner->setUserId(id);
    if (id.isNull())
        m_created->clear();
    else
        m_created->setText(trProfile("Account created %1").arg(id.toDateTime_Discord().toString(Qt::TextDate)));
}

// The label is returned without a parent and belongs to the caller: the banner adopts it, the
// viewer makes it a window. Listener and actions are children of the label and go with it, so the
// raw pointers captured below stay valid as long as the connections exist.
QLabel* DisUserProfileView::userAvatarLabel(FlakeId id, QSize size)
{
    auto* label = new QLabel;
    auto* listener = new DisUserListener(label);
    DisListen::UserParams params;
    params.userId = id;
    // Only the height is requested, which suits the square sizes both callers here pass, 48 and
    // 256.
    params.avatarSize = size.height();
    params.props = DisListen::UserProps::Avatar;
    listener->setParams(params);
    auto showAvatar = [label, listener, size] {
        const SharedImage avatar = listener->userAvatar();
        if (!avatar.isNull())
            label->setPixmap(avatar.pixmap());
        else if (g_disAvatarImages)
            label->setPixmap(g_disAvatarImages->avatarPlaceholder(size));
    };
    QObject::connect(listener, &DisUserListener::propertiesChanged, label, showAvatar);
    // Shows the avatar or the placeholder right away; the connection above only covers later
    // changes.
    showAvatar();
    label->setContextMenuPolicy(Qt::ActionsContextMenu);

    // Both actions keep this copy of the address, so an avatar that changes while the label exists
    // updates the picture but not the links.
    const QUrl address = g_disAvatarImages ? g_disAvatarImages->webUrlForUserAvatar(id) : QUrl();
    if (!address.isEmpty()) {
        auto* copy = new QAction(MoxGuiIcons::qiconOfShape(IconShape::CopyLink), trProfile("Copy Link to Avatar"),
            label);
        QObject::connect(copy, &QAction::triggered, label,
            [address] { QGuiApplication::clipboard()->setText(address.toString()); });
        label->addAction(copy);
    }
    // The address is built from store data; only web links go to the browser.
    auto* open = new QAction(MoxGuiIcons::qiconOfShape(IconShape::OpenInBrowser), trCommon("Open in Web Browser"),
        label);
    open->setEnabled(MoxMiscContextMenus::isOpenableUrl(address));
    QObject::connect(open, &QAction::triggered, label, [label, address] {
        if (!MoxMiscContextMenus::isOpenableUrl(address))
            return;
        QDesktopServices::openUrl(address);
        // A window that stays on top would cover the browser, so it is closed. In the avatar
        // viewer that window is the label itself, which owns the running action; deleteLater()
        // postpones the destruction until this handler has returned.
        QWidget* top = label->window();
        if (top && (top->windowFlags() & Qt::WindowStaysOnTopHint))
            top->deleteLater();
    });
    label->addAction(open);
    return label;
}

DisUserProfileView* DisUserProfileView::userProfileViewWindow(FlakeId id)
{
    auto* view = new DisUserProfileView(nullptr);
    WindowUtils::setupWidgetAsSimpleWindow(view);
    view->setWindowTitle(trProfile("User Profile"));
    view->setUserId(id);
    // The button's target is the id captured here, not the view's current one, so such a window
    // has to keep the user it was opened for.
    connect(view, &DisUserProfileView::openDirectMessageWithUser, view, [id] { openDirectMessage(id); });
    view->show();
    return view;
}

QLabel* DisUserProfileView::userAvatarViewerWindow(FlakeId id)
{
    QLabel* label = userAvatarLabel(id, QSize(AvatarViewerSize, AvatarViewerSize));
    WindowUtils::setupWidgetAsSimpleWindow(label);
    label->setWindowTitle(g_disClient ? DisCache::userName(id) : QString());
    label->show();
    label->resize(AvatarViewerSize, AvatarViewerSize);
    // Locks the size resize() really reached, which a minimum size can make larger than 256.
    label->setFixedSize(label->size());
    return label;
}

// The avatar entry's enabled state and the ignore tick are read while the menu is built, so build
// it anew each time it is shown.
void DisUserProfileView::addProfileAndAvatarMenuActions(QMenu* menu, FlakeId user)
{
    QAction* profile = menu->addAction(MoxGuiIcons::qiconOfShape(IconShape::ViewProfile), trProfile("View Profile"));
    QObject::connect(profile, &QAction::triggered, menu, [user] { userProfileViewWindow(user); });

    QAction* avatar = menu->addAction(MoxGuiIcons::qiconOfShape(IconShape::ViewAvatar), trProfile("View Avatar"));
    avatar->setEnabled(userHasStoredAvatar(user));
    QObject::connect(avatar, &QAction::triggered, menu, [user] { userAvatarViewerWindow(user); });

    QMenu* advanced = menu->addMenu(MoxGuiIcons::qiconOfShape(IconShape::Advanced), trCommon("Advanced"));
    QAction* copyId = advanced->addAction(MoxGuiIcons::qiconOfShape(IconShape::CopyId),
        trCommon("Copy User ID: %1").arg(user.toString()));
    QObject::connect(copyId, &QAction::triggered, advanced,
        [user] { QGuiApplication::clipboard()->setText(user.toString()); });
    // A separator with text and icon serves as a section heading; some styles draw only the line.
    QAction* wip = advanced->addSeparator();
    wip->setIcon(MoxGuiIcons::qiconOfShape(IconShape::Wip));
    wip->setText(QStringLiteral("WIP"));

    QAction* ignore = advanced->addAction(trProfile("Ignore Messages"));
    ignore->setCheckable(true);
    // Set before the connection is made: setChecked(true) emits toggled, which would otherwise
    // mute an already muted user again.
    ignore->setChecked(isUserMuted(user));
    QObject::connect(ignore, &QAction::toggled, advanced, [user](bool on) {
        if (on)
            addMutedUser(user);
        else
            removeMutedUser(user);
    });

    QAction* rename = advanced->addAction(trProfile("Substitute Name…"));
    QObject::connect(rename, &QAction::triggered, advanced, [user] {
        // Cancelling and confirming an empty field both return an empty string, and both leave the
        // name as it is.
        const QString answer = QInputDialog::getText(nullptr, trProfile("Name Override"), trProfile("New Name"),
            QLineEdit::Normal, QString());
        if (!answer.isEmpty() && g_disClient)
            g_disClient->hack_setUserNameOverride(user, answer);
    });
}

// The entry is enabled without a check; openDirectMessage() decides at the click whether anything
// can be opened.
void DisUserProfileView::addDirectMessageMenuAction(QMenu* menu, FlakeId user)
{
    QAction* dm = menu->addAction(MoxGuiIcons::qiconOfShape(IconShape::DirectMessage), trProfile("Direct Message"));
    QObject::connect(dm, &QAction::triggered, menu, [user] { openDirectMessage(user); });
}

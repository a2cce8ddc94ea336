/*
 * Picks either the active Discord user or a Slack world and paints it as avatar, status dot and
 * name. Tab changes, a new active Discord user and added or removed worlds lead to updateCurAcct,
 * whose setters clear the other service before setting their own, so at most one is shown. The
 * Discord listener and two Slack observers hold the displayed data, and paintEvent reads them at
 * paint time, so changed properties need only a repaint. The Slack user observer takes its user
 * from the world observer and must be refreshed when that changes.
 */
#include "sidebar/MoxOwnUserStatusButton.h"

#include "core/gui/MoxSettings.h"
#include "core/MoxGlobalEvents.h"
#include "discord/ui/DisContextMenus.h"
#include "discord/ui/DisListen.h"
#include "discord/ui/DisManager.h"
#include "discord/ui/DisPaintUtils.h"
#include "discord/ui/DisWindowHooks.h"
#include "slack/model/SkManager.h"
#include "slack/ui/SkPaintUtil.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/nimbralstyle.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPaintEvent>
#include <QtGui/QPixmapCache>
#include <QtWidgets/QFrame>
#include <QtWidgets/QMenu>
#include <QtWidgets/QStyleOption>

using namespace MoxOwnUserStatusButtonImpl;

namespace {

constexpr DisListen::UserProps::Type DisProps = DisListen::UserProps::UserWide; // 43
constexpr Sk::Obs::World::Props WorldProps = 1 | 4;
constexpr Sk::Obs::User::Props UserProps = Sk::Obs::User::AutoName | Sk::Obs::User::Presence; // 33
constexpr Orvo::Type GameIcon = 262;
constexpr int TextInset = 6;
constexpr int DotGap = 7;
constexpr int StatusPixSide = 32;

bool hasSlackUser(const MoxOwnUserStatusButtonPriv* d)
{
    return d->skUser.world() != 0 && !d->skUser.user().isNull();
}

// Looks in the button's own hash, then in the application-wide QPixmapCache, and draws only when
// both miss. QPixmapCache may evict entries; the hash keeps its icons for the button's lifetime.
QIcon statusIcon(MoxOwnUserStatusButtonPriv* d, DisUserStatusCode code)
{
    const int c = int(code);
    auto it = d->statusIcons.constFind(c);
    if (it != d->statusIcons.constEnd())
        return *it;
    const QString key = QStringLiteral("dis-user-status-pix-") + QString::number(c);
    QPixmap pm;
    if (!QPixmapCache::find(key, &pm)) {
        pm = QPixmap(StatusPixSide, StatusPixSide);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        DisPaintUtils::drawUserStatusCircle(&p, QRect(6, 6, 20, 20), code);
        // Ended before the pixmap is copied, since Qt makes a deep copy of a pixmap that still has
        // an active painter.
        p.end();
        QPixmapCache::insert(key, pm);
    }
    QIcon icon;
    icon.addPixmap(pm, QIcon::Normal);
    d->statusIcons.insert(c, icon);
    return icon;
}

// Centres by layout size without scaling: 20 by 20 in a 24 by 24 square starts 2 pixels in, while
// 30 by 30 starts at -3 and spills over the edges.
void drawAvatar(QPainter* p, const SharedImage& avatar, const QRect& square)
{
    if (!avatar)
        return;
    const QSize s = avatar.layoutSize();
    const QRect r(square.left() + (square.width() - s.width()) / 2, square.top() + (square.height() - s.height()) / 2,
        s.width(), s.height());
    p->drawPixmap(r, avatar.pixmap());
}

// Expects l.text to hold the whole panel area, not the narrower text rectangle from layoutFor;
// paintEvent passes a changed copy for that. NimbralStyle gets a fill and a separator line, other
// styles a raised frame.
void paintBackground(MoxOwnUserStatusButton* b, QPainter* p, const Layout& l)
{
    if (qobject_cast<NimbralStyle*>(b->style())) {
        p->fillRect(b->rect(), b->palette().color(QPalette::Window));
        QStyleOption opt;
        opt.initFrom(b);
        opt.rect = l.divider;
        b->style()->drawPrimitive(NimbralStyle::PE_NimbralSeparatorLine, &opt, p, b);
        return;
    }
    QStyleOptionFrame opt;
    opt.initFrom(b);
    QRect panel = QStyle::visualRect(b->layoutDirection(), b->rect(), l.text);
    if (b->layoutDirection() == Qt::RightToLeft)
        panel.setLeft(panel.left() + 1);
    else
        panel.setRight(panel.right() - 1);
    opt.rect = panel;
    opt.frameShape = QFrame::StyledPanel;
    opt.state |= QStyle::State_Raised;
    opt.lineWidth = 1;
    b->style()->drawControl(QStyle::CE_ShapedFrame, &opt, p, b);
}

// Texts one after the other from the text area's leading edge.
void drawTexts(MoxOwnUserStatusButton* b, QPainter* p, const Layout& l, const QString& name,
    const QString& extra = QString())
{
    QRect textRect = l.text;
    textRect.setTop(textRect.top() - 1);
    const QFontMetrics fm(b->font());
    const bool rtl = b->layoutDirection() == Qt::RightToLeft;
    const int flags = Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine;
    p->setFont(b->font());
    p->setPen(b->palette().color(QPalette::WindowText));
    const QString shown = fm.elidedText(name, Qt::ElideRight, textRect.width());
    p->drawText(textRect, flags | (rtl ? Qt::AlignRight : Qt::AlignLeft), shown);
    if (extra.isEmpty())
        return;
    // The extra text starts an underscore's width after the name: 60 pixels of name and a 7-pixel
    // underscore put it 67 pixels in. The elided string is measured, as that is what was drawn.
    const int used = fm.horizontalAdvance(shown) + fm.horizontalAdvance(QLatin1Char('_'));
    QRect rest = textRect;
    if (rtl)
        rest.setRight(rest.right() - used);
    else
        rest.setLeft(rest.left() + used);
    if (rest.width() <= 0)
        return;
    p->setPen(b->palette().color(QPalette::Disabled, QPalette::Text));
    p->drawText(rest, flags | (rtl ? Qt::AlignRight : Qt::AlignLeft), extra);
}

// The cast holds because this callback is set only on the button's WorldObs. The world's user may
// have changed, so the user observer is pointed at it again.
void worldObsChanged(Sk::Obs::World* w, Sk::Obs::World::Props)
{
    updateSlackUserObs(static_cast<WorldObs*>(w)->owner);
}

void userObsChanged(Sk::Obs::User* u, Sk::Obs::User::Props, bool)
{
    static_cast<UserObs*>(u)->owner->update();
}

} // namespace

MoxOwnUserStatusButton::MoxOwnUserStatusButton(QWidget* parent) : QWidget(parent), d(new MoxOwnUserStatusButtonPriv)
{
    d->q = this;
    d->disUser = new DisUserListener(this);
    // The callbacks go through owner, so both owners are set before setCallback and before
    // updateCurAcct gives the observers something to watch.
    d->skWorld.owner = this;
    d->skUser.owner = this;
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    if (g_globalEvents)
        connect(g_globalEvents, &MoxGlobalEvents::preferencesChanged, this, [this] { update(); });
    if (g_disManager)
        connect(g_disManager, &DisManager::activeUserIdChanged, this, [this] { disActiveUserChanged(this); });
    connect(d->disUser, &DisUserListener::propertiesChanged, this, [this] { disUserLnrPropsChanged(this); });
    if (Sk::g_manager)
        connect(Sk::g_manager, &SkManager::worldsAddedRemoved, this,
            [this](const QVector<SkWorld>&, const QVector<SkWorld>& removed) {
                // A removed world has no account left to show.
                if (removed.contains(d->skWorld.world()))
                    clearSlackAcct(this);
                // Must follow the clearing, because setCurAcctSlackOrNone falls back on a world
                // that is still set. Added worlds come through here too, which lets a button
                // without an account pick one up.
                updateCurAcct(this);
            });
    d->skWorld.setCallback(worldObsChanged);
    d->skUser.setCallback(userObsChanged);
    updateCurAcct(this);
}

MoxOwnUserStatusButton::~MoxOwnUserStatusButton() = default;

MoxNavLoc MoxOwnUserStatusButton::navLoc() const
{
    return d->loc;
}

void MoxOwnUserStatusButton::setNavLoc(const MoxNavLoc& loc)
{
    if (loc == d->loc)
        return;
    d->loc = loc;
    updateCurAcct(this);
}

QSize MoxOwnUserStatusButton::sizeHint() const
{
    // Pads the font height by 2 or 3 to reach an even number: 15 gives 2 * (18 / 2) = 18, and 16
    // gives 2 * (19 / 2) = 18 by integer division.
    const int h = fontMetrics().height();
    return QSize(180, 2 * ((h + 3) / 2));
}

QSize MoxOwnUserStatusButton::minimumSizeHint() const
{
    return QSize(140, fontMetrics().height());
}

// ---------------------------------------------------------------------------
// Which account

void MoxOwnUserStatusButtonImpl::updateCurAcct(MoxOwnUserStatusButton* b)
{
    // Tabs tied to a service force that service even when it has no account; the others keep an
    // account that is already shown.
    switch (b->priv()->loc.type) {
    case MoxNav::Type::None:
    case MoxNav::Type::Builtin:
        setCurAcctAnyIfNone(b);
        break;
    case MoxNav::Type::Discord:
        setCurAcctDiscordOrNone(b);
        break;
    case MoxNav::Type::Slack:
        setCurAcctSlackOrNone(b);
        break;
    }
}

void MoxOwnUserStatusButtonImpl::setCurAcctAnyIfNone(MoxOwnUserStatusButton* b)
{
    MoxOwnUserStatusButtonPriv* d = b->priv();
    // Looks at what is shown before calling a setter, since each setter clears the other service.
    // With Slack world 3 shown, Slack is asked first and keeps it; trying Discord first would wipe
    // it.
    if (!d->disUser->isNull()) {
        if (setCurAcctDiscordOrNone(b))
            return;
    } else if (d->skWorld.world() != 0) {
        if (setCurAcctSlackOrNone(b))
            return;
    }
    if (!setCurAcctDiscordOrNone(b))
        setCurAcctSlackOrNone(b);
}

void MoxOwnUserStatusButtonImpl::clearDisAcct(MoxOwnUserStatusButton* b)
{
    MoxOwnUserStatusButtonPriv* d = b->priv();
    if (d->disUser->isNull())
        return;
    d->disUser->clear();
    b->update();
}

void MoxOwnUserStatusButtonImpl::clearSlackAcct(MoxOwnUserStatusButton* b)
{
    MoxOwnUserStatusButtonPriv* d = b->priv();
    if (d->skWorld.world() == 0)
        return;
    d->skWorld.setParams(0, 0);
    d->skUser.setParams(0, SkId(), 0, 0);
    b->update();
}

bool MoxOwnUserStatusButtonImpl::setCurAcctDiscordOrNone(MoxOwnUserStatusButton* b)
{
    MoxOwnUserStatusButtonPriv* d = b->priv();
    clearSlackAcct(b);
    const FlakeId active = g_disManager ? g_disManager->activeUserId() : FlakeId();
    if (active != d->disUser->params().userId) {
        if (active.isNull())
            d->disUser->clear();
        else
            d->disUser->setParams({active, FlakeId(), b->height(), DisProps});
    }
    b->update();
    return !d->disUser->isNull();
}

bool MoxOwnUserStatusButtonImpl::setCurAcctSlackOrNone(MoxOwnUserStatusButton* b)
{
    MoxOwnUserStatusButtonPriv* d = b->priv();
    clearDisAcct(b);
    const MoxNavLoc& loc = d->loc;
    SkWorld world = 0;
    // The tab's own world wins, then the world already shown, then the manager's first. With world
    // 3 shown, a tab on world 5 switches to 5, while a Slack tab with world 0 stays on 3.
    if (loc.type == MoxNav::Type::Slack && loc.skWorld != 0)
        world = loc.skWorld;
    else if (d->skWorld.world() != 0)
        world = d->skWorld.world();
    else if (Sk::g_manager && Sk::g_manager->worldCount() >= 1)
        world = Sk::g_manager->worldAt(0);
    // world is 0 only if none is shown and the manager has none to offer, and then the two are
    // equal. Dropping a shown world is left to clearSlackAcct.
    if (world != d->skWorld.world()) {
        d->skWorld.setParams(world, world ? WorldProps : 0);
        // Called directly, so the button does not go on showing the previous world's user until
        // the world callback arrives.
        updateSlackUserObs(b);
    }
    return d->skWorld.world() != 0;
}

void MoxOwnUserStatusButtonImpl::updateSlackUserObs(MoxOwnUserStatusButton* b)
{
    MoxOwnUserStatusButtonPriv* d = b->priv();
    const SkWorld world = d->skWorld.world();
    if (world == 0)
        d->skUser.setParams(0, SkId(), 0, 0);
    else
        d->skUser.setParams(world, d->skWorld.user(), UserProps, b->height());
    b->update();
}

void MoxOwnUserStatusButtonImpl::disActiveUserChanged(MoxOwnUserStatusButton* b)
{
    // Makes the full choice again instead of setting the Discord user directly, so a Slack tab
    // keeps its Slack account when the Discord user changes.
    updateCurAcct(b);
}

void MoxOwnUserStatusButtonImpl::disUserLnrPropsChanged(MoxOwnUserStatusButton* b)
{
    b->update();
}

// ---------------------------------------------------------------------------
// Painting

Layout MoxOwnUserStatusButtonImpl::layoutFor(const MoxOwnUserStatusButton* b)
{
    // At 180 by 24, s is 24: the avatar takes x 0 to 23, the inset moves the text to 30, the dot
    // is 24 / 3 = 8 wide at 30, and the text starts at 30 + 8 + 7 = 45 with 135 left. setLeft
    // keeps the right edge, so each step narrows the text. A button narrower than it is tall gives
    // its whole width to the avatar.
    const int w = b->width(), h = b->height();
    const int s = qMin(w, h);
    // In left-to-right terms, mirrored at the end.
    Layout l;
    l.avatar = QRect(0, 0, s, h);
    QRect text(s, 0, w - s, h);
    l.divider = QRect(w - 1, 0, 1, h);
    text.setLeft(text.left() + TextInset);
    const int dot = text.height() / 3;
    l.dot = QRect(text.left(), text.top(), dot, text.height());
    text.setLeft(text.left() + dot + DotGap);
    l.text = text;
    const Qt::LayoutDirection dir = b->layoutDirection();
    const QRect all = b->rect();
    l.avatar = QStyle::visualRect(dir, all, l.avatar);
    l.dot = QStyle::visualRect(dir, all, l.dot);
    l.text = QStyle::visualRect(dir, all, l.text);
    l.divider = QStyle::visualRect(dir, all, l.divider);
    return l;
}

void MoxOwnUserStatusButton::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    const Layout l = layoutFor(this);
    {
        // The frame panel covers the text area before the text moves in.
        Layout panel = l;
        // At 180 by 24, left to right, the panel starts at 24, right after the avatar, while
        // l.text starts at 45. Only the copy is changed, so the texts still use l.
        const int s = qMin(width(), height());
        panel.text = QStyle::visualRect(layoutDirection(), rect(), QRect(s, 0, width() - s, height()));
        paintBackground(this, &p, panel);
    }
    if (!d->disUser->isNull()) {
        DisPaintUtils::drawUserStatusCircle(&p, l.dot, DisUserStatusCode(d->disUser->userStatusCode()));
        QString discrim;
        if (g_preferences && g_preferences->display_discriminator)
            discrim = d->disUser->userDiscrim();
        drawTexts(this, &p, l, d->disUser->userName(), discrim);
        if (event->region().intersects(l.avatar))
            drawAvatar(&p, d->disUser->userAvatar(), l.avatar);
    } else if (d->skWorld.world() != 0) {
        const QString name = d->skUser.autoName();
        drawTexts(this, &p, l, name.isEmpty() ? Sk::unknownUserName() : name);
        SkPaintUtil::drawUserPresCircle(&p, palette(), l.dot, d->skUser.pres());
        drawAvatar(&p, d->skUser.avatar(), l.avatar);
    } else {
        drawTexts(this, &p, l, QCoreApplication::translate("Mox_Accounts_View", "No accounts online"));
    }
}

void MoxOwnUserStatusButton::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int h = height();
    // A change of width alone leaves the listener as it is. Otherwise a copy of its parameters is
    // altered, which keeps the user and properties.
    if (!d->disUser->isNull() && d->disUser->params().avatarSize != h) {
        DisListen::UserParams p = d->disUser->params();
        p.avatarSize = h;
        d->disUser->setParams(p);
        update();
    }
    if (hasSlackUser(d.get())) {
        d->skUser.setParams(d->skUser.world(), d->skUser.user(), UserProps, h);
        update();
    }
}

// ---------------------------------------------------------------------------
// The status menu

void MoxOwnUserStatusButton::mousePressEvent(QMouseEvent* event)
{
    // The base class ignores the press, so it travels on to the parent widget. This covers other
    // mouse buttons, Slack accounts and the empty state.
    if (event->button() != Qt::LeftButton || d->disUser->isNull()) {
        QWidget::mousePressEvent(event);
        return;
    }
    showDiscordStatusChangeMenu(this, d->disUser->params().userId);
}

QMenu* MoxOwnUserStatusButtonImpl::showDiscordStatusChangeMenu(MoxOwnUserStatusButton* b, FlakeId user)
{
    // The actions capture the user id by value, so a pick applies to the account the menu was
    // opened for even if the active user changes meanwhile.
    MoxOwnUserStatusButtonPriv* d = b->priv();
    auto* menu = new QMenu(b);
    // Hidden by a pick as well as by closing.
    QObject::connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    for (DisUserStatusCode code : {DisUserStatusCode::Online, DisUserStatusCode::Idle, DisUserStatusCode::DoNotDisturb,
             DisUserStatusCode::Offline}) {
        QAction* a = menu->addAction(statusIcon(d, code), DisPaintUtils::userStatusCodeToText(code));
        a->setIconVisibleInMenu(true);
        // A pick hides the menu before triggered is sent. deleteLater waits for the event loop, so
        // the menu, which is this connection's context, still exists then.
        QObject::connect(a, &QAction::triggered, menu, [user, code] {
            if (g_disManager)
                g_disManager->setPreferredUserStatus(user, code);
        });
    }
    menu->addSeparator();
    QAction* game = menu->addAction(MoxGuiIcons::qiconOfShape(GameIcon),
        QCoreApplication::translate("Discord_Common_Menus", "Game\u2026"));
    game->setIconVisibleInMenu(true);
    QPointer<QWidget> window = b->window();
    QObject::connect(game, &QAction::triggered, menu, [window, user] {
        if (window)
            DisSocialWindows::openGameStatusEditDialog(window, user);
    });
    menu->addSeparator();
    DisContextMenus::addUserBannerMenuAction(menu, user);
    menu->popup(b->mapToGlobal(QPoint(0, 0)));
    return menu;
}

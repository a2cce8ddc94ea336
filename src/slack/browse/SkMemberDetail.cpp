/*
 * Shows one user in a form whose rows are refilled as the model reports changes.
 * SkMemberDetailWidget binds a user observer, whose callback passes a mask of changed properties
 * to updateUserData; a changed team id rebinds a second observer, which supplies the team name.
 * The avatar widget has an observer of its own and repaints when its image changes.
 */
#include "slack/browse/SkMemberDetailImpl.h"

#include "slack/session/SkValues.h"
#include "slack/ui/SkBanner.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QPainter>
#include <QtGui/QPaintEvent>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

namespace {

constexpr int MaxAvatarSize = 256;
constexpr int PaneAvatarSize = 64;
constexpr int MinWidthChars = 50;

QString trD(const char* text)
{
    return QCoreApplication::translate("Slack_Member_Details", text);
}

} // namespace

// ---- SkUserAvatarWidget -------------------------------------------------------------------

class SkUserAvatarWidgetPriv {
public:
    struct Obs : Sk::Obs::User {
        SkUserAvatarWidget* owner = nullptr;
    };
    Obs obs;
};

SkUserAvatarWidget::SkUserAvatarWidget(QWidget* parent) : QWidget(parent), d(new SkUserAvatarWidgetPriv)
{
    d->obs.owner = this;
    // Bound to nobody yet, but the size is set now, so sizeHint gives 64 by 64 plus margins before
    // any user is known.
    d->obs.setParams(0, SkId(), 0, PaneAvatarSize);
    // The callback receives only the base observer, so it casts back to Obs to find the widget; it
    // must therefore be installed on Obs objects only.
    d->obs.setCallback([](Sk::Obs::User* o, Sk::Obs::User::Props, bool avatarChanged) {
        if (!avatarChanged)
            return;
        SkUserAvatarWidget* w = static_cast<SkUserAvatarWidgetPriv::Obs*>(o)->owner;
        w->update(w->contentsRect());
    });
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

SkUserAvatarWidget::~SkUserAvatarWidget() = default;

SkWorld SkUserAvatarWidget::world() const
{
    return d->obs.world();
}
SkId SkUserAvatarWidget::user() const
{
    return d->obs.user();
}
int SkUserAvatarWidget::avatarSize() const
{
    return d->obs.avatarSize();
}

void SkUserAvatarWidget::setWorldAndUser(SkWorld world, SkId user)
{
    if (world == d->obs.world() && user == d->obs.user())
        return;
    d->obs.setParams(world, user, d->obs.props(), d->obs.avatarSize());
    update();
}

void SkUserAvatarWidget::setAvatarSize(int size)
{
    // For example, 300 becomes 256 and -5 becomes 0. The clamped value is the one compared, so
    // asking for 300 twice changes nothing the second time.
    size = qBound(0, size, MaxAvatarSize);
    if (size == d->obs.avatarSize())
        return;
    d->obs.setParams(d->obs.world(), d->obs.user(), d->obs.props(), size);
    // The size policy is fixed and sizeHint follows the avatar size, so the parent layout has to
    // ask again.
    updateGeometry();
}

QSize SkUserAvatarWidget::sizeHint() const
{
    const QMargins m = contentsMargins();
    const int s = d->obs.avatarSize();
    return QSize(s + m.left() + m.right(), s + m.top() + m.bottom());
}

void SkUserAvatarWidget::paintEvent(QPaintEvent* e)
{
    const SharedImage& image = d->obs.avatar();
    const QRect r = contentsRect();
    if (!image || !r.intersects(e->rect()))
        return;
    QPainter p(this);
    p.drawPixmap(r.topLeft(), image.pixmap());
}

// ---- SkMemberDetailWidget -----------------------------------------------------------------

namespace SkMemberDetailImpl {

Priv::Priv(SkMemberDetailWidget* q) : QObject(q), q(q)
{
    userObs.owner = this;
    teamObs.owner = this;
    userObs.setCallback([](Sk::Obs::User* o, Sk::Obs::User::Props changed, bool) {
        static_cast<UserObs*>(o)->owner->updateUserData(false, changed);
    });
    teamObs.setCallback([](Sk::Obs::Team* o, Sk::Obs::Team::Props changed, bool) {
        static_cast<TeamObs*>(o)->owner->updateTeamData(changed);
    });
}

// Rewrites just the rows named in the mask. A true first marks a new binding and also writes the
// user id, which no model change touches.
void Priv::updateUserData(bool first, Sk::Obs::User::Props changed)
{
    using U = Sk::Obs::User;
    const bool hasUser = !user.isNull();
    // With no user the role rows stay blank, since "No" would be a statement about nobody.
    const auto yesNo = [hasUser](bool on) { return hasUser ? trD(on ? "Yes" : "No") : QString(); };
    if (changed & U::DisplayName)
        displayName->setText(userObs.displayName());
    if (changed & U::RealName)
        realName->setText(userObs.realName());
    if (changed & U::StatusEmoji)
        statusEmoji->setText(userObs.statusEmoji());
    if (changed & U::Presence) {
        const int pres = userObs.pres();
        presence->setText(pres == 1 ? trD("Active") : pres == 2 ? trD("Away") : QString());
    }
    // UserProps is 758, or 0x2F6, which contains this bit, so a new binding fills the bot row too.
    if (changed & 0x80)
        bot->setText(yesNo(userObs.isBot()));
    if (changed & U::PermLevel)
        admin->setText(yesNo(userObs.isAdmin()));
    if (changed & U::TeamId) {
        teamId->setText(userObs.team().toString());
        // Move the observer to the new team before writing the row: updateTeamData reads teamObs
        // and would otherwise show the previous team's name.
        teamObs.setParams(world, userObs.team(), 1, 0);
        updateTeamData(1);
    }
    if (first)
        userId->setText(user.toString());
}

void Priv::updateTeamData(Sk::Obs::Team::Props changed)
{
    if (!(changed & 1))
        return;
    QString name = teamObs.name();
    // A bound team whose name is empty gets the placeholder; with no world or no team the row
    // stays empty.
    if (name.isEmpty() && teamObs.world() != 0 && !teamObs.team().isNull())
        name = Sk::unknownUserName();
    team->setText(name);
}

} // namespace SkMemberDetailImpl

using namespace SkMemberDetailImpl;

// Priv is a QObject child of this widget, which deletes it, so d is a plain pointer. The row
// widgets must all exist before a user is set, because updateUserData uses them without null
// checks.
SkMemberDetailWidget::SkMemberDetailWidget(QWidget* parent) : QWidget(parent), d(new Priv(this))
{
    const auto label = [this] {
        auto* l = new QLabel(this);
        // QLabel's default format would render a name that looks like markup as rich text.
        l->setTextFormat(Qt::PlainText);
        return l;
    };
    const auto edit = [this] {
        auto* e = new QLineEdit(this);
        e->setReadOnly(true);
        return e;
    };
    d->banner = new Sk::UserBannerWidget(this);
    d->team = label();
    d->displayName = edit();
    d->realName = edit();
    d->statusEmoji = edit();
    d->presence = label();
    d->bot = label();
    d->admin = label();
    d->userId = edit();
    d->teamId = edit();
    d->avatar = new SkUserAvatarWidget(this);
    d->avatar->setAvatarSize(PaneAvatarSize);

    auto* form = new QFormLayout;
    form->addRow(trD("User"), d->banner);
    form->addRow(trD("Team"), d->team);
    form->addRow(trD("Display Name"), d->displayName);
    form->addRow(trD("Real Name"), d->realName);
    form->addRow(trD("Status Emoji"), d->statusEmoji);
    form->addRow(trD("Presence"), d->presence);
    form->addRow(trD("Bot"), d->bot);
    form->addRow(trD("Admin"), d->admin);
    form->addRow(trD("User ID"), d->userId);
    form->addRow(trD("Team ID"), d->teamId);
    form->addRow(trD("Avatar"), d->avatar);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(form);
    layout->addStretch(1);
}

SkMemberDetailWidget::~SkMemberDetailWidget() = default;

SkWorld SkMemberDetailWidget::world() const
{
    return d->world;
}
SkId SkMemberDetailWidget::user() const
{
    return d->user;
}

void SkMemberDetailWidget::setWorldAndUser(SkWorld world, SkId user)
{
    if (world == d->world && user == d->user)
        return;
    // Set these before updateUserData, which reads user for the role rows and world for the team
    // observer.
    d->world = world;
    d->user = user;
    d->userObs.setParams(world, user, UserProps, 0);
    d->updateUserData(true, UserProps);
    d->banner->setParams(world, user);
    d->avatar->setWorldAndUser(world, user);
}

QSize SkMemberDetailWidget::sizeHint() const
{
    QSize s = layout()->sizeHint();
    // At least 50 average characters wide: at 7 pixels each, a layout hint of 280 becomes 350.
    s.setWidth(qMax(s.width(), MinWidthChars * fontMetrics().averageCharWidth()));
    return s;
}

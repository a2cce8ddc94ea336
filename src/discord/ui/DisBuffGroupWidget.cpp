/*
 * Shows one author's group of chat messages: an avatar beside a column headed by a line with name,
 * nick, discriminator and time, and above them an optional band saying that messages are missing.
 * setFramingContent chooses the author and points the user listener at it; changes the listener
 * reports then flow through updateFromUserProps into the header line and the avatar label. It also
 * decides whether the band exists and resets its state, so setBand has to be called after it.
 * updateFromPreferences applies fonts, avatar size, padding and the set of wanted properties
 * again. The band's space is made by enlarging the layout's top margin, so its height and the
 * margins must change together.
 */
#include "discord/ui/DisBuffGroupWidget.h"
#include "discord/ui/DisContextMenus.h"

#include "core/gui/MoxAppTheme.h"
#include "core/gui/MoxSettings.h"
#include "core/gui/nimbralcolor.h"
#include "discord/client/DisCache.h"
#include "discord/client/DisClient.h"
#include "discord/ui/DisListen.h"
#include "discord/ui/DisPaintUtils.h"
#include "discord/ui/DisUserProfile.h"

#include <QtCore/QDateTime>
#include <QtCore/QLocale>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace {
// The guild member menu with an own user and a guild, else the plain user menu.
void popupAuthorMenu(QWidget* parent, FlakeId ownUser, FlakeId guild, FlakeId user, const QPoint& at)
{
    if (!ownUser.isNull() && !guild.isNull())
        DisContextMenus::popupGuildUserContextMenu(parent, ownUser, guild, user, at);
    else
        DisContextMenus::popupUserContextMenu(parent, user, at);
}

constexpr int NickGap = 8;
constexpr int DiscriminatorGap = 5;
// Has to cover each flag wantedByPrefs can set, because updateFromPreferences clears these bits
// before adding the current choice; a flag left out could not be switched off again.
constexpr DisListen::UserProps::Type PrefDependentProps = 0x2E; // nick, discriminator, avatar, status

QFont messageFont()
{
    return g_preferences ? g_preferences->message_buffer : QFont();
}

int avatarSideBounded()
{
    // Limits the setting to 8..256, so 4 gives 8 and 1000 gives 256; without preferences the side
    // is 32.
    return g_preferences ? qBound(8, g_preferences->chat_avatar_size, 256) : 32;
}

bool avatarsOn()
{
    return g_preferences && g_preferences->avatars_in_chat;
}

DisListen::UserProps::Type wantedByPrefs()
{
    using namespace DisListen::UserProps;
    Type props = 0;
    if (g_preferences && g_preferences->display_discord_nicknames)
        props |= Nick;
    if (g_preferences && g_preferences->display_discriminator)
        props |= Discrim;
    if (g_preferences && g_preferences->display_user_status_in_chat)
        props |= Status;
    if (avatarsOn())
        props |= Avatar;
    return props;
}
}

// ---------------------------------------------------------------- header line

DisGroupUserLine::DisGroupUserLine(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Without tracking, Qt sends move events only while a button is held, and mouseMoveEvent could
    // not change the cursor on plain hovering.
    setMouseTracking(true);
}

void DisGroupUserLine::setDisplayFonts(const QFont& font)
{
    setFont(font);
    m_nameFont = font;
    m_nameFont.setWeight(QFont::Bold);
    m_nickFont = font;
    m_nickFont.setItalic(true);
    m_discriminatorFont = font;
    m_timeFont = font;
    // Measured with the bold name font; updateGeometry then tells the layout that the size hint
    // may have changed.
    m_lineHeight = QFontMetrics(m_nameFont).height();
    updateGeometry();
    update();
}

// An unset optional leaves its field as it is, so callers can send only what they know:
// setFramingContent sends the time, updateFromUserProps the user's properties. A repaint is
// requested only if some value really differs.
void DisGroupUserLine::setParams(const Params& p)
{
    bool changed = false;
    auto take = [&changed](QString& field, const std::optional<QString>& v) {
        if (v && *v != field) {
            field = *v;
            changed = true;
        }
    };
    take(m_name, p.name);
    take(m_nick, p.nick);
    take(m_discriminator, p.discriminator);
    if (p.roleColor && *p.roleColor != m_roleColor) {
        m_roleColor = *p.roleColor;
        changed = true;
    }
    if (p.bot && *p.bot != m_bot) {
        m_bot = *p.bot;
        changed = true;
    }
    if (p.statusCode && *p.statusCode != m_statusCode) {
        m_statusCode = *p.statusCode;
        changed = true;
    }
    // The text is formatted here, once per new time, and not in each paint. clearParams puts
    // m_timeMs back to -1 along with emptying the text, so the same time arriving afterwards is
    // formatted again.
    if (p.timeMs && *p.timeMs != m_timeMs) {
        m_timeMs = *p.timeMs;
        const QDateTime t = QDateTime::fromMSecsSinceEpoch(m_timeMs).toLocalTime();
        const QLocale locale = QLocale::system();
        m_timeText = locale.toString(t.time(), QLocale::ShortFormat) + QStringLiteral("  ")
            + locale.toString(t.date(), QLocale::ShortFormat);
        changed = true;
    }
    if (changed)
        update();
}

void DisGroupUserLine::clearParams()
{
    m_name.clear();
    m_nick.clear();
    m_discriminator.clear();
    m_timeText.clear();
    m_roleColor = QColor();
    // Drops the hit area of the old name at once instead of waiting for the next paint.
    m_nameRect = QRect();
    m_timeMs = -1;
    m_statusCode = 0;
    m_bot = false;
    update();
}

// Draws from left to right with x as the first free pixel after the last item. It also records
// where the name landed, which the mouse handling depends on, so the clickable area is that of the
// latest paint.
void DisGroupUserLine::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect r = rect();
    const int h = r.height();
    int x = 0;
    if (m_statusCode != 0) {
        // With a row of 20 pixels the circle is 8 wide, starts at (20 - 8) / 2 = 6 from the top,
        // and the name begins at x = 12.
        const int diameter = qRound(0.4 * h);
        DisPaintUtils::drawUserStatusCircle(&p, QRect(0, (h - diameter) / 2, diameter, diameter),
            DisUserStatusCode(m_statusCode));
        x = diameter + 4;
    }
    const QColor textColor = m_roleColor.isValid() ? m_roleColor : palette().color(QPalette::Text);
    p.setPen(textColor);
    p.setFont(m_nameFont);
    QRect used;
    p.drawText(QRect(x, 0, qMax(0, r.width() - x), h), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_name,
        &used);
    m_nameRect = m_name.isEmpty() ? QRect() : used;
    // QRect::right() is the last pixel inside the rectangle, hence the + 1: a name at 12 that is
    // 50 wide has right() 61, and x becomes 62. With no name, x stays just after the status
    // circle.
    x = m_name.isEmpty() ? x : used.right() + 1;
    if (!m_nick.isEmpty()) {
        p.setFont(m_nickFont);
        // The pen is unchanged here, so the nick shares the name's role colour. qMax keeps the
        // width from going negative when the name has used up the row.
        p.drawText(QRect(x + NickGap, 0, qMax(0, r.width() - x - NickGap), h),
            Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_nick, &used);
        x = used.right() + 1;
    }
    if (!m_discriminator.isEmpty()) {
        p.setFont(m_discriminatorFont);
        p.setPen(palette().color(QPalette::Disabled, QPalette::Text));
        p.drawText(QRect(x + DiscriminatorGap, 0, qMax(0, r.width() - x - DiscriminatorGap), h),
            Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_discriminator);
    }
    if (!m_timeText.isEmpty()) {
        p.setFont(m_timeFont);
        p.setPen(MoxAppTheme::getGlobalThemeColors().chat_timestamp);
        // Aligned to the right edge of the whole row, one pixel in, independently of x.
        p.drawText(r.adjusted(0, 0, -1, 0), Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, m_timeText);
    }
}

void DisGroupUserLine::mouseMoveEvent(QMouseEvent* event)
{
    const bool overName = m_nameRect.isValid() && m_nameRect.contains(event->pos());
    if (overName)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    QWidget::mouseMoveEvent(event);
}

// ---------------------------------------------------------------- group widget

class DisBuffGroupWidgetPriv : public DisUserListener {
public:
    explicit DisBuffGroupWidgetPriv(DisBuffGroupWidget* q) : DisUserListener(nullptr), q(q) {}

    // Copies only the properties in the mask from the listener to the header and the avatar label.
    // The rest stay unset in the parameters, which setParams takes as no change.
    void updateFromUserProps(DisListen::UserProps::Type mask)
    {
        using namespace DisListen::UserProps;
        DisGroupUserLine::Params p;
        if (mask & Name)
            p.name = userName();
        if (mask & Nick)
            p.nick = userNick();
        if (mask & Discrim)
            p.discriminator = userDiscrim();
        if (mask & Status)
            p.statusCode = userStatusCode();
        if (mask & RoleColor)
            p.roleColor = userRoleColor();
        if (mask & Avatar) {
            const SharedImage avatar = userAvatar();
            // Clearing matters when the author changes: otherwise the previous author's picture
            // would stay until a new one arrives.
            if (avatar.isNull())
                avatarLabel->clear();
            else
                avatarLabel->setPixmap(avatar.pixmap());
        }
        line->setParams(p);
    }

    void authorEvent(QObject* watched, QEvent* event, bool* consumed);

    DisBuffGroupWidget* q;
    DisGroupUserLine* line = nullptr;
    QLabel* avatarLabel = nullptr;
    QHBoxLayout* outer = nullptr;
    FlakeId author;
    FlakeId guild;
    QPointer<DisBuffWidgetsManager> pool;
    QColor separatorColor;
    int padding = 0;
    bool drawSeparator = true;
    bool holeAbove = false;
    bool edgeAbove = false;
    FlakeId bandKey;
    FlakeId bandRow;
    DisBandState bandState = DisBandState::ScrollToLoad;
    int bandWaitS = 0;
    // The band's height for a width, whatever it says.
    mutable int bandHeightWidth = -1;
    mutable int bandHeightValue = 0;

    // The band above the header that tells messages are missing there and
    // what is known of their page; its words wrap in a narrow log.
    bool band() const { return holeAbove || edgeAbove; }
    QString bandText() const { return DisBuffGroupWidget::bandText(bandState, bandWaitS); }
    // Leaves 4 pixels at each side and 3 above and below, so a 200 pixel wide widget wraps the
    // words at 192. The minimum of 1 keeps the rectangle valid in very small widgets.
    QRect bandTextRect(int height) const { return QRect(4, 3, qMax(q->width() - 8, 1), qMax(height - 6, 1)); }
    // Reserves room for the tallest text among the states, so that a change from loading to
    // failed, say, does not move the messages below. The result is kept until the width changes or
    // updateFromPreferences resets bandHeightWidth to -1.
    int bandHeight() const
    {
        if (!band())
            return 0;
        if (bandHeightWidth != q->width()) {
            // The tallest of what it may say (a wait of the widest length).
            const QRect r = bandTextRect(1 << 20);
            int h = 0;
            for (DisBandState st : {DisBandState::ScrollToLoad, DisBandState::Loading, DisBandState::Failed,
                     DisBandState::Waiting, DisBandState::Unavailable}) {
                // These give "59 s" and "59 min", a two-digit number with each unit; states other
                // than Waiting ignore the value.
                for (int waitS : {59, 59 * 60}) {
                    const QString text = DisBuffGroupWidget::bandText(st, waitS);
                    h = qMax(h, q->fontMetrics().boundingRect(r, BandTextFlags, text).height());
                }
            }
            bandHeightWidth = q->width();
            bandHeightValue = h + 6;
        }
        return bandHeightValue;
    }
    static constexpr int BandTextFlags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;
    // Puts the band's height on top of the normal top margin, which moves the avatar and the
    // column below it. With padding 2 and a band of 20, the top margin is 2 + 4 + 20 = 26.
    void applyMargins()
    {
        QMargins m = DisBuffGroupWidget::groupBuffContentMargins(padding);
        m.setTop(m.top() + bandHeight());
        // Equal margins are left alone to avoid a needless new layout pass, as this also runs from
        // resizeEvent.
        if (outer->contentsMargins() != m)
            outer->setContentsMargins(m);
    }
};

// Handles presses and context menus that eventFilter passes on from the header line and the avatar
// label. On the line only the name reacts; its rectangle and the event position are both in the
// line's coordinates. The avatar reacts over its whole area. consumed becomes true only when a
// profile or menu was opened, so other events carry on as usual.
void DisBuffGroupWidgetPriv::authorEvent(QObject* watched, QEvent* event, bool* consumed)
{
    *consumed = false;
    if (author.isNull())
        return;
    const bool onLine = watched == line;
    if (event->type() == QEvent::MouseButtonPress) {
        auto* me = static_cast<QMouseEvent*>(event);
        if (onLine && !line->nameRect().contains(me->pos()))
            return;
        if (me->button() == Qt::LeftButton) {
            DisUserProfileView::userProfileViewWindow(author);
            *consumed = true;
        }
    } else if (event->type() == QEvent::ContextMenu) {
        auto* ce = static_cast<QContextMenuEvent*>(event);
        if (onLine && !line->nameRect().contains(ce->pos()))
            return;
        const FlakeId own = g_disClient ? g_disClient->hack_getDefaultUserId() : FlakeId();
        // Without an own user the guild is dropped as well, which makes popupAuthorMenu choose the
        // plain user menu.
        popupAuthorMenu(q, own.isNull() ? FlakeId() : own, own.isNull() ? FlakeId() : guild, author, ce->globalPos());
        *consumed = true;
    }
}

DisBuffGroupWidget::DisBuffGroupWidget(DisBuffWidgetsManager* pool, QWidget* parent)
    : QWidget(parent), d(new DisBuffGroupWidgetPriv(this))
{
    d->pool = pool;
    d->padding = extraPaddingBounded();
    const QPalette pal = palette();
    // A dark window gets the larger factor. darker(114) divides the colour's HSV value by 1.14, so
    // 228 becomes 200.
    const int factor = pal.color(QPalette::Window).lightness() < 128 ? 114 : 107;
    d->separatorColor = pal.color(QPalette::Base).darker(factor);

    d->line = new DisGroupUserLine(this);
    d->avatarLabel = new QLabel(this);
    d->avatarLabel->setCursor(Qt::PointingHandCursor);
    // The filter on the label, and the one on the line below, bring their mouse events to
    // authorEvent without subclassing QLabel.
    d->avatarLabel->installEventFilter(this);

    d->outer = new QHBoxLayout(this);
    d->outer->setContentsMargins(groupBuffContentMargins(d->padding));
    d->outer->setSpacing(3);
    d->outer->addWidget(d->avatarLabel, 0, Qt::AlignTop);
    m_contentLayout = new QVBoxLayout;
    m_contentLayout->setContentsMargins(3, 0, 0, 0);
    m_contentLayout->setSpacing(0);
    m_contentLayout->addWidget(d->line);
    auto* spacer = new QHBoxLayout;
    spacer->setContentsMargins(0, 0, 1, 0);
    m_contentLayout->addLayout(spacer);
    d->outer->addLayout(m_contentLayout, 1);
    d->outer->setAlignment(m_contentLayout, Qt::AlignTop);

    connect(d.get(), &DisUserListener::propertiesChanged, this,
        [this](DisListen::UserProps::Type mask) { d->updateFromUserProps(mask); });
    d->line->installEventFilter(this);
    // Has to come after the line, the label and the outer layout are created, since it uses them.
    updateFromPreferences();
}

DisBuffGroupWidget::~DisBuffGroupWidget() = default;

int DisBuffGroupWidget::extraPaddingBounded()
{
    return g_preferences ? qBound(0, g_preferences->extra_message_group_padding, 100) : 0;
}

QMargins DisBuffGroupWidget::groupBuffContentMargins(int padding)
{
    return QMargins(3, padding + 4, 3, padding + 3);
}

// Fills in the frame for a group. The listener is set up again only when the author differs; the
// time, separator and band flags are applied on each call.
void DisBuffGroupWidget::setFramingContent(const DisBuffGroupParams& params)
{
    using namespace DisListen::UserProps;
    d->guild = params.guildId;
    DisGroupUserLine::Params header;
    header.timeMs = params.timeMs;
    if (params.userId != d->author) {
        d->author = params.userId;
        if (!d->author.isNull()) {
            DisListen::UserParams up;
            up.userId = d->author;
            up.guildId = d->guild;
            up.avatarSize = d->avatarLabel->height();
            // Name and role colour are requested whatever the preferences say; the other
            // properties cost a subscription only if they are displayed.
            up.props = Name | RoleColor | wantedByPrefs();
            d->setParams(up);
        } else {
            d->clear();
        }
        // All includes the properties the preferences leave out, so each of these header fields is
        // rewritten for the new author.
        d->updateFromUserProps(All);
        header.bot = !d->author.isNull() && DisCache::userIsBot(d->author);
    }
    d->line->setParams(header);
    d->drawSeparator = params.drawSeparator;
    // Only a change of these flags resets the band. While they stay the same, the key, row, state
    // and wait from the last setBand are kept.
    if (params.holeAbove != d->holeAbove || params.edgeAbove != d->edgeAbove) {
        d->holeAbove = params.holeAbove;
        d->edgeAbove = params.edgeAbove;
        d->bandKey = FlakeId();
        d->bandRow = FlakeId();
        d->bandState = DisBandState::ScrollToLoad;
        d->bandWaitS = 0;
        // Needed whenever the band appears or goes, as its height is part of the top margin.
        d->applyMargins();
        update();
    }
}

// Changes what an existing band says and which key and row it stands for. The key and row are
// stored even when the words stay the same and no repaint follows.
void DisBuffGroupWidget::setBand(FlakeId key, FlakeId row, DisBandState state, int waitS)
{
    d->bandKey = key;
    d->bandRow = row;
    // A wait means something only in the Waiting state. With it zeroed, going from Loading with 0
    // to Loading with 30 counts as no change and returns early below.
    if (state != DisBandState::Waiting)
        waitS = 0;
    if (state == d->bandState && waitS == d->bandWaitS)
        return;
    d->bandState = state;
    d->bandWaitS = waitS;
    // Its height stays: only the words change.
    if (d->band())
        update(QRect(0, 0, width(), d->bandHeight()));
}

FlakeId DisBuffGroupWidget::bandKey() const
{
    return d->bandKey;
}

FlakeId DisBuffGroupWidget::bandRow() const
{
    return d->bandRow;
}

DisBandState DisBuffGroupWidget::bandState() const
{
    return d->bandState;
}

int DisBuffGroupWidget::bandWaitS() const
{
    return d->bandWaitS;
}

QString DisBuffGroupWidget::bandText() const
{
    return d->bandText();
}

// Turns a wait into short text: seconds below one minute, whole minutes from there on. Zero or
// negative input reads as 1 s.
QString DisBuffGroupWidget::waitText(int seconds)
{
    // A no-break space: a wrapped line never leaves the unit without its number.
    if (seconds < 60)
        return QCoreApplication::translate("DisBuffGroupWidget", "%1\u00a0s").arg(qMax(1, seconds));
    // Rounds up, so the text does not promise too short a wait: 60 gives (60 + 59) / 60 = 1
    // minute, 61 gives 2.
    return QCoreApplication::translate("DisBuffGroupWidget", "%1\u00a0min").arg((seconds + 59) / 60);
}

// bandHeight measures the texts returned here, so a state with new words must also be added to its
// list, or the words may not fit the band.
QString DisBuffGroupWidget::bandText(DisBandState state, int waitS)
{
    switch (state) {
    case DisBandState::Loading:
        return QCoreApplication::translate("DisBuffGroupWidget", "Messages missing here: loading…");
    case DisBandState::Failed:
        return QCoreApplication::translate("DisBuffGroupWidget",
            "Messages missing here: could not be loaded; scroll here to try again");
    case DisBandState::Waiting:
        return QCoreApplication::translate("DisBuffGroupWidget",
            "Messages missing here: could not be loaded; trying again in %1")
            .arg(waitText(waitS));
    case DisBandState::Unavailable:
        return QCoreApplication::translate("DisBuffGroupWidget",
            "Messages missing here: not available to your accounts");
    // Leaves the switch for the return below, which also serves as the fallback for a value that
    // matches no case.
    case DisBandState::ScrollToLoad:
        break;
    }
    return QCoreApplication::translate("DisBuffGroupWidget", "Messages missing here: scroll to load");
}

bool DisBuffGroupWidget::showsHoleAbove() const
{
    return d->holeAbove;
}

bool DisBuffGroupWidget::showsEdgeAbove() const
{
    return d->edgeAbove;
}

int DisBuffGroupWidget::holeBandHeight() const
{
    return d->bandHeight();
}

DisBuffGroupWidget::HoleBandColors DisBuffGroupWidget::holeBandColors(const QPalette& palette)
{
    // Not the separator's shade of the background, which all but vanishes
    // in dark themes: a step toward the text, between two rules.
    const QColor base = palette.color(QPalette::Base);
    const QColor text = palette.color(QPalette::Text);
    const QColor dim = palette.color(QPalette::Disabled, QPalette::Text);
    HoleBandColors c;
    c.fill = Nimbral::hsluvMix(base, text, 0.1);
    // The rules are contrasted with the plain background and the words with the fill they are
    // drawn on, so c.fill must be set before c.text.
    c.rule = MoxColor::withContrast(dim, base, text, 3.0);
    c.text = MoxColor::withContrast(dim, c.fill, text, 4.5);
    return c;
}

void DisBuffGroupWidget::updateFromPreferences()
{
    // Forces bandHeight to measure again; this has to precede the applyMargins call below, which
    // would otherwise use the old height.
    d->bandHeightWidth = -1;
    d->line->setDisplayFonts(messageFont());
    const bool avatars = avatarsOn();
    const int side = avatars ? avatarSideBounded() : 0;
    if (avatars)
        d->avatarLabel->setFixedSize(side, side);
    const int padding = extraPaddingBounded();
    if (padding != d->padding) {
        d->padding = padding;
        d->applyMargins();
    }
    if (!d->isNull()) {
        DisListen::UserParams up = d->params();
        // Swaps only the preference bits: Name and RoleColor pass through the mask, the others are
        // taken from the current settings.
        const auto props = (up.props & ~PrefDependentProps) | wantedByPrefs();
        // The listener is set up again only for a real difference. With avatars off, side is 0 and
        // is not compared, so the earlier avatar size stays in the parameters.
        if ((avatars && side != up.avatarSize) || props != up.props) {
            up.props = props;
            if (avatars)
                up.avatarSize = side;
            d->setParams(up);
        }
        d->updateFromUserProps(PrefDependentProps);
    }
    // A hidden label takes no room in the layout, so with avatars off its old fixed size does no
    // harm.
    d->avatarLabel->setVisible(avatars);
}

// Releases what the messages and the listener hold while keeping the widgets. With the author
// reset to null, authorEvent ignores clicks, and the next setFramingContent sees even the same
// user as new and subscribes again.
void DisBuffGroupWidget::clearResourcesOnly()
{
    for (auto& entry : contents)
        entry.second->clearResourcesOnly();
    d->author = FlakeId();
    d->guild = FlakeId();
    d->avatarLabel->clear();
    d->clear();
}

DisGroupUserLine* DisBuffGroupWidget::userLine() const
{
    return d->line;
}
QWidget* DisBuffGroupWidget::avatarLabel() const
{
    return d->avatarLabel;
}
FlakeId DisBuffGroupWidget::authorId() const
{
    return d->author;
}

void DisBuffGroupWidget::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    if (d->band()) {
        // Its rules take the separator's place.
        const QRect band(0, 0, width(), d->bandHeight());
        const HoleBandColors c = holeBandColors(palette());
        p.fillRect(band, c.fill);
        p.fillRect(QRect(band.left(), band.top(), band.width(), 1), c.rule);
        // QRect::bottom() is the last row inside the band, so at height 20 the lower rule is drawn
        // in row 19.
        p.fillRect(QRect(band.left(), band.bottom(), band.width(), 1), c.rule);
        p.setPen(c.text);
        // Uses the same flags and the same text width as bandHeight; if they differed, the words
        // could wrap into more lines than were measured.
        p.drawText(d->bandTextRect(band.height()), DisBuffGroupWidgetPriv::BandTextFlags, d->bandText());
        return;
    }
    // The separator is only the top pixel row, so a repaint that does not touch that row has
    // nothing to draw.
    if (!d->drawSeparator || !event->region().intersects(QRect(0, 0, width(), 1)))
        return;
    p.fillRect(QRect(0, 0, width(), 1), d->separatorColor);
}

void DisBuffGroupWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A new width can wrap the band's words differently and so change its height. A change of
    // height alone has no such effect and is skipped.
    if (d->band() && event->size().width() != event->oldSize().width())
        d->applyMargins();
}

void DisBuffGroupWidget::mousePressEvent(QMouseEvent* event)
{
    // An ignored press goes on to the parent widget.
    event->ignore();
}

bool DisBuffGroupWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == d->avatarLabel || watched == d->line) {
        bool consumed = false;
        d->authorEvent(watched, event, &consumed);
        // Returning true keeps a handled event from also reaching the label or the line.
        if (consumed)
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

/*
 * Offers the jump popup two fixed rows, one for the notifications view and one for the accounts
 * view. The provider registers with the jump manager for as long as it lives and builds a new
 * matcher on request. A matcher turns each query into a difference from the rows it reported
 * before, which it remembers in `listed`, and opens the matching view when a row is activated. The
 * notification count is read afresh for each query and paint, so it decides both whether an empty
 * query lists a row and what the badge shows.
 */
#include "shell/MoxGo.h"
#include "shell/MoxJumpView.h"
#include "shell/MoxNotif.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxPaintUtils.h"

#include <QtGui/QPainter>

namespace MoxBuiltinJumpMatcherImpl {

// The values serve as item ids and as indexes into names, matches and listed, so they must run
// from 0 without gaps, with EntryCount last.
enum Entry : MoxJump::ItemId { NotificationsEntry = 0, AccountsEntry = 1, EntryCount = 2 };

// Without a manager the count is 0, which hides the badge and keeps the row out of an empty query.
int notificationCount()
{
    return MoxNotif::g_moxNotifManager ? MoxNotif::g_moxNotifManager->count() : 0;
}

// The notifications and accounts views as two rows.
class Matcher : public MoxJumpMatcher {
public:
    explicit Matcher(const MoxJump::MatcherCtorParams& params) : MoxJumpMatcher(params)
    {
        MoxBadgePaint::deriveFontDataFromLargerFont(&badgeFont, jumpStyle().font);
        MoxBadgePaint::setColorsFromGlobalTheme(&badgeColors);
    }

    // An empty query lists Notifications only while there are some, and never Accounts. Typed text
    // is a case-insensitive prefix test: "n" finds Notifications even with a count of 0.
    void setQueryString(const QString& query) override
    {
        const int count = notificationCount();
        const bool matches[EntryCount] = {
            query.isEmpty() ? count > 0 : names[NotificationsEntry].startsWith(query, Qt::CaseInsensitive),
            !query.isEmpty() && names[AccountsEntry].startsWith(query, Qt::CaseInsensitive),
        };
        MoxJump::Score score;
        score.setVote(0, MoxJump::Vote::For);
        MoxJump::ItemList removals;
        MoxJump::MatchList found;
        // With "" and 2 notifications the first row is listed; typing "a" then puts it in removals
        // and Accounts in found. A row that still matches is sent again.
        for (MoxJump::ItemId id : {NotificationsEntry, AccountsEntry}) {
            if (matches[id]) {
                found.append({id, score});
                listed[id] = true;
            } else if (listed[id]) {
                removals.append(id);
                listed[id] = false;
            }
        }
        // Sent even when both are empty; the popup ignores that.
        updateMatches(removals, found);
    }

    void paintItem(QPainter* painter, const QRegion&, MoxJump::ItemId item,
        const MoxJump::PaintOptions& options) override
    {
        drawBackground(painter, options);
        if (item >= EntryCount)
            return;
        const QPalette& pal = jumpStyle().palette;
        const QColor text = pal.color(QPalette::Current, options.selected ? QPalette::HighlightedText : QPalette::Text);
        const QIcon icon = MoxGuiIcons::qiconOfShape(item == AccountsEntry ? 1 : 191);
        drawDecoration(painter,
            icon.pixmap(defaultDecorationSize(), options.selected ? QIcon::Selected : QIcon::Normal, QIcon::Off),
            options);
        QRect contents = contentsRect(options);
        QRect bounds;
        painter->setPen(text);
        painter->setFont(jumpStyle().font);
        painter->drawText(contents, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, names[item], &bounds);
        const int count = item == NotificationsEntry ? notificationCount() : 0;
        if (count > 0) {
            // The badge starts 7 pixels after the measured text: bounds at x 30 and 80 wide give a
            // left edge of 117.
            contents.setLeft(bounds.x() + bounds.width() + 7);
            MoxBadgePaint::paintNumberBadge(&badgeFont, &badgeColors, painter, contents, Qt::AlignLeft, count, false,
                MoxBadgePaint::BubblePill);
        }
    }

    int itemHeight(MoxJump::ItemId) override { return jumpStyle().itemHeight; }

    void activated(MoxJump::ItemId item, const MoxJump::ActivationOpts& options) override
    {
        if (item >= EntryCount)
            return;
        const MoxNavLoc loc = item == AccountsEntry ? MoxNavLoc::accounts() : MoxNavLoc::notifications();
        MoxGo::openNavLoc(loc, options.newTab ? MoxGo::OpenMode::NewBackgroundTab : MoxGo::OpenMode::CurrentTab,
            nullptr);
    }

private:
    MoxBadgePaint::BadgeFontData badgeFont;
    MoxBadgePaint::BadgePaintColors badgeColors;
    // Product names of the views, deliberately untranslated.
    const QString names[EntryCount] = {QStringLiteral("Notifications"), QStringLiteral("Accounts")};
    bool listed[EntryCount] = {false, false};
};

} // namespace MoxBuiltinJumpMatcherImpl

MoxBuiltinJumpProvider::MoxBuiltinJumpProvider(QObject* parent) : QObject(parent)
{
    if (MoxJump::g_moxJumpManager)
        MoxJump::g_moxJumpManager->addJumpProvider(this);
}

// The manager may already be gone at this point, hence the second check.
MoxBuiltinJumpProvider::~MoxBuiltinJumpProvider()
{
    if (MoxJump::g_moxJumpManager)
        MoxJump::g_moxJumpManager->removeJumpProvider(this);
}

MoxJumpMatcher* MoxBuiltinJumpProvider::createJumpMatcher(const MoxJump::MatcherCtorParams& params)
{
    return new MoxBuiltinJumpMatcherImpl::Matcher(params);
}

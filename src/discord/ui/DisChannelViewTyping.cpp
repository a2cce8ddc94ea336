/*
 * Tracks who is typing in one channel and hands the tab its tracker, either from an installed
 * factory or the built-in one. The built-in tracker adds users from the client's typing notices
 * and drops them when their message arrives or their entry grows too old, emitting
 * typingUsersChanged when that alters who is listed. Users and times sit in two parallel lists
 * that must change together and stay in refresh order, since ageing relies on it. Nothing is
 * tracked until setChannelId() gets a channel.
 */
#include "discord/ui/DisChannelViewTyping.h"

#include "core/MoxClock.h"
#include "core/gui/MoxSettings.h"
#include "discord/client/DisChange.h"
#include "discord/client/DisClient.h"
#include "discord/ui/DisManager.h"

#include <QtCore/QTimer>

DisChannelTypingSource::~DisChannelTypingSource() = default;

namespace {

// The built-in tracker: one list per source, fed by the client's typing
// notices, aged on a coarse timer and cut short by the typist's message.
class DisClientTypingTracker final : public DisChannelTypingSource {
public:
    explicit DisClientTypingTracker(QObject* parent) : DisChannelTypingSource(parent)
    {
        // With a lifetime of 10000 ms and a check every 500 ms, an entry goes roughly 10 to 10.5
        // seconds after its last refresh.
        m_ageTimer.setInterval(500);
        connect(&m_ageTimer, &QTimer::timeout, this, &DisClientTypingTracker::age);
        // The connections are made only here, so the client must exist before the tracker is
        // created.
        if (g_disClient) {
            connect(g_disClient, &DisClient::typingStarts, this, &DisClientTypingTracker::typingStarts);
            connect(g_disClient, &DisClient::disChanges, this, &DisClientTypingTracker::changes);
        }
    }

    FlakeId channelId() const override { return m_channel; }

    void setChannelId(FlakeId channel) override
    {
        // Setting the same channel again keeps the current typists; a real change starts from an
        // empty list.
        if (channel == m_channel)
            return;
        m_channel = channel;
        m_users.clear();
        m_times.clear();
        m_ageTimer.stop();
    }

    QVector<FlakeId> typingUsers() const override { return m_users; }
    int maxTrackedUsers() const override { return DisChannelViewTyping::MaxTrackedUsers; }

private:
    void typingStarts(const DisTypingStartList& starts)
    {
        if (m_channel.isNull())
            return;
        // Stays null when the preference shows the user's own typing, and a null id filters nobody
        // out.
        FlakeId own;
        if (g_disManager && !(g_preferences && g_preferences->show_own_typing_indicators))
            own = g_disManager->activeUserId();
        bool added = false;
        for (const DisTypingStart& start : starts) {
            if (start.channelId != m_channel || (!own.isNull() && start.userId == own))
                continue;
            // A known typist is removed here and appended again below with a new time, which keeps
            // the oldest entry first. Refreshing A in [A, B] gives [B, A] and emits nothing.
            const int at = m_users.indexOf(start.userId);
            if (at >= 0) {
                // A refresh only keeps the entry alive; the line is unchanged.
                m_users.removeAt(at);
                m_times.removeAt(at);
            } else if (m_users.size() >= DisChannelViewTyping::MaxTrackedUsers) {
                // When the list is full a new typist is skipped rather than pushing out an older
                // one; known typists were handled above and still refresh.
                continue;
            } else {
                added = true;
            }
            m_users.append(start.userId);
            m_times.append(MoxClock::monotonicMs());
        }
        if (!m_users.isEmpty() && !m_ageTimer.isActive())
            m_ageTimer.start();
        if (added)
            emit typingUsersChanged();
    }

    void changes(const DisChanges& changes)
    {
        if (m_users.isEmpty())
            return;
        bool removed = false;
        for (const DisChange::Item& item :
             DisChange::filteredItems(&changes, {DisChange::MessageCreated, DisChange::MessageChanged})) {
            // For these items id1 is matched against the channel and id2 against the typist.
            if (item.id1 != m_channel)
                continue;
            const int at = m_users.indexOf(item.id2);
            if (at < 0)
                continue;
            m_users.removeAt(at);
            m_times.removeAt(at);
            removed = true;
        }
        if (removed)
            finishRemoval();
    }

    void age()
    {
        const qint64 now = MoxClock::monotonicMs();
        // With now at 20000 and times 9000, 10000 and 15000, the ages are 11000, 10000 and 5000,
        // so the first two expire.
        int expired = 0;
        // Entries are ordered by refresh time: stop at the first young one.
        while (expired < m_times.size() && now - m_times[expired] >= DisChannelViewTyping::EntryLifetimeMs)
            ++expired;
        if (expired == 0)
            return;
        m_users.remove(0, expired);
        m_times.remove(0, expired);
        finishRemoval();
    }

    // Stops the timer once nobody is left to age; the next accepted typing notice starts it again.
    void finishRemoval()
    {
        if (m_users.isEmpty())
            m_ageTimer.stop();
        emit typingUsersChanged();
    }

    FlakeId m_channel;
    QVector<FlakeId> m_users;
    QVector<qint64> m_times;
    QTimer m_ageTimer;
};

// Read only when a source is created, so changing it does not affect sources that already exist.
DisChannelViewTyping::SourceFactory g_factory = nullptr;

} // namespace

void DisChannelViewTyping::setSourceFactory(SourceFactory factory)
{
    g_factory = factory;
}

// The built-in tracker is a QObject child of parent, which deletes it; a factory receives the same
// parent.
DisChannelTypingSource* DisChannelViewTyping::createSource(QObject* parent)
{
    if (g_factory)
        return g_factory(parent);
    return new DisClientTypingTracker(parent);
}

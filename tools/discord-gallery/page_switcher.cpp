// Quick-switcher rows of the Discord provider: a direct message and a guild
// channel, painted by the matcher as the popup paints them.

#include "GalleryPages.h"

#include "support/DisStoreFixture.h"
#include "support/DisTestEnv.h"

#include "core/gui/MoxSettings.h"
#include "discord/client/DisClient.h"
#include "discord/ui/DisJumpMatcher.h"
#include "discord/ui/DisManager.h"

#include <QtGui/QPaintEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace {

const FlakeId Own(100);

class Rows : public QWidget {
public:
    explicit Rows(QWidget* parent) : QWidget(parent)
    {
        m_style = MoxJump::Style::forWidget(this);
        MoxJump::MatcherCtorParams p;
        p.parent = this;
        p.context = parent;
        p.style = &m_style;
        m_matcher = new DisJumpMatcher(p);
        connect(m_matcher, &MoxJumpMatcher::matchesUpdated, this,
                [this](const MoxJump::ItemList&, const MoxJump::MatchList& matches) {
                    m_matches = matches;
                    std::sort(m_matches.begin(), m_matches.end(), [](const auto& a, const auto& b) {
                        return a.second.sortKey() > b.second.sortKey();
                    });
                    QVarLengthArray<unsigned int, 32> ids;
                    for (const auto& m : qAsConst(m_matches))
                        ids.append(m.first);
                    m_matcher->visibleItemsChanged(ids);
                    update();
                });
        connect(m_matcher, &MoxJumpMatcher::itemDirtied, this, [this] { update(); });
        m_matcher->setQueryString(QString());
        setMinimumSize(380, 4 * m_style.itemHeight);
    }

protected:
    void paintEvent(QPaintEvent* e) override
    {
        QPainter p(this);
        for (int i = 0; i < m_matches.size(); ++i) {
            MoxJump::PaintOptions o;
            o.rect = QRect(0, i * m_style.itemHeight, width(), m_style.itemHeight);
            o.selected = i == 1;
            p.save();
            m_matcher->paintItem(&p, e->region(), m_matches[i].first, o);
            p.restore();
        }
    }

private:
    MoxJump::Style m_style;
    DisJumpMatcher* m_matcher = nullptr;
    MoxJump::MatchList m_matches;
};

QWidget* switcherPage(DisTestEnv* env)
{
    env->rig.identifySession(Own);
    {
        DisStoreFixture store(g_disClient->dbPath());
        store.addUser(Own, QStringLiteral("me"));
        store.addUser(FlakeId(101), QStringLiteral("alice"), QStringLiteral("0042"), QString(),
                      DisUserStatusCode::Online);
        store.addGuild(FlakeId(200), QStringLiteral("Gallery Guild"));
        store.addGuildTextChannel(FlakeId(200), FlakeId(300), QStringLiteral("general"));
        store.addGuildTextChannel(FlakeId(200), FlakeId(301), QStringLiteral("announcements"));
        store.addPrivateChannel(FlakeId(400), {Own, FlakeId(101)});
    }
    if (g_preferences)
        g_preferences->display_discriminator = true;
    for (quint64 c : {301, 300, 400})
        g_disManager->markChannelAsRecentlyUsed(FlakeId(c));

    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel(QStringLiteral("Go to… (recent Discord channels)")));
    layout->addWidget(new Rows(page));
    layout->addStretch();
    return page;
}

const GalleryPage registered(QStringLiteral("switcher"), switcherPage);

} // namespace

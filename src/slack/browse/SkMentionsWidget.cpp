/*
 * Asks for the mentions in one world and hands the answer to a list-and-detail split. A new world,
 * a toggled filter, Refresh and the network observer all go through wantFetch, which sets
 * fetchWanted and arms one single-shot timer. When it fires, fetchTimerFired starts the query; the
 * answer arms the timer again as a pause, so wishes made meanwhile fold into one later fetch. The
 * widget itself only forwards to Priv.
 */
#include "slack/browse/SkMsgQueryPanelsImpl.h"

#include "slack/browse/SkMsgPithWidgets.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxSpinner.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

namespace SkMentionsWidgetImpl {

namespace {

QString trMentions(const char* text)
{
    return QCoreApplication::translate("Slack_Mentions_List", text);
}

QToolButton* toolButton(QAction* action, Qt::ToolButtonStyle style, QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setDefaultAction(action);
    b->setToolButtonStyle(style);
    return b;
}

constexpr int RefreshShape = 45;

} // namespace

MentionPartAction::MentionPartAction(const QString& text, Sk::MentionsQuery::Options part, Priv* owner)
    : QAction(text, owner), m_owner(owner)
{
    setCheckable(true);
    connect(this, &QAction::toggled, this, [this] {
        if (m_part)
            m_owner->wantFetch();
    });
    setChecked(true);
    // Only now, so the first check fetches nothing.
    m_part = part;
}

MentionPartAction::~MentionPartAction() = default;

Priv::Priv(SkMentionsWidget* owner)
    : QObject(owner),
      q(owner),
      fetchTimer(new QTimer(this)),
      refreshAct(new QAction(MoxGuiIcons::qiconOfShape(Orvo::Type(RefreshShape)), trMentions("Refresh"), owner)),
      spinner(new MoxSpinner(owner)),
      split(new Sk::MsgPithListDetailSplit(owner))
{
    worldObs.owner = this;
    query.owner = this;
    fetchTimer->setObjectName(QStringLiteral("fetchTimer"));
    fetchTimer->setSingleShot(true);
    connect(fetchTimer, &QTimer::timeout, this, &Priv::fetchTimerFired);
    connect(refreshAct, &QAction::triggered, this, &Priv::wantFetch);
    filters = {new MentionPartAction(trMentions("@channel"), 6, this),
        new MentionPartAction(trMentions("@groups"), 8, this), new MentionPartAction(trMentions("Reactions"), 1, this)};
    split->setListAnchorScrollToBottom(true);

    // The observer watches only the network state.
    worldObs.setCallback([](Sk::Obs::World* o, Sk::Obs::World::Props) { SkBrowse::ownerOf<Priv>(o)->wantFetch(); });
    query.setCallback(
        [](Sk::MentionsQuery* h, const QVector<Sk::MsgPith>& msgs) { SkBrowse::ownerOf<Priv>(h)->onAnswer(msgs); });
    updateActions();

    auto* row = new QHBoxLayout;
    row->setAlignment(Qt::AlignLeft);
    row->addWidget(toolButton(refreshAct, Qt::ToolButtonTextBesideIcon, owner));
    row->addWidget(spinner);
    for (MentionPartAction* a : qAsConst(filters))
        row->addWidget(toolButton(a, Qt::ToolButtonTextOnly, owner));
    split->addToolButtons(row);
    auto* layout = new QVBoxLayout(owner);
    // Joining the owner's layout also makes the owner the parent of the split's buttons in this
    // row, which were created without one.
    layout->addLayout(row);
    layout->addWidget(split, 1);
}

Priv::~Priv() = default;

void Priv::setWorld(SkWorld w)
{
    if (w == world)
        return;
    world = w;
    // An answer belongs to the world it was asked of.
    query.cancel();
    worldObs.setParams(world, 4);
    wantFetch();
}

// The part numbers are bit masks, ORed together here: all three filters checked give 6 | 8 | 1 =
// 15, without "@groups" it is 7, and with none checked 0.
Sk::MentionsQuery::Options Priv::checkedParts() const
{
    Sk::MentionsQuery::Options parts = 0;
    for (const MentionPartAction* a : filters) {
        if (a->isChecked())
            parts |= a->part();
    }
    return parts;
}

void Priv::wantFetch()
{
    fetchWanted = true;
    // While a query runs, onAnswer will arm the timer; if the timer is already active, its firing
    // sees the flag. The 1 ms start lets several wishes from one event end in a single query.
    if (!query.isRunning() && !fetchTimer->isActive())
        fetchTimer->start(1);
    updateActions();
}

void Priv::fetchTimerFired()
{
    fetchTimer->stop();
    if (fetchWanted) {
        fetchWanted = false;
        // Offline the wish is dropped: connecting wants a fetch again.
        if (isOnline())
            query.start(world, checkedParts());
    }
    updateActions();
}

void Priv::onAnswer(const QVector<Sk::MsgPith>& msgs)
{
    // Armed before the list is filled, so a wish raised meanwhile finds the timer active and waits
    // out the pause.
    fetchTimer->start(AfterAnswerMs);
    split->setListData(world, msgs);
    updateActions();
}

void Priv::updateActions()
{
    // In the pause after an answer Refresh can be clicked while online; the click sets
    // fetchWanted, which disables it at once although the query starts only when the pause ends.
    const bool enabled = isOnline() && !fetchWanted && !query.isRunning();
    if (refreshAct->isEnabled() != enabled)
        refreshAct->setEnabled(enabled);
    if (spinner->isActive() != query.isRunning())
        spinner->setActive(query.isRunning());
}

} // namespace SkMentionsWidgetImpl

using namespace SkMentionsWidgetImpl;

SkMentionsWidget::SkMentionsWidget(QWidget* parent) : QWidget(parent), d(new Priv(this))
{
}

SkMentionsWidget::~SkMentionsWidget() = default;

SkWorld SkMentionsWidget::world() const
{
    return d->world;
}

void SkMentionsWidget::setWorld(SkWorld world)
{
    d->setWorld(world);
}

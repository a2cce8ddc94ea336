/*
 * Runs a message search from a text field and hands the answer to a split list. A click or Return
 * leads to startSearch(), which starts the query and the cool-down timer; onAnswer() fills the
 * list and shortens the wait. updateEnabled() derives the button and the spinner from the world,
 * its net state, the timer and the query, so whatever changes one of these must lead back to it.
 */
#include "slack/browse/SkMsgQueryPanelsImpl.h"

#include "slack/browse/SkMsgPithWidgets.h"
#include "toolkit/MoxSpinner.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace SkMsgSearchWidgetImpl {

namespace {

QString trSearch(const char* text)
{
    return QCoreApplication::translate("Slack_Message_Search", text);
}

// How long the button looks pressed after Return; the click itself comes at the end of that time.
constexpr int ReturnClickMs = 100;

} // namespace

Priv::Priv(SkMsgSearchWidget* owner)
    : QObject(owner),
      q(owner),
      coolDown(new QTimer(this)),
      field(new QLineEdit(owner)),
      button(new QPushButton(trSearch("Search"), owner)),
      sort(new QComboBox(owner)),
      spinner(new MoxSpinner(owner)),
      split(new Sk::MsgPithListDetailSplit(owner))
{
    // The callbacks set below find this object through `owner`, so it is filled in first.
    worldObs.owner = this;
    query.owner = this;
    coolDown->setObjectName(QStringLiteral("coolDown"));
    coolDown->setSingleShot(true);
    coolDown->setInterval(CoolDownMs);
    // A single-shot timer is already inactive when it emits timeout, so updateEnabled() sees the
    // cool-down as over.
    connect(coolDown, &QTimer::timeout, this, &Priv::updateEnabled);

    field->setPlaceholderText(trSearch("Search message text"));
    sort->addItem(trSearch("Sort by Relevance"));
    sort->addItem(trSearch("Sort by Time"));
    // Clicking the button or the sort box leaves the keyboard focus in the text field.
    button->setFocusPolicy(Qt::TabFocus);
    sort->setFocusPolicy(Qt::TabFocus);

    worldObs.setCallback([](Sk::Obs::World* o, Sk::Obs::World::Props changed) {
        // Bit 4 is also the one setWorld() asks the observer for.
        if (changed & 4)
            SkBrowse::ownerOf<Priv>(o)->updateEnabled();
    });
    query.setCallback(
        [](Sk::MsgsSearchQuery* h, const QVector<Sk::MsgPith>& msgs) { SkBrowse::ownerOf<Priv>(h)->onAnswer(msgs); });
    // A failed search is over too: the spinner stops with it.
    query.setFailureCallback([](Sk::MsgsSearchQuery* h) { SkBrowse::ownerOf<Priv>(h)->updateEnabled(); });
    connect(button, &QPushButton::clicked, this, &Priv::startSearch);
    // Return acts as a visible click, and so does nothing while disabled.
    connect(field, &QLineEdit::returnPressed, button, [this] { button->animateClick(ReturnClickMs); });
    updateEnabled();

    auto* row = new QHBoxLayout;
    row->addWidget(field);
    row->addWidget(sort);
    row->addWidget(button);
    row->addWidget(spinner);
    split->addToolButtons(row);
    auto* layout = new QVBoxLayout(owner);
    layout->addLayout(row);
    layout->addWidget(split, 1);
    layout->addWidget(new QLabel(trSearch("WIP feature. Lots of stuff is weird/missing."), owner));
    owner->setFocusProxy(field);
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
    updateEnabled();
}

void Priv::updateEnabled()
{
    const bool enabled = world != 0 && worldObs.netState() == 2 && !coolDown->isActive();
    if (button->isEnabled() != enabled)
        button->setEnabled(enabled);
    if (spinner->isActive() != query.isRunning())
        spinner->setActive(query.isRunning());
}

// The guard is repeated here because the button is disabled only later, through the queued call: a
// second click in between must not start another search. Empty text clears the list and starts no
// cool-down.
void Priv::startSearch()
{
    if (!world || coolDown->isActive())
        return;
    const QString text = field->text();
    if (!text.isEmpty()) {
        query.start(world, text, sort->currentIndex() == 1 ? 1 : 0);
        coolDown->start(CoolDownMs);
        // Not inside the click that is still being delivered.
        QMetaObject::invokeMethod(this, &Priv::updateEnabled, Qt::QueuedConnection);
    } else {
        split->setListData(world, {});
    }
    spinner->setActive(query.isRunning());
}

void Priv::onAnswer(const QVector<Sk::MsgPith>& msgs)
{
    split->setListData(world, msgs);
    // Answered after 800 ms, the button returns at 1300 ms. If the cool-down has already run out,
    // the button is enabled and no new wait begins. A failed search does not come through here and
    // waits the full time.
    if (coolDown->isActive())
        coolDown->start(AfterAnswerMs);
    spinner->setActive(query.isRunning());
}

} // namespace SkMsgSearchWidgetImpl

using namespace SkMsgSearchWidgetImpl;

SkMsgSearchWidget::SkMsgSearchWidget(QWidget* parent) : QWidget(parent), d(new Priv(this))
{
}

SkMsgSearchWidget::~SkMsgSearchWidget() = default;

SkWorld SkMsgSearchWidget::world() const
{
    return d->world;
}

void SkMsgSearchWidget::setWorld(SkWorld world)
{
    d->setWorld(world);
}

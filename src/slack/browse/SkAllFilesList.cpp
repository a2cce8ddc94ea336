/*
 * Keeps a workspace's file list, its details pane and its actions in step with two kinds of query:
 * one listing, and one deletion per chosen file. A new workspace or filter user starts a listing,
 * whose answer fills the list. Deletions are answered one by one; an answer marks its record, and
 * a short timer then prunes the stopped records together with the rows of deleted files. The
 * states of Refresh, Delete and the spinner are worked out afresh from the current fields when
 * those change.
 */
#include "slack/browse/SkAllFilesListImpl.h"

#include "slack/browse/SkFileDetails.h"
#include "slack/browse/SkFilesList.h"
#include "slack/browse/SkPickUserLineEdit.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxSpinner.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QTimerEvent>
#include <QtWidgets/QAction>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace SkAllFilesListWidgetImpl {

namespace {

// The default n of -1 leaves the text as it is; a count picks the plural form and replaces %n.
QString trFiles(const char* text, int n = -1)
{
    return QCoreApplication::translate("Slack_Files_List", text, nullptr, n);
}

constexpr Sk::Obs::World::Props WorldProps = 1 | 4; // own user, net state
constexpr Sk::Obs::User::Props OwnUserProps = 512;  // the role, with the admin flag

// The downcast holds because this callback is set only on Priv::listing, which is a Held and
// carries its owner.
void onListing(Sk::FilesListQuery* query, const QVector<Sk::FileInfo>& files)
{
    static_cast<Held<Sk::FilesListQuery>*>(query)->owner->results(files);
}

void onListingFailed(Sk::FilesListQuery* query)
{
    static_cast<Held<Sk::FilesListQuery>*>(query)->owner->listingFailed();
}

void onDeleted(Sk::FileDeleteQuery* query)
{
    WaitingDel* del = static_cast<WaitingDel::Query*>(query)->del;
    del->owner->impl()->deletionAnswered(del, true);
}

void onDeleteRefused(Sk::FileDeleteQuery* query)
{
    WaitingDel* del = static_cast<WaitingDel::Query*>(query)->del;
    del->owner->impl()->deletionAnswered(del, false);
}

} // namespace

QMessageBox* makeConfirmBox(QWidget* parent, int count)
{
    auto* box = new QMessageBox(QMessageBox::Question, trFiles("Confirm File Deletion"),
        trFiles("Are you sure you want to delete the %n selected file(s)?", count),
        QMessageBox::Ok | QMessageBox::Cancel, parent);
    box->button(QMessageBox::Ok)->setText(trFiles("Delete"));
    box->setDefaultButton(QMessageBox::Ok);
    return box;
}

// The query points back at its record, so the record must stay where it is: it cannot be copied,
// and waitingDels holds counted pointers, so a growing vector moves those and not the record.
WaitingDel::WaitingDel(SkAllFilesListWidget* o, SkId f) : owner(o), file(f)
{
    query.del = this;
    query.setCallback(onDeleted);
    query.setFailureCallback(onDeleteRefused);
}

Priv::Priv(SkAllFilesListWidget* w) : q(w)
{
    listing.owner = this;
    worldObs.owner = this;
    ownUserObs.owner = this;
    listing.setCallback(onListing);
    listing.setFailureCallback(onListingFailed);

    refreshAct = new QAction(MoxGuiIcons::qiconOfShape(Orvo::Type(45)), trFiles("Refresh"), q);
    deleteAct = new QAction(MoxGuiIcons::qiconOfShape(Orvo::Type(226)), trFiles("Delete"), q);
    splitter = new QSplitter(q);
    auto* left = new QWidget(splitter);
    filter = new SkPickUserLineEdit(left);
    filter->setPlaceholderText(trFiles("Filter to user"));
    spinner = new MoxSpinner(left);
    list = new Sk::FilesListWidget(left);
    details = new SkFileDetailsWidget(splitter);

    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list->setContextMenuPolicy(Qt::ActionsContextMenu);
    list->addAction(deleteAct);

    worldObs.setCallback(
        [](Sk::Obs::World* o, Sk::Obs::World::Props) { static_cast<Held<Sk::Obs::World>*>(o)->owner->worldUpdate(); });
    ownUserObs.setCallback([](Sk::Obs::User* o, Sk::Obs::User::Props, bool) {
        Priv* d = static_cast<Held<Sk::Obs::User>*>(o)->owner;
        d->applyDeleteRule();
        d->applySpinnerRule();
    });
    QObject::connect(filter, &SkPickUserLineEdit::chosenUserEdited, q, [this] { filterEdited(); });
    QObject::connect(list, &Sk::FilesListWidget::selectionChanged, q, [this] {
        detailsUpdate();
        applyDeleteRule();
    });
    QObject::connect(refreshAct, &QAction::triggered, q, [this] {
        if (!listing.isRunning())
            runListing();
    });
    QObject::connect(deleteAct, &QAction::triggered, q, [this] { requestDeletion(); });

    auto* top = new QHBoxLayout;
    top->addWidget(filter, 1);
    top->addWidget(spinner);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->addLayout(top);
    leftLayout->addWidget(list, 1);
    details->setContentsMargins(10, 0, 0, 0);
    // Both panes are already children of the splitter; adding them in turn fixes the order, list
    // first and details second.
    splitter->addWidget(left);
    splitter->addWidget(details);

    auto* v = new QVBoxLayout(q);
    v->addWidget(splitter, 1);
    v->addLayout(SkFileDetailsImpl::actionButtonsRow(q, {refreshAct, deleteAct}));

    // These read the list, the spinner and the actions, so they run once all of those exist.
    applySpinnerRule();
    detailsUpdate();
    applyRefreshRule();
    applyDeleteRule();
}

Priv::~Priv()
{
    pruneTimer.stop();
}

// An answered deletion still counts until prune drops its record, so the spinner turns on for a
// moment after the last answer.
void Priv::applySpinnerRule()
{
    spinner->setActive(listing.isRunning() || !waitingDels.isEmpty());
}

void Priv::applyRefreshRule()
{
    refreshAct->setEnabled(isOnline() && !listing.isRunning());
}

void Priv::applyDeleteRule()
{
    bool allowed = isOnline() && waitingDels.isEmpty() && list->selectionCount() > 0;
    // An admin may delete any selection; others must own every file in it. With own files A and B
    // and someone else's C selected, C turns the result false. A null own user id refuses too.
    if (allowed && !ownUserObs.isAdmin()) {
        const SkId self = worldObs.user();
        for (const Sk::FileInfo& f : list->selectedFiles())
            allowed = allowed && !self.isNull() && f.user() == self;
    }
    deleteAct->setEnabled(allowed);
    applyRefreshRule();
}

// The pair is noted so that setWorld and applyFilterUser can tell whether the current one has been
// asked for already.
void Priv::runListing()
{
    lastRunWorld = world;
    lastRunUser = filterUser;
    listing.start(world, filterUser);
    applySpinnerRule();
    applyRefreshRule();
}

void Priv::worldUpdate()
{
    // The own user comes from the world observer, so the role observer is aimed again before the
    // Delete rule reads isAdmin.
    ownUserObs.setParams(worldObs.world(), worldObs.user(), OwnUserProps, 0);
    applyDeleteRule();
}

void Priv::filterEdited()
{
    applyFilterUser(filter->chosenUser());
}

void Priv::applyFilterUser(SkId user)
{
    if (user == filterUser)
        return;
    filterUser = user;
    if (world != lastRunWorld || filterUser != lastRunUser)
        runListing();
}

void Priv::results(const QVector<Sk::FileInfo>& files)
{
    // Taken before the new data goes in: filling an empty list jumps to the bottom, while
    // refreshing a filled one asks for no scroll.
    const bool wasEmpty = list->fileInfos().isEmpty();
    list->setListData(world, files);
    if (wasEmpty)
        list->scrollToBottom();
    applySpinnerRule();
    applyRefreshRule();
}

void Priv::listingFailed()
{
    applySpinnerRule();
    applyRefreshRule();
}

void Priv::detailsUpdate()
{
    const QVector<Sk::FileInfo> selected = list->selectedFiles();
    if (world != 0 && selected.size() == 1) {
        details->setParams(world, selected.first());
        if (!details->isEnabled())
            details->setEnabled(true);
    } else {
        details->setParams(0, Sk::FileInfo());
        if (details->isEnabled())
            details->setEnabled(false);
    }
}

void Priv::requestDeletion()
{
    if (world == 0)
        return;
    // Collected before the box opens: exec runs an event loop, in which the selection can change.
    QVector<SkId> ids;
    for (const Sk::FileInfo& f : list->selectedFiles()) {
        if (!f.id().isNull())
            ids.append(f.id());
    }
    if (ids.isEmpty())
        return;
    // The browser may go while the box is open (quit deletes the windows in
    // the box's loop), and the box with it, as its child.
    const QPointer<QMessageBox> box = makeConfirmBox(q, ids.size());
    // Priv goes with the widget, so after exec the guard is tested before world, a member, is
    // read.
    const QPointer<SkAllFilesListWidget> guard(q);
    const SkWorld asked = world;
    const int answer = box->exec();
    if (box)
        box->deleteLater();
    // The ids belong to the workspace they were picked in.
    if (answer != QMessageBox::Ok || !guard || world != asked)
        return;
    startDeletions(ids);
}

// A record is kept even for a query that did not start; prune finds it stopped and unanswered,
// drops it and leaves its file's row in the list.
void Priv::startDeletions(const QVector<SkId>& files)
{
    bool someNotStarted = false;
    for (const SkId id : files) {
        auto del = Util::RefCounted<WaitingDel>::make(q, id);
        del->query.start(world, id);
        someNotStarted = someNotStarted || !del->query.isRunning();
        waitingDels.append(del);
    }
    applyDeleteRule();
    applySpinnerRule();
    // Without a session nothing will answer: such records go now.
    if (someNotStarted)
        prune();
}

// Runs inside the callback of the record's own query, so the record is only marked here; erasing
// it would destroy that query in the middle of its call. The first answer starts the timer, and
// others within its 10 ms share the same prune.
void Priv::deletionAnswered(WaitingDel* del, bool deleted)
{
    del->finished = true;
    del->deleted = deleted;
    if (!pruneTimer.isActive()) {
        pruneMs = PruneMs;
        pruneTimer.start(pruneMs, q);
    }
}

void Priv::prune()
{
    // A QBasicTimer repeats until it is stopped.
    pruneTimer.stop();
    // Running deletions move to the front in their order, and the rest form the tail to drop. With
    // A running, B deleted and C refused, the tail is B and C: both records go, but only B's row
    // leaves the list.
    const auto stoppedFrom = std::stable_partition(waitingDels.begin(), waitingDels.end(),
        [](const Util::RefCounted<WaitingDel>& d) { return d->query.isRunning(); });
    if (stoppedFrom == waitingDels.end())
        return;
    QSet<SkId> gone;
    for (auto it = stoppedFrom; it != waitingDels.end(); ++it) {
        if ((*it)->finished && (*it)->deleted)
            gone.insert((*it)->file);
    }
    QVector<Sk::FileInfo> files = list->fileInfos();
    const int before = files.size();
    files.erase(std::remove_if(files.begin(), files.end(),
                    [&gone](const Sk::FileInfo& f) { return gone.contains(f.id()); }),
        files.end());
    waitingDels.erase(stoppedFrom, waitingDels.end());
    if (files.size() != before)
        list->setListData(list->world(), files);
    applyDeleteRule();
    applySpinnerRule();
}

} // namespace SkAllFilesListWidgetImpl

using namespace SkAllFilesListWidgetImpl;

SkAllFilesListWidget::SkAllFilesListWidget(QWidget* parent) : QWidget(parent)
{
    d.reset(new Priv(this));
}

// The private object is destroyed before the QWidget base deletes the children, so a late signal
// from the list or the filter would run a lambda that holds a dead Priv.
SkAllFilesListWidget::~SkAllFilesListWidget()
{
    d->pruneTimer.stop();
    // The children outlive the private object by a moment.
    d->list->disconnect(this);
    d->filter->disconnect(this);
}

SkWorld SkAllFilesListWidget::world() const
{
    return d->world;
}

void SkAllFilesListWidget::setWorld(SkWorld world)
{
    if (world == d->world)
        return;
    d->world = world;
    // world is already the new one here, so a user change the filter reports from this call lists
    // the new workspace.
    d->filter->setWorld(world);
    d->list->clearListData();
    // Deletions still waiting belong to the old workspace and must not prune rows of the new one.
    d->waitingDels.clear();
    d->pruneTimer.stop();
    // False when a filter change above has already run this pair, so it is not listed twice.
    if (d->world != d->lastRunWorld || d->filterUser != d->lastRunUser)
        d->runListing();
    d->worldObs.setParams(world, WorldProps);
    d->worldUpdate();
    d->applySpinnerRule();
}

// At least fifteen rows high: rows of 20 pixels and an own hint of 200 give 300.
QSize SkAllFilesListWidget::sizeHint() const
{
    const QSize own = QWidget::sizeHint();
    return QSize(own.width(), qMax(15 * d->list->listView()->rowHeight(), own.height()));
}

void SkAllFilesListWidget::timerEvent(QTimerEvent* e)
{
    // The prune timer is started on the widget, so its events arrive here and are handed on to
    // Priv.
    if (e->timerId() == d->pruneTimer.timerId()) {
        d->prune();
        return;
    }
    QWidget::timerEvent(e);
}

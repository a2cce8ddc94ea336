#pragma once

// The file browser's parts, for its own file and its tests.

#include "slack/browse/SkAllFilesList.h"

#include "core/RefCounted.h"
#include "slack/model/SkObs.h"
#include "slack/model/SkQuery.h"

#include <QtCore/QBasicTimer>
#include <QtCore/QVector>

class MoxSpinner;
class QAction;
class QMessageBox;
class QSplitter;
class SkFileDetailsWidget;
class SkPickUserLineEdit;

namespace Sk {
class FilesListWidget;
}

namespace SkAllFilesListWidgetImpl {

constexpr int PruneMs = 10;

struct Priv;

// One requested deletion, kept until a prune after its answer.
struct WaitingDel {
    struct Query : Sk::FileDeleteQuery {
        WaitingDel* del = nullptr;
    };

    WaitingDel(SkAllFilesListWidget* owner, SkId file);
    WaitingDel(const WaitingDel&) = delete;
    WaitingDel& operator=(const WaitingDel&) = delete;

    qint32 refCount = 0;
    SkAllFilesListWidget* owner;
    Query query;
    SkId file;
    bool finished = false; // answered
    bool deleted = false;  // answered with success
};

// The question asked before deleting `count` files: Delete (the default)
// or Cancel.
QMessageBox* makeConfirmBox(QWidget* parent, int count);

template <typename Handle>
struct Held : Handle {
    Priv* owner = nullptr;
};

struct Priv {
    explicit Priv(SkAllFilesListWidget* q);
    ~Priv();

    bool isOnline() const { return world != 0 && worldObs.netState() == 2; }
    void applySpinnerRule();
    void applyRefreshRule();
    // Applies the Refresh rule too.
    void applyDeleteRule();
    void runListing();
    void worldUpdate();
    void filterEdited();
    // The filter user as the field reports it.
    void applyFilterUser(SkId user);
    void results(const QVector<Sk::FileInfo>& files);
    void listingFailed();
    void detailsUpdate();
    void requestDeletion();
    // Starts the deletions of these files without asking.
    void startDeletions(const QVector<SkId>& files);
    void deletionAnswered(WaitingDel* del, bool deleted);
    void prune();

    SkAllFilesListWidget* q;
    SkWorld world = 0;
    SkId filterUser;
    SkWorld lastRunWorld = 0;
    SkId lastRunUser;
    Held<Sk::FilesListQuery> listing;
    QVector<Util::RefCounted<WaitingDel>> waitingDels;
    QBasicTimer pruneTimer;
    int pruneMs = -1; // the interval the prune timer last started with
    Held<Sk::Obs::World> worldObs;
    Held<Sk::Obs::User> ownUserObs;
    QAction* refreshAct = nullptr;
    QAction* deleteAct = nullptr;
    QSplitter* splitter = nullptr;
    SkPickUserLineEdit* filter = nullptr;
    MoxSpinner* spinner = nullptr;
    Sk::FilesListWidget* list = nullptr;
    SkFileDetailsWidget* details = nullptr;
};

} // namespace SkAllFilesListWidgetImpl

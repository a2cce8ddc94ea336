#pragma once

#include "core/RefCounted.h"
#include "slack/browse/SkAllChansView.h"
#include "slack/model/SkObs.h"
#include "slack/model/SkQuery.h"
#include "slack/model/SkRelay.h"
#include "slack/session/SkDb.h"
#include "toolkit/UniListView.h"

#include <QtCore/QBasicTimer>
#include <QtCore/QObject>
#include <QtCore/QVector>

class QAction;
class QComboBox;
class QLineEdit;
class QShortcut;
class MoxSpinner;
class SkChanDetailWidget;

namespace SkAllChansListImpl {

class ListView;

// Type, joined, open: what the actions depend on.
constexpr Sk::Obs::Chan::Props SelectedProps = 385;
// Type, name, private, shared, joined, open: what a row shows.
constexpr Sk::Obs::Chan::Props RowProps = 411;
constexpr int ReloadMs = 5;
constexpr int HoldOffMs = 750;
// Around the name: the gap before the private and shared marks.
constexpr int IconGap = 5;
constexpr int LockShape = 126;
constexpr int SharedShape = 167;

// The list modes of the combo box.
enum Mode : int { ChannelsMode = 0, GroupDmsMode = 1 };

// One visible row: the channel's observer, which repaints the row.
struct Vis : Sk::Obs::Chan {
    qint32 refCount = 0;
    ListView* owner = nullptr;
};

class ListView : public UniListView<SkId, Util::RefCounted<Vis>> {
public:
    explicit ListView(QWidget* parent);
    ~ListView() override;

    QSize sizeHint() const override;
    // The cell at the start of a row that holds the check mark.
    static QRect checkCell(const QRect& rowRect, Qt::LayoutDirection dir);

    QVector<SkId> keys;
    // Given to rows mapped from now on.
    SkWorld world = 0;

protected:
    void keysList(const SkId** keys, int* count) override;
    void paintItem(QPainter* painter, const QRegion& exposed, const QRect& rowRect, const SkId& key,
        const Util::RefCounted<Vis>& vis) override;
    Util::RefCounted<Vis> mapItem(const SkId& key) override;
    void unmapItem(const SkId&, const Util::RefCounted<Vis>&) override {}
};

class ChansListPriv : public QObject {
public:
    explicit ChansListPriv(SkAllChansView* q);
    ~ChansListPriv() override;

    void setWorld(SkWorld w);
    void setDb(const Sk::DbConnRef& conn);
    void startReload();
    void reload();
    void modeChanged(int index);
    void applyModeToFilter();
    void selectionChanged();
    void updateActions();
    void updateDetail();
    void updateSpinner();
    // Moves the list's current row as the arrow key would.
    void sendArrow(Qt::Key key);
    // Runs an action's call on the observed channel, then holds the actions off.
    void act(void (*call)(SkWorld, SkId));

    template <typename Handle>
    struct Owned : Handle {
        ChansListPriv* owner = nullptr;
    };

    SkAllChansView* q;
    QLineEdit* filter;
    QComboBox* modeBox;
    MoxSpinner* spinner;
    ListView* list;
    SkChanDetailWidget* detail;
    QAction* joinAct;
    QAction* leaveAct;
    QAction* openAct;
    QAction* closeAct;
    QVector<QShortcut*> arrows;
    Owned<Sk::BasicChansListQuery> fetch;
    Owned<Sk::Obs::Chan> selected;
    Owned<Sk::Relay::WorldDb> dbFeed;
    Sk::Stmt allStmt;
    Sk::Stmt filteredStmt;
    Sk::Stmt groupDmsStmt;
    Owned<Sk::Relay::ChansListChg> listChg;
    QBasicTimer reloadTimer;
    QBasicTimer holdTimer;
    SkWorld world = 0;
    int mode = ChannelsMode;

protected:
    void timerEvent(QTimerEvent* e) override;
};

} // namespace SkAllChansListImpl

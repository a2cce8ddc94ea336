/*
 * Feeds the picker's list from one of nine kinds of source and paints its rows. Typed text goes
 * into the source's queryString; batching then leads to batchTimeout(), where a source starts a
 * query or, for names without text, lists the recent ids. Answers come back through static
 * callbacks that find their owner by a back pointer and refill the model. Option rows carry text
 * in the item, while channel and user rows carry an id that the delegate turns into a live name.
 */
#pragma once

// The rows, models, sources and delegate behind Sk::SelPickerWidget.

#include "slack/model/SkObs.h"
#include "slack/model/SkQuery.h"
#include "slack/ui/SkPlainString.h"
#include "slack/ui/SkSelPick.h"
#include "slack/ui/SkUserLine.h"

#include <QtCore/QBasicTimer>
#include <QtCore/QIdentityProxyModel>
#include <QtCore/QPointer>
#include <QtCore/QSortFilterProxyModel>
#include <QtGui/QStandardItemModel>
#include <QtWidgets/QStyledItemDelegate>

#include <map>
#include <memory>

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeView;

namespace SkSel {

// Kind and ids are stored as data roles because index.data() passes through proxy models, while an
// item's type() can be asked only of the item itself.
enum : int {
    KindRole = Qt::UserRole + 1,
    OptTextRole = Qt::UserRole + 2, // Slack markup
    OptValueRole = Qt::UserRole + 3,
    ChanIdRole = Qt::UserRole + 4,
    UserIdRole = Qt::UserRole + 5,
};
// The kinds start at 1: a row without KindRole reads as toInt() 0 and so matches none of them.
enum ItemKind : int { MsgKind = 1, GroupKind = 2, OptKind = 3, ChanKind = 4, UserKind = 5 };

class MsgItem : public QStandardItem {
public:
    explicit MsgItem(const QString& text);
    int type() const override { return MsgKind; }
};

class GroupItem : public QStandardItem {
public:
    explicit GroupItem(const QString& label);
    int type() const override { return GroupKind; }
};

// Its display text is the option's markup as plain text, kept current as
// mentioned names resolve.
class OptItem : public QStandardItem {
public:
    OptItem(SkWorld world, const Sk::SelOption& option);
    int type() const override { return OptKind; }

private:
    // The callback is static and gets only the Sk::PlainString, so the back pointer is what leads
    // from there to the row.
    struct Plain : Sk::PlainString {
        OptItem* item = nullptr;
    };
    static void optItemPlainStringCb(Sk::PlainString* s);
    Plain m_plain;
};

// Painted by the delegate; no display text.
class ChanItem : public QStandardItem {
public:
    explicit ChanItem(SkId chan);
    int type() const override { return ChanKind; }
    SkId id() const { return m_id; }

private:
    SkId m_id;
};

class UserItem : public QStandardItem {
public:
    explicit UserItem(SkId user);
    int type() const override { return UserKind; }
    SkId id() const { return m_id; }

private:
    SkId m_id;
};

using PickSrcType = quint8;
// The values run in threes, options, channels and users for each parameter set, so DglChansType is
// 4.
enum : PickSrcType {
    AxnOptsType = 0,
    AxnChansType,
    AxnUsersType,
    DglOptsType,
    DglChansType,
    DglUsersType,
    BupWagOptsType,
    BupWagChansType,
    BupWagUsersType,
};
// 0: the source performs a choice itself; 1: the opener reads the selection.
using PickSrcPerformMode = quint8;
// The sources made with SourcePerforms override performChoice(); the three dialog sources are
// OpenerReads and inherit the base version.
enum : PickSrcPerformMode { SourcePerforms = 0, OpenerReads = 1 };

// The sources hold their parameters by value. A freshly made set has world 0 and null ids until
// setParams() or the opener fills it.
struct AxnSrcParams {
    SkWorld world = 0;
    SkId chan;
    SkId serviceId;
    Sk::AttachInfo attach;
    Sk::AttachAxn action;
    SkTs messageTs;
    bool ephemeral = false;
    // NamesSrc asks this before it lists names and before it gives out a chosen id, so an
    // incomplete set leaves the list as it is and yields a null id.
    bool complete() const;
};
struct BupWagSrcParams {
    SkWorld world = 0;
    SkId chan;
    SkId serviceId;
    Sk::TopBup block;
    Sk::BupWagSelector element;
    SkTs messageTs;
    bool ephemeral = false;
    bool complete() const;
};
// Carries no channel, service or message, unlike the other two sets: the sources that use it leave
// the choice to the opener.
struct DglSrcParams {
    SkWorld world = 0;
    QByteArray dialogId;
    Sk::DiaglopElm element;
    bool complete() const;
};

// The picker works through this interface alone: it shows model(), checks a row with
// isValidChoice() and then, depending on performMode, calls performChoice() or leaves the row to
// the opener.
class PickSrc : public QObject {
    Q_OBJECT
public:
    PickSrc(PickSrcType type, PickSrcPerformMode mode, QObject* parent);
    ~PickSrc() override;

    virtual QAbstractItemModel* model() = 0;
    virtual bool isValidChoice(const QModelIndex& index) = 0;
    virtual void performChoice(const QModelIndex& index);
    // The typed text is sent to a server.
    virtual bool isExternal() = 0;
    // Must be called after queryString is set: that is a plain field, and writing to it starts
    // nothing.
    virtual void queryStringChanged() = 0;
    virtual void batchTimeout();

    const PickSrcType type;
    const PickSrcPerformMode performMode;
    QString queryString;
    // A QBasicTimer fires again and again until it is stopped, and reports to timerEvent(), so one
    // batch for a burst of typing depends on a stop() there.
    QBasicTimer batchTimer;

Q_SIGNALS:
    // A source holds no pointer to the tree, so it can only ask for the groups to be opened.
    void wantsTreeViewExpand();

protected:
    void timerEvent(QTimerEvent* e) override;
    void startBatch();
};

class OptsModel : public QStandardItemModel {
public:
    using QStandardItemModel::QStandardItemModel;
    // The world comes along with the groups because an OptItem cannot be made without one.
    void setOptGroups(SkWorld world, const QVector<Sk::SelOptionGroup>& groups);
    void setError(Sk::OptionsQueryError code);
    void setSingleMsg(const QString& text);
};

// Group headers and messages always stay; options match their display
// text anywhere, ignoring case.
class OptsFilterProxy : public QSortFilterProxyModel {
public:
    explicit OptsFilterProxy(QObject* parent);

protected:
    // Row and parent are in the source model's terms. Headers must be accepted whatever the text
    // is, since a filter proxy hides the children of a rejected parent, even those that match.
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override;
};

// Rows by id, reconciled rather than rebuilt: a kept id keeps its item,
// place and selection.
class IdListModel : public QStandardItemModel {
public:
    using QStandardItemModel::QStandardItemModel;
    // The pointers are borrowed: the model owns its items, so one is dead as soon as its row is
    // removed.
    const std::map<SkId, QStandardItem*>& items() const { return m_items; }

protected:
    // Item needs a constructor from a bare SkId, as ChanItem and UserItem have. With rows A and B
    // and new ids B and C, A goes, B keeps its item and C gets a new one.
    template <class Item>
    void setIds(Sk::Slice<SkId> ids);

private:
    // Holds at most one item for an id, so it must change together with the rows or a later
    // reconcile would work on deleted items.
    std::map<SkId, QStandardItem*> m_items;
};

class ChansModel : public IdListModel {
public:
    explicit ChansModel(QObject* parent);
    void setChans(Sk::Slice<SkId> ids);
    static void results(Sk::ChanNameQuery* q, Sk::Slice<const Sk::Cue::ChanNameResult> found);
    void startSearch(SkWorld world, const QString& text);
    void setRecent(SkWorld world);

private:
    // Gives the static results() a way from the query back to the model.
    struct Query : Sk::ChanNameQuery {
        ChansModel* model = nullptr;
    };
    Query m_query;
};

class UsersModel : public IdListModel {
public:
    explicit UsersModel(QObject* parent);
    void setUsers(Sk::Slice<SkId> ids);
    static void results(Sk::UserNameQuery* q, Sk::Slice<const Sk::Cue::UserNameResult> found);
    void update(Sk::Slice<const Sk::Cue::UserNameResult> found);
    void startSearch(SkWorld world, const QString& text);
    void setRecent(SkWorld world);

private:
    struct Query : Sk::UserNameQuery {
        UsersModel* model = nullptr;
    };
    Query m_query;
};

// What the three option sources share: the models, the batching and the
// refetch flag. Each source knows its request.
class OptsSrcBase : public PickSrc {
public:
    OptsSrcBase(PickSrcType type, PickSrcPerformMode mode, QObject* parent);
    // Hands out the filter proxy, not opts, so an index from here must be mapped through proxy
    // before opts can give its item.
    QAbstractItemModel* model() override { return &proxy; }
    bool isValidChoice(const QModelIndex& index) override;
    // Tests one bit of several: flags 5 (External and ShowFetching) gives 1, so true, and 6
    // (QueryAgain and ShowFetching) gives 0, so false.
    bool isExternal() override { return flags & External; }
    void queryStringChanged() override;
    void batchTimeout() override;

    // Bits to be combined, so a new flag takes the next power of two, 8.
    enum Flag : quint8 { External = 1, QueryAgain = 2, ShowFetching = 4 };
    OptsModel opts;
    // Declared after opts, so it is destroyed first, while its source model still exists.
    OptsFilterProxy proxy;
    quint8 flags = 0;

protected:
    void resetForParams(quint8 dataSource, SkWorld world, const QVector<Sk::SelOptionGroup>& groups);
    void gotResults(SkWorld world, const QVector<Sk::SelOptionGroup>& groups, bool expand);
    void gotError(Sk::OptionsQueryError code);
    // With cancelQuery() and startFetch(), this lets the base steer a request without knowing the
    // query's type, which only OptsSrcOf has.
    virtual bool queryRunning() const = 0;
    virtual void cancelQuery() = 0;
    // False when the parameters cannot make a request.
    virtual bool startFetch() = 0;
};

// An option source's query handle, its parameters and the answers.
template <class Q, class Params, bool ExpandOnAnswer>
class OptsSrcOf : public OptsSrcBase {
public:
    OptsSrcOf(PickSrcType type, PickSrcPerformMode mode, QObject* parent) : OptsSrcBase(type, mode, parent)
    {
        // Set before the callbacks, which follow src without a null check.
        m_query.src = this;
        m_query.setCallbacks(&callbacks);
    }
    // The cast down to Query is valid because these callbacks are installed only on m_query, which
    // is a Query and not a bare Q.
    static void queryResults(Q* q, const QVector<Sk::SelOptionGroup>& groups)
    {
        OptsSrcOf* s = static_cast<Query*>(q)->src;
        // The world is read when the answer arrives, not when the request starts, so a running
        // query must not outlive a change of params.world.
        s->gotResults(s->params.world, groups, ExpandOnAnswer);
    }
    static void queryError(Q* q, Sk::OptionsQueryError code) { static_cast<Query*>(q)->src->gotError(code); }

    Params params;

protected:
    bool queryRunning() const override { return m_query.isRunning(); }
    void cancelQuery() override { m_query.cancel(); }
    struct Query : Q {
        OptsSrcOf* src = nullptr;
    };
    // Declared after params, so it is destroyed first and params still exist while the query is
    // torn down.
    Query m_query;
    // Filled by position: results first, then error. One static table serves all sources of the
    // same type, and its address stays valid for as long as any of them lives.
    static constexpr typename Q::Callbacks callbacks{queryResults, queryError};
};

class AxnOptsSrc : public OptsSrcOf<Sk::AttachOptionsQuery, AxnSrcParams, true> {
public:
    explicit AxnOptsSrc(QObject* parent) : OptsSrcOf(AxnOptsType, SourcePerforms, parent) {}
    void setParams(const AxnSrcParams& params);
    void performChoice(const QModelIndex& index) override;

private:
    bool startFetch() override;
};

// Answers stay collapsed as the dialog's picker leaves them.
class DglOptsSrc : public OptsSrcOf<Sk::DiaglopOptionsQuery, DglSrcParams, false> {
public:
    explicit DglOptsSrc(QObject* parent) : OptsSrcOf(DglOptsType, OpenerReads, parent) {}
    void setParams(const DglSrcParams& params);

private:
    bool startFetch() override;
};

class BupWagOptsSrc : public OptsSrcOf<Sk::BupWagOptionsQuery, BupWagSrcParams, true> {
public:
    explicit BupWagOptsSrc(QObject* parent) : OptsSrcOf(BupWagOptsType, SourcePerforms, parent) {}
    void setParams(const BupWagSrcParams& params);
    void performChoice(const QModelIndex& index) override;

private:
    bool startFetch() override;
};

// A channel or user source: a name search for a typed text, the cache's
// recent list for none.
template <class Model, class Params, int Kind, int IdRole>
class NamesSrc : public PickSrc {
public:
    // The model is both a member and a QObject child. That does not delete it twice: members are
    // destroyed before the QObject base, and the model then takes itself off the list of children.
    NamesSrc(PickSrcType type, PickSrcPerformMode mode, QObject* parent) : PickSrc(type, mode, parent), names(this) {}
    QAbstractItemModel* model() override { return &names; }
    bool isValidChoice(const QModelIndex& index) override
    {
        // Both tests count: in a channel source a row needs KindRole 4 and a non-null ChanIdRole,
        // so a user row (5), a message row (1) or an invalid index fails.
        return index.isValid() && index.data(KindRole).toInt() == Kind
            && !index.data(IdRole).template value<SkId>().isNull();
    }
    bool isExternal() override { return false; }
    void queryStringChanged() override { startBatch(); }
    void batchTimeout() override
    {
        // The list stays as it was, since without complete parameters there is no world to search
        // in.
        if (!params.complete())
            return;
        if (queryString.isEmpty())
            names.setRecent(params.world);
        else
            names.startSearch(params.world, queryString);
    }
    // The chosen id; null unless the parameters are complete and the row is one of ours.
    SkId choiceId(const QModelIndex& index)
    {
        // The condition groups as (complete and valid) ? id : null, so the role is read only from
        // a checked row.
        return params.complete() && isValidChoice(index) ? index.data(IdRole).template value<SkId>() : SkId();
    }

    Params params;
    Model names;
};

using AxnChansBase = NamesSrc<ChansModel, AxnSrcParams, ChanKind, ChanIdRole>;
using AxnUsersBase = NamesSrc<UsersModel, AxnSrcParams, UserKind, UserIdRole>;
using BupWagChansBase = NamesSrc<ChansModel, BupWagSrcParams, ChanKind, ChanIdRole>;
using BupWagUsersBase = NamesSrc<UsersModel, BupWagSrcParams, UserKind, UserIdRole>;

class AxnChansSrc : public AxnChansBase {
public:
    explicit AxnChansSrc(QObject* parent) : AxnChansBase(AxnChansType, SourcePerforms, parent) {}
    void performChoice(const QModelIndex& index) override;
};
class AxnUsersSrc : public AxnUsersBase {
public:
    explicit AxnUsersSrc(QObject* parent) : AxnUsersBase(AxnUsersType, SourcePerforms, parent) {}
    void performChoice(const QModelIndex& index) override;
};
class DglChansSrc : public NamesSrc<ChansModel, DglSrcParams, ChanKind, ChanIdRole> {
public:
    explicit DglChansSrc(QObject* parent) : NamesSrc(DglChansType, OpenerReads, parent) {}
};
class DglUsersSrc : public NamesSrc<UsersModel, DglSrcParams, UserKind, UserIdRole> {
public:
    explicit DglUsersSrc(QObject* parent) : NamesSrc(DglUsersType, OpenerReads, parent) {}
};
class BupWagChansSrc : public BupWagChansBase {
public:
    explicit BupWagChansSrc(QObject* parent) : BupWagChansBase(BupWagChansType, SourcePerforms, parent) {}
    void performChoice(const QModelIndex& index) override;
};
class BupWagUsersSrc : public BupWagUsersBase {
public:
    explicit BupWagUsersSrc(QObject* parent) : BupWagUsersBase(BupWagUsersType, SourcePerforms, parent) {}
    void performChoice(const QModelIndex& index) override;
};

} // namespace SkSel

namespace Sk {
namespace PickerWidgetImpl {

class ItemDel;

// The back pointer lets a change in the user's line reach the delegate that paints it.
struct UserVis : EasyUserLine {
    ItemDel* del = nullptr;
};
struct ChanVis : Obs::Chan {
    ItemDel* del = nullptr;
};

// Paints user rows as user lines and channel rows with their live names.
// The visuals are made when a row is painted and kept only for the rows in
// view.
class ItemDel : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ItemDel(QObject* parent);
    ~ItemDel() override;

    void setView(QTreeView* tree);
    void setWorld(SkWorld world);
    SkWorld world() const { return m_world; }
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    const std::map<SkId, std::shared_ptr<UserVis>>& userVis() const { return m_users; }
    const std::map<SkId, std::shared_ptr<ChanVis>>& chanVis() const { return m_chans; }
    // 0 while no pruning is pending, since an inactive QBasicTimer has no id.
    int pruneTimerId() const { return m_pruneTimer.timerId(); }
    void pruneVis();
    void updateViewport() const;
    // What a channel row shows: its name, or the placeholder until it came.
    QString chanText(SkId chan) const;

protected:
    void timerEvent(QTimerEvent* e) override;

private:
    UserVis* getUserVis(SkId user) const;
    ChanVis* getChanVis(SkId chan) const;

    SkWorld m_world = 0;
    QPointer<QTreeView> m_tree;
    // Mutable, like m_chans and m_pruneTimer, because paint() is const in Qt and yet has to make
    // visuals for new rows.
    mutable std::map<SkId, std::shared_ptr<UserVis>> m_users;
    mutable std::map<SkId, std::shared_ptr<ChanVis>> m_chans;
    int m_rowHeight = 0;
    UserLineStyle m_style;
    mutable QBasicTimer m_pruneTimer;
};

struct Priv {
    // Not owned here: the pointer turns null when the source is destroyed, so it needs a check
    // before each use.
    QPointer<SkSel::PickSrc> source;
    // Shows the source's rows one for one. An index from the tree belongs to this proxy, and
    // mapToSource() gives the one that the source's own model knows.
    QIdentityProxyModel* proxy = nullptr;
    QLineEdit* filter = nullptr;
    QLabel* notice = nullptr;
    QTreeView* tree = nullptr;
    ItemDel* delegate = nullptr;
    QDialogButtonBox* buttons = nullptr;
    // Like clear, it turns null when the button is deleted, so a change of buttonLayout leaves no
    // dangling pointer.
    QPointer<QPushButton> submit;
    QPointer<QPushButton> clear;
    // 0 none yet; 1 Cancel, Clear and Confirm; 2 Cancel and Submit.
    quint8 buttonLayout = 0;
};

// The first selected row, through the widget's proxy; invalid for none.
QModelIndex firstSelected(const SelPickerWidget* w);
void updateButtonEnabled(SelPickerWidget* w);
void treeItemActivated(SelPickerWidget* w, const QModelIndex& index);
void tryActivateSelection(SelPickerWidget* w);
SkId selDataOrDefault(const SelPickerWidget* w, int role);

} // namespace PickerWidgetImpl
} // namespace Sk

/*
 * Offers user names, channel names and the words here, channel and everyone to a completer, and
 * paints the rows of its pop-up. A query on the model cancels the one before and starts a search;
 * the answer arrives through a callback, replaces the rows and ends in resultsReady. The delegate
 * paints each row from a cached visual, built when the row is first painted. Visuals of users and
 * channels observe their subject and repaint the pop-up when it changes. The delegate needs its
 * world, model and view before it paints, and changing one of them empties the cache.
 */
#include "slack/ui/SkMultiCompl.h"

#include "slack/model/SkObs.h"
#include "slack/model/SkQuery.h"
#include "slack/ui/SkUserLine.h"
#include "toolkit/MoxPaintUtils.h"

#include <QtCore/QBasicTimer>
#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QTimerEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCompleter>
#include <QtWidgets/QListView>
#include <QtWidgets/QStyle>

#include <algorithm>

namespace SkMultiComplImpl {

// Built on the first call and kept until the program ends, so callers may hold pointers to the
// strings, as userResults does.
const GlobalStrings& GlobalStrings::get()
{
    static const GlobalStrings s{QStringLiteral("here"), QStringLiteral("channel"), QStringLiteral("everyone")};
    return s;
}

// Returns the indexes on screen from top to bottom, found by asking the view what lies at certain
// points instead of walking the whole model. The result is empty when no row is found.
QVector<QModelIndex> visibleRows(const QListView* view)
{
    QVector<QModelIndex> out;
    const int spacing = view->spacing();
    const int height = view->viewport()->height();
    QModelIndex index;
    int y = 0;
    // Looks for the first row pixel by pixel, since the top of the viewport may hold only spacing.
    // It gives up after 500 pixels or at the viewport's bottom.
    for (int probes = 0; probes < 500 && y < height; ++probes, ++y) {
        index = view->indexAt(QPoint(spacing, y));
        if (index.isValid())
            break;
    }
    while (index.isValid()) {
        const QRect r = view->visualRect(index);
        // The row found must reach down to the probed y. This keeps the walk moving downwards, so
        // it can't loop on a row it has already passed.
        if (!r.isValid() || r.bottom() < y)
            break;
        out.append(index);
        // Steps over the spacing into the next row. With no spacing and rows 20 high, the first
        // row ends at 19, so the next probe is at 21, inside the row that covers 20 to 39.
        y = r.bottom() + 2 * spacing + 2;
        if (y >= height)
            break;
        index = view->indexAt(QPoint(spacing, y));
    }
    return out;
}

// The square at the side where reading starts. QRect::right() is the last pixel inside, hence the
// + 1: in a row 200 wide from x 0 and 20 high, the right-to-left square starts at 199 - 20 + 1 =
// 180 and ends at 199.
QRect leadingSquare(const QRect& row, Qt::LayoutDirection dir)
{
    const int side = std::min(row.width(), row.height());
    return dir == Qt::RightToLeft ? QRect(row.right() - side + 1, row.top(), side, side)
                                  : QRect(row.topLeft(), QSize(side, side));
}

// Takes `skip` pixels off the side where reading starts, so it leaves exactly the rest of the row
// when given the width of leadingSquare.
QRect afterLeading(const QRect& row, int skip, Qt::LayoutDirection dir)
{
    return dir == Qt::RightToLeft ? row.adjusted(0, 0, -skip, 0) : row.adjusted(skip, 0, 0, 0);
}

// A valid current row is kept; row 0 is taken only when there is none. An empty model has no valid
// index at row 0, so nothing happens then.
void selectFirstRow(QCompleter* completer)
{
    QAbstractItemView* view = completer->popup();
    if (!view)
        return;
    QModelIndex current = view->currentIndex();
    if (!current.isValid() && view->model())
        current = view->model()->index(0, 0);
    if (!current.isValid())
        return;
    view->selectionModel()->setCurrentIndex(current, QItemSelectionModel::ClearAndSelect);
    // The completer keeps a current row of its own, which must follow the pop-up's for its current
    // completion to be the selected one.
    if (view->currentIndex().row() != completer->currentRow())
        completer->setCurrentRow(view->currentIndex().row());
}

void fillSelectionTint(QPainter* painter, const QRect& rect, const QPalette& palette)
{
    QColor c = palette.color(QPalette::Highlight);
    // 25 of 255 is about a tenth, so what lies under the tint still shows.
    c.setAlpha(25);
    painter->fillRect(rect, c);
}

} // namespace SkMultiComplImpl

using SkMultiComplImpl::GlobalStrings;
using SkMultiComplImpl::ModelRowData;

namespace {

// The query callbacks capture nothing, so the query itself carries the pointer back to the model's
// data.
struct UserQuery : Sk::UserNameQuery {
    SkMultiComplModelPriv* owner = nullptr;
};
struct ChanQuery : Sk::ChanNameQuery {
    SkMultiComplModelPriv* owner = nullptr;
};

// Names that begin with the query come first, each group in its order.
void partitionByPrefix(QVector<ModelRowData>& rows, const QString& query)
{
    // The partition is stable, so each group keeps its order. For the query "an", the rows Dan,
    // Anna, Ian, Andy become Anna, Andy, Dan, Ian.
    std::stable_partition(rows.begin(), rows.end(),
        [&](const ModelRowData& r) { return r.text.startsWith(query, Qt::CaseInsensitive); });
}

} // namespace

// Holds the model's rows and its two searches. Each new query cancels both searches, so a user
// search and a channel search don't run side by side.
class SkMultiComplModelPriv {
public:
    explicit SkMultiComplModelPriv(SkMultiComplModel* q) : q(q)
    {
        users.owner = this;
        chans.owner = this;
        users.setCallback([](Sk::UserNameQuery* uq, Sk::Slice<const Sk::Cue::UserNameResult> r) {
            static_cast<UserQuery*>(uq)->owner->userResults(r);
        });
        chans.setCallback([](Sk::ChanNameQuery* cq, Sk::Slice<const Sk::Cue::ChanNameResult> r) {
            static_cast<ChanQuery*>(cq)->owner->chanResults(r);
        });
    }

    // Stops the searches and forgets what they were for, but leaves the rows, so the old list
    // stays up until new results replace it.
    void cancel()
    {
        query.clear();
        users.cancel();
        chans.cancel();
        options = 0;
    }
    void removeRows()
    {
        // Without rows the range would be 0 to -1, which beginRemoveRows does not accept.
        if (rows.isEmpty())
            return;
        q->beginRemoveRows(QModelIndex(), 0, rows.size() - 1);
        rows.clear();
        q->endRemoveRows();
    }
    // Expects an empty model and at least one new row: both callers remove the old rows first and
    // skip the call when there is nothing to insert. The rows are sorted into their groups before
    // the insertion is announced, so views never see them move.
    void insertRows(QVector<ModelRowData>&& next)
    {
        partitionByPrefix(next, query);
        q->beginInsertRows(QModelIndex(), 0, next.size() - 1);
        rows = std::move(next);
        q->endInsertRows();
    }
    void userResults(Sk::Slice<const Sk::Cue::UserNameResult> results);
    void chanResults(Sk::Slice<const Sk::Cue::ChanNameResult> results);
    // Gives null for a row out of range, which the accessors below turn into 0, a default id or an
    // empty value.
    const ModelRowData* row(int r) const { return r >= 0 && r < rows.size() ? &rows[r] : nullptr; }

    SkMultiComplModel* q;
    SkWorld world = 0;
    QString query;
    UserQuery users;
    ChanQuery chans;
    SkMultiComplModel::UserNameOptions options = 0;
    QVector<ModelRowData> rows;
};

void SkMultiComplModelPriv::userResults(Sk::Slice<const Sk::Cue::UserNameResult> results)
{
    removeRows();
    const GlobalStrings& words = GlobalStrings::get();
    QVector<ModelRowData> specials;
    const std::pair<quint8, const QString*> offers[] = {{SkMultiComplModel::OfferHere, &words.here},
        {SkMultiComplModel::OfferChannel, &words.channel}, {SkMultiComplModel::OfferEveryone, &words.everyone}};
    for (int i = 0; i < 3; ++i) {
        // A word is offered only if its option is set and it begins with the query, so "e" can
        // bring up just everyone. Its shout type is its place in the list plus one: here 1,
        // channel 2, everyone 3.
        if ((options & offers[i].first) && offers[i].second->startsWith(query, Qt::CaseInsensitive))
            specials.append(ModelRowData{3, quint8(i + 1), SkId(), *offers[i].second});
    }
    const int count = int(results.count);
    if (count > 0 || !specials.isEmpty()) {
        QVector<ModelRowData> next;
        next.reserve(count + specials.size());
        const auto userRow = [&](int i) { next.append(ModelRowData{1, 0, results[i].user, results[i].name}); };
        // The words go after the first three users, and insertRows then moves names that don't
        // begin with the query to the end. For "he" with Helen, Ashe, Theo, Hedda and the word
        // here, the list is first Helen, Ashe, Theo, here, Hedda and finally Helen, here, Hedda,
        // Ashe, Theo.
        for (int i = 0; i < std::min(3, count); ++i)
            userRow(i);
        next += specials;
        for (int i = 3; i < count; ++i)
            userRow(i);
        insertRows(std::move(next));
    }
    // Sent even when nothing matched, so a listener also learns that the list is now empty.
    emit q->resultsReady();
}

// Replaces the rows as userResults does, but with channels only: no words are mixed in.
void SkMultiComplModelPriv::chanResults(Sk::Slice<const Sk::Cue::ChanNameResult> results)
{
    removeRows();
    if (!results.isEmpty()) {
        QVector<ModelRowData> next;
        for (const Sk::Cue::ChanNameResult& c : results)
            next.append(ModelRowData{2, 0, c.chan, c.name});
        insertRows(std::move(next));
    }
    emit q->resultsReady();
}

SkMultiComplModel::SkMultiComplModel(QObject* parent) : QAbstractListModel(parent), d(new SkMultiComplModelPriv(this))
{
}

SkMultiComplModel::~SkMultiComplModel() = default;

void SkMultiComplModel::setWorld(SkWorld world)
{
    if (world == d->world)
        return;
    d->cancel();
    d->world = world;
}

SkWorld SkMultiComplModel::world() const
{
    return d->world;
}

void SkMultiComplModel::queryUserName(const QString& prefix, UserNameOptions options)
{
    // Must come first, as it also clears the query and options set below. With no world or an
    // empty prefix the call ends as a plain cancel, and the rows stay.
    d->cancel();
    if (!d->world || prefix.isEmpty())
        return;
    // Stored before the search starts, because the result callback reads both the query and the
    // options.
    d->query = prefix;
    d->options = options & 7;
    // Deleted users are not offered.
    d->users.startSearch(d->world, prefix, 25, 1);
}

void SkMultiComplModel::queryChanName(const QString& prefix)
{
    d->cancel();
    if (!d->world || prefix.isEmpty())
        return;
    d->query = prefix;
    d->chans.startSearch(d->world, prefix, 5, 0);
}

// Cancels before it removes the rows, so that a search still running does not fill them again.
void SkMultiComplModel::clearCurrentResults()
{
    d->cancel();
    d->removeRows();
}

// 1 is a user, 2 a channel, 3 one of the special words, and 0 a row that does not exist.
int SkMultiComplModel::rowType(int row) const
{
    const ModelRowData* r = d->row(row);
    return r ? r->rowType : 0;
}

SkId SkMultiComplModel::rowToId(int row) const
{
    const ModelRowData* r = d->row(row);
    return r ? r->id : SkId();
}

int SkMultiComplModel::rowToShoutType(int row) const
{
    const ModelRowData* r = d->row(row);
    return r ? r->shoutType : 0;
}

// Finds the first row with the id, or -1. The special words all carry a default id, so they can't
// be told apart this way.
int SkMultiComplModel::idToRow(SkId id) const
{
    for (int i = 0; i < d->rows.size(); ++i) {
        if (d->rows[i].id == id)
            return i;
    }
    return -1;
}

int SkMultiComplModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : d->rows.size();
}

QVariant SkMultiComplModel::data(const QModelIndex& index, int role) const
{
    const ModelRowData* r = d->row(index.row());
    if (!r || !(role == Qt::DisplayRole || role == Qt::EditRole || role == Qt::AccessibleTextRole))
        return QVariant();
    // The three roles give the bare name; the # and @ signs are added by the delegate for display
    // only.
    return r->text;
}

// ---------------------------------------------------------------------------

namespace {

// What the delegate keeps for one row. The kind is 0 for a user, 1 for a channel and 2 for a
// special word, one less than the model's row type.
struct VisBase {
    explicit VisBase(int kind) : kind(kind) {}
    virtual ~VisBase() = default;
    int kind;
    QString text;
};

struct VisUser;

// The user line tells its visual.
struct OwnedLine : Sk::UserLine {
    VisUser* vis = nullptr;
};

// Joins a user observer to the line that draws the user. The line points back at this object, so
// it must stay where it was built; visualFor creates it in place with make_shared.
struct VisUser : VisBase, Sk::Obs::User {
    VisUser() : VisBase(0) { line.vis = this; }
    // Carries the observed state over to the line, once when the visual is built and again at each
    // change. The name is not part of it, as that comes from the model's row.
    void copyIntoLine()
    {
        line.setPres(pres());
        line.setIsBot(isBot());
        line.setStatusEmoji(statusEmoji());
    }
    SkMultiComplItemDelegatePriv* owner = nullptr;
    OwnedLine line;
};

// Valid only for lines that are an OwnedLine, as those built by visualFor are.
VisUser* lineOwner(Sk::UserLine* l)
{
    return static_cast<OwnedLine*>(l)->vis;
}

struct VisChan : VisBase, Sk::Obs::Chan {
    VisChan() : VisBase(1) {}
    SkMultiComplItemDelegatePriv* owner = nullptr;
};

struct VisShout : VisBase {
    VisShout() : VisBase(2) {}
};

using VisKey = QPair<int, SkId>;

} // namespace

class SkMultiComplItemDelegatePriv {
public:
    void repaint()
    {
        // The pointer is guarded, so a visual that changes after the view was destroyed does
        // nothing.
        if (view)
            view->viewport()->update();
    }
    void dropCache() { visuals.cache.clear(); }
    std::shared_ptr<VisBase> visualFor(const QModelIndex& index);
    VisKey keyOf(int row) const
    {
        // The special words share one row type and a default id, so the shout type must be part of
        // the key. Users get 1 and channels 2, while here gets 3 + 256 = 259, channel 515 and
        // everyone 771.
        return VisKey(model->rowType(row) + 256 * model->rowToShoutType(row), model->rowToId(row));
    }

    SkMultiComplItemDelegate* q = nullptr;
    SkWorld world = 0;
    QPointer<SkMultiComplModel> model;
    QPointer<QListView> view;
    SkMultiComplImpl::PopupVisuals<VisKey, std::shared_ptr<VisBase>> visuals;
    Sk::UserLineStyle lineStyle;
    int rowHeight = 0;
};

// Returns the cached visual of a row or builds and caches one; null for a row the model does not
// have. The model must be set, which paint checks first.
std::shared_ptr<VisBase> SkMultiComplItemDelegatePriv::visualFor(const QModelIndex& index)
{
    const int row = index.row();
    const int type = model->rowType(row);
    if (type == 0)
        return nullptr;
    const VisKey key = keyOf(row);
    auto it = visuals.cache.constFind(key);
    if (it != visuals.cache.constEnd())
        return *it;
    const QString text = model->data(model->index(row), Qt::EditRole).toString();
    std::shared_ptr<VisBase> vis;
    if (type == 1) {
        auto u = std::make_shared<VisUser>();
        u->owner = this;
        u->text = text;
        u->setCallback([](Sk::Obs::User* o, Sk::Obs::User::Props, bool) {
            auto* v = static_cast<VisUser*>(o);
            v->copyIntoLine();
            v->owner->repaint();
        });
        u->setParams(world, key.second, Sk::Obs::User::Presence | Sk::Obs::User::StatusEmoji | 128, rowHeight);
        // Made from the view's direction, font and palette when the first user row needs it, then
        // shared by the user lines.
        if (!lineStyle && view)
            lineStyle = Sk::UserLineStyle::create(view->layoutDirection(), view->font(), view->palette());
        static const Sk::UserLine::Callbacks lineCbs{[](Sk::UserLine* l) { lineOwner(l)->owner->repaint(); },
            [](Sk::UserLine* l, const QRect&) { lineOwner(l)->owner->repaint(); }};
        u->line.setStyle(lineStyle);
        u->line.setFeats(Sk::UserLineFeats::Name | Sk::UserLineFeats::Pres | Sk::UserLineFeats::StatusEmoji
            | Sk::UserLineFeats::BotTag);
        u->line.setName(text);
        u->line.setWorld(world);
        u->copyIntoLine();
        // Attached last, so that filling the line in does not ask for repaints while a paint is
        // still building it.
        u->line.setCallbacks(&lineCbs);
        vis = u;
    } else if (type == 2) {
        auto c = std::make_shared<VisChan>();
        c->owner = this;
        c->text = QLatin1Char('#') + text;
        c->setCallback([](Sk::Obs::Chan* o, Sk::Obs::Chan::Props) { static_cast<VisChan*>(o)->owner->repaint(); });
        c->setParams(world, key.second, Sk::Obs::Chan::MemberCount);
        vis = c;
    } else {
        auto s = std::make_shared<VisShout>();
        s->text = QLatin1Char('@') + text;
        vis = s;
    }
    visuals.cache.insert(key, vis);
    return vis;
}

SkMultiComplItemDelegate::SkMultiComplItemDelegate(QObject* parent)
    : QStyledItemDelegate(parent), d(new SkMultiComplItemDelegatePriv)
{
    d->q = this;
}

SkMultiComplItemDelegate::~SkMultiComplItemDelegate() = default;

void SkMultiComplItemDelegate::setWorld(SkWorld world)
{
    if (world == d->world)
        return;
    // Cached visuals were built with the old world, so none of them can be kept.
    d->dropCache();
    d->world = world;
}

void SkMultiComplItemDelegate::setModel(SkMultiComplModel* model)
{
    d->dropCache();
    d->model = model;
}

void SkMultiComplItemDelegate::setView(QListView* view)
{
    d->dropCache();
    d->view = view;
    if (view) {
        const int h = view->fontMetrics().height();
        // Adds a fifth of the font height above and below, rounded down, and 2 more pixels: a font
        // height of 16 gives 16 + 2 * 3 + 2 = 24.
        d->rowHeight = h + 2 * (h / 5) + 2;
    }
}

int SkMultiComplItemDelegate::rowHeight() const
{
    return d->rowHeight;
}
int SkMultiComplItemDelegate::visualCount() const
{
    return d->visuals.cache.size();
}
int SkMultiComplItemDelegate::pruneTimerId() const
{
    return d->visuals.pruneTimer.timerId();
}
int SkMultiComplItemDelegate::dropTimerId() const
{
    return d->visuals.dropTimer.timerId();
}

QSize SkMultiComplItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    // Rows all have the same height, whatever they show.
    return QSize(option.rect.width(), d->rowHeight);
}

void SkMultiComplItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
    const QModelIndex& index) const
{
    // The pop-up shows the completer's unfiltered proxy: its rows are the model's.
    if (!d->model)
        return;
    // Holding a shared pointer keeps the visual alive to the end of the paint, even if the cache
    // lets go of it meanwhile.
    const std::shared_ptr<VisBase> vis = d->visualFor(index);
    if (!vis)
        return;
    using namespace SkMultiComplImpl;
    const QRect R = option.rect;
    const int h = R.height();
    const Qt::LayoutDirection dir = option.direction;
    const bool selected = option.state & QStyle::State_Selected;
    painter->save();
    painter->setFont(option.font);
    painter->setPen(option.palette.color(QPalette::Active, QPalette::Text));
    if (vis->kind == 0) {
        const QRect square = leadingSquare(R, dir);
        QRect textArea = afterLeading(R, square.width(), dir);
        // The tint starts beside the square, so the avatar keeps its own colours.
        if (selected)
            fillSelectionTint(painter, textArea, option.palette);
        const auto* user = static_cast<const VisUser*>(vis.get());
        if (!user->avatar().isNull())
            painter->drawPixmap(square, user->avatar().pixmap());
        textArea = afterLeading(textArea, h / 4 - 1, dir);
        // Laying out and painting change the line, though the delegate's paint is const. The
        // layout must run before the line's size is used to align it.
        Sk::UserLine& line = const_cast<VisUser*>(user)->line;
        if (line.isLayoutDirty())
            line.runLayout();
        const QRect lineRect = QStyle::alignedRect(dir, Qt::AlignLeft | Qt::AlignVCenter, line.size(), textArea);
        line.paint(painter, Sk::UserLineState::Normal, lineRect.topLeft(), textArea);
    } else {
        // Channels and special words have no picture, so their text starts half a row height in:
        // 12 pixels in a row of 24.
        painter->drawText(afterLeading(R, h / 2, dir), int(option.displayAlignment) | Qt::TextSingleLine, vis->text);
    }
    // Drawn last, so the border lies over the avatar and the text.
    if (selected)
        MoxPaintUtils::fillBorderRect(painter, R, QMargins(1, 1, 1, 1), option.palette.color(QPalette::Highlight));
    painter->restore();
    d->visuals.painted(10, const_cast<SkMultiComplItemDelegate*>(this));
}

// Timer events that the cache of visuals does not take as its own go on to the base class. The key
// function reads the model, so the call also says whether there still is one.
void SkMultiComplItemDelegate::timerEvent(QTimerEvent* event)
{
    const auto keyOf = [this](const QModelIndex& index, VisKey* key) {
        *key = d->keyOf(index.row());
        return true;
    };
    if (!d->visuals.timerEvent(event, bool(d->model), d->view, this, keyOf))
        QStyledItemDelegate::timerEvent(event);
}

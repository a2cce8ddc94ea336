/*
 * Declares the custom-painted list view with its per-row state, and the object that joins search
 * box, query, list and detail pane. The view owns the id vector its rows come from and makes a Vis
 * for a row through mapItem. Rows and queries carry pointers back to their owners, which their
 * callbacks use to reach them.
 */
#pragma once

// The user list's and members browser's parts, for their own file and
// their tests.

#include "slack/browse/SkMembersList.h"

#include "core/RefCounted.h"
#include "slack/model/SkQuery.h"
#include "slack/ui/SkUserLine.h"
#include "toolkit/UniListView.h"

#include <QtCore/QObject>

class QLineEdit;
class QSplitter;
class QToolButton;
class SkMemberDetailWidget;

namespace Sk {
class UserCommonQActions;
}

namespace SkUserListWidgetImpl {

class ListView;

// One visible row: the user's line, bound to the list's world.
struct Vis {
    explicit Vis(ListView* view);
    // Not copyable: a copy would start with the original's reference count.
    Vis(const Vis&) = delete;
    Vis& operator=(const Vis&) = delete;

    // Callbacks receive only the line, so it carries its own pointer to the view.
    struct Line : Sk::EasyUserLine {
        ListView* view = nullptr;
    };
    qint32 refCount = 0;
    ListView* view;
    Line line;
};

class ListView : public UniListView<SkId, Util::RefCounted<Vis>> {
public:
    explicit ListView(QWidget* parent);
    ~ListView() override;

    // The current row's user; 0 without one.
    SkId currentUser() const { return _hasCurrent ? _currentKey : SkId(); }

    // Read when a row is mapped; assigning it does not rebind existing lines.
    SkWorld world = 0;
    Sk::UserLineStyle style;
    // Row keys in display order; keysList exposes this storage directly, so call listingChanged
    // after changing it.
    QVector<SkId> users;

protected:
    void keysList(const SkId** keys, int* count) override;
    void paintItem(QPainter* painter, const QRegion& exposed, const QRect& rowRect, const SkId& key,
        const Util::RefCounted<Vis>& vis) override;
    Util::RefCounted<Vis> mapItem(const SkId& key) override;
    void unmapItem(const SkId& key, const Util::RefCounted<Vis>& vis) override;
    bool itemContextMenuEvent(const SkId& key, QContextMenuEvent* event) override;
};

} // namespace SkUserListWidgetImpl

namespace SkMembersListWidgetImpl {

struct Priv : QObject {
    explicit Priv(SkMembersListWidget* q);

    void checkRunQuery();
    void updateSelectionDependent();

    struct Query : Sk::UserListQuery {
        Priv* owner = nullptr;
    };

    SkMembersListWidget* q;
    SkWorld world = 0;
    // Null means the query covers the whole workspace.
    SkId chan;
    Query query;
    Sk::UserCommonQActions* actions = nullptr;
    QLineEdit* search = nullptr;
    SkUserListWidget* list = nullptr;
    SkMemberDetailWidget* detail = nullptr;
    QSplitter* splitter = nullptr;
    QToolButton* dmButton = nullptr;
};

} // namespace SkMembersListWidgetImpl

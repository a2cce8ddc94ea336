#pragma once

// Lists of Slack users: a plain custom-painted list of user lines with
// multi-row selection and the user menu, and the searchable members
// browser of a workspace or a channel built on it, with the member detail
// pane beside the list and "Direct Message" below. GUI thread only.

#include "core/SkCore.h"

#include <QtCore/QSet>
#include <QtCore/QVector>
#include <QtWidgets/QWidget>

namespace SkUserListWidgetImpl {
class ListView;
}
namespace SkMembersListWidgetImpl {
struct Priv;
}

class SkUserListWidget : public QWidget {
    Q_OBJECT
public:
    explicit SkUserListWidget(QWidget* parent = nullptr);
    ~SkUserListWidget() override;

    SkWorld world() const;
    // Rows already shown keep their old binding until they are shown again.
    void setWorld(SkWorld world);
    QVector<SkId> users() const;
    // In display order.
    void setUsers(const QVector<SkId>& users);
    QSet<SkId> selection() const;

    Qt::ScrollBarPolicy verticalScrollBarPolicy() const;
    void setVerticalScrollBarPolicy(Qt::ScrollBarPolicy policy);

    // For tests: the list itself.
    SkUserListWidgetImpl::ListView* listView() const { return m_view; }

Q_SIGNALS:
    void selectionChanged();

private:
    SkUserListWidgetImpl::ListView* m_view;
};

class SkMembersListWidget : public QWidget {
    Q_OBJECT
public:
    explicit SkMembersListWidget(QWidget* parent = nullptr);
    ~SkMembersListWidget() override;

    SkWorld world() const;
    // 0 for the whole workspace.
    SkId chan() const;
    void setAsWorkspace(SkWorld world);
    void setAsChan(SkWorld world, SkId chan);

    // For tests: the parts.
    SkMembersListWidgetImpl::Priv* impl() const { return d; }

private:
    SkMembersListWidgetImpl::Priv* d;
};

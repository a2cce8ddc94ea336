#pragma once

#include "core/FlakeId.h"
#include "shell/IMoxTabbedWidget.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QMetaType>
#include <QtCore/QPointer>
#include <QtCore/QSharedPointer>
#include <QtCore/QVector>
#include <QtWidgets/QWidget>

class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class DisBuffGroupWidget;
class DisBuffWidgetsManager;
class DisChannelListener;
class DisDreadFetchOp;
class DisGuildListener;
class DisMentions;
struct DisChanges;
namespace DisClientOp {
struct DreadFetchData;
}

// One mention: the message and where it was written.
struct DisMentionsListModelEntry {
    FlakeId channelId;
    FlakeId messageId;
    FlakeId authorId;

    DisMentionsListModelEntry() = default;
    DisMentionsListModelEntry(FlakeId channel, FlakeId message, FlakeId author)
        : channelId(channel), messageId(message), authorId(author)
    {
    }
};

Q_DECLARE_METATYPE(DisMentionsListModelEntry)

namespace DisMentionsListModelImpl {
struct RowData {
    FlakeId channelId;
    FlakeId messageId;
    FlakeId authorId;
};
}

// The recent messages that mention one own Discord user: one fetched page,
// then every new mention as it arrives. The Discord manager keeps one per user.
class DisMentionsListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role : int {
        ChannelIdRole = 256,
        MessageIdRole = 257,
        AuthorIdRole = 258,
        EntryRole = 259,
    };

    explicit DisMentionsListModel(QObject* parent);
    ~DisMentionsListModel() override;

    FlakeId ownUserId() const { return m_ownUserId; }
    // Another user abandons a running fetch; the rows stay until a fetch lands.
    void setOwnUserId(FlakeId userId);
    void fetchDataIfNecessary();
    bool isFetched() const { return m_fetched; }
    bool isFetching() const { return !m_fetch.isNull(); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    void fetchFinished();
    void mergeFetched(const QSharedPointer<DisClientOp::DreadFetchData>& data);
    void disChanges(const DisChanges& changes);

    FlakeId m_ownUserId;
    QPointer<DisDreadFetchOp> m_fetch;
    QVector<DisMentionsListModelImpl::RowData> m_rows;
    bool m_fetched = false;
    // An "everything changed" set came while the fetch ran.
    bool m_fetchAgain = false;
};

namespace DisMentionsImpl {

struct Entry {
    FlakeId channelId;
    FlakeId messageId;
    FlakeId authorId;
};

// One card: the channel's icon, name and "Go" above the message.
class EntryWidget : public QWidget {
    Q_OBJECT
public:
    EntryWidget(DisMentions* view, QWidget* parent);
    ~EntryWidget() override;

    void setEntry(const Entry& entry);
    // Gives the message widgets back to the view's pool.
    void clearGroupWidget();
    // Listeners off, title empty, widgets returned.
    void clearAll();

    QString titleText() const;
    QToolButton* goButton() const { return m_go; }
    QLabel* iconLabel() const { return m_icon; }
    DisBuffGroupWidget* groupWidget() const { return m_group; }
    FlakeId channelId() const;

private:
    void refreshHeader(quint32 channelProps, bool guildNameChanged);
    void goTriggered();

    QPointer<DisMentions> m_view;
    DisChannelListener* m_channel = nullptr;
    DisGuildListener* m_guild = nullptr;
    QVBoxLayout* m_layout = nullptr;
    QLabel* m_icon = nullptr;
    QLabel* m_title = nullptr;
    QToolButton* m_go = nullptr;
    DisBuffGroupWidget* m_group = nullptr;
};

}

// The mentions of one own user as a scrolling column of cards that keeps to
// the newest while the user stays at the bottom.
class DisMentions : public QWidget {
    Q_OBJECT
public:
    explicit DisMentions(QWidget* parent);
    ~DisMentions() override;

    FlakeId ownUserId() const { return m_ownUserId; }
    void setOwnUserId(FlakeId userId);

    DisBuffWidgetsManager* widgetPool() const { return m_pool; }
    QVector<DisMentionsImpl::EntryWidget*> cards() const { return m_cards; }
    QScrollArea* scrollArea() const { return m_scroll; }

private:
    void rebuild();
    void rowsInserted(const QModelIndex& parent, int first, int last);
    void rowsRemoved(const QModelIndex& parent, int first, int last);
    void rowsMoved(const QModelIndex& parent, int start, int end, const QModelIndex& dest, int row);
    DisMentionsImpl::Entry entryAt(int row) const;
    void discardCard(DisMentionsImpl::EntryWidget* card);

    FlakeId m_ownUserId;
    QVector<DisMentionsImpl::EntryWidget*> m_cards;
    DisBuffWidgetsManager* m_pool = nullptr;
    QPointer<DisMentionsListModel> m_model;
    QScrollArea* m_scroll = nullptr;
    QVBoxLayout* m_list = nullptr;
    bool m_stickToBottom = true;
};

// The Discord mentions location: the active user's mentions.
class DisMentionsTab : public QWidget, public IMoxTabbedWidget {
    Q_OBJECT
    Q_INTERFACES(IMoxTabbedWidget)
public:
    explicit DisMentionsTab(QWidget* parent);
    ~DisMentionsTab() override;

    DisMentions* mentionsView() const { return m_view; }

    QString tabText() override;
    QIcon tabIcon() override;
    QVector<QAction*> tabMenuBarActions() override;
    MoxNavLoc tabNavLoc() const override;

Q_SIGNALS:
    void tabDataChanged(const MoxTabbedDataChangeFlags& flags);
    void tabStatusUpdated(const QRect& rect);

private:
    DisMentions* m_view = nullptr;
    QVector<QAction*> m_menuBarActions;
};

#pragma once

#include "shell/MoxAcctsModel.h"
#include "slack/session/SkNet.h"

#include <QtCore/QPersistentModelIndex>
#include <QtGui/QIcon>

class QCheckBox;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class SkManualAuthDialog;
class SkSignInDialog;

// The Slack side of the accounts tab: one row per saved account in the
// accounts manager's order, their painters, commands, detail pane and the
// add and re-authenticate flows.
namespace SkMoxAcctImpl {
// State 0 offline, 1 connecting, 2 connected, 3 disconnecting; other values
// leave text and icon alone.
void connStateDecorations(int state, QString* text, QIcon* icon, bool* dimmed);
}

namespace SkAcctsComponentImpl {

void startAddAccount(QWidget* parent);
void startReauthAccount(const QPersistentModelIndex& index, QWidget* parent);
Sk::LocalAccount makeLocalAccountFromAuthDialog(const SkSignInDialog* dialog);
Sk::LocalAccount makeLocalAccountFromManualDialog(const SkManualAuthDialog* dialog);
// Store the account and report the outcome; a capture file is then offered
// for clean-up whatever the outcome.
void tryAddSlackAccount(QWidget* parent, const Sk::LocalAccount& acct, const QString& harFilePath);
void tryModifyAcctInfo(QWidget* parent, int row, const Sk::LocalAccount& acct, const QString& harFilePath);
// The pane's token type text: the form only, never the token.
QString tokenTypeText(const QString& token);

} // namespace SkAcctsComponentImpl

class SlackAcctItem : public MoxAcct::AcctItem {
public:
    SlackAcctItem(const Sk::LocalAccount& acct, int connState);
    void setAcctInfo(const Sk::LocalAccount& acct);
    // True when the state changed.
    bool setConnState(int state);

    Sk::LocalAccount acct;
    int connState = 0;
};

class SlackAcctVis : public MoxAcct::AcctVis {
public:
    explicit SlackAcctVis(const MoxAcct::AcctVisCreateParams& params) : MoxAcct::AcctVis(params) {}
    void paint(QPainter* p, const QRect& r, const MoxAcct::AcctVisPaintOption& opt) override;
};

class SkAcctsModelComponent : public MoxAcct::AcctsModelComponent {
    Q_OBJECT
public:
    explicit SkAcctsModelComponent(QObject* parent);
    ~SkAcctsModelComponent() override;

    MoxAcct::SelectionCapabilities selectionCapabilities(const QVector<MoxAcct::AcctItem*>& items) override;
    void itemActivated(MoxAcct::AcctItem* item) override;
    MoxAcct::AcctsDetailWidget* createDetailWidget(QWidget* parent) override;
    MoxAcct::AcctVis* createVis(MoxAcct::AcctItem* item, const MoxAcct::AcctVisCreateParams& params) override;
    QVector<QAction*> createAddAccountActions(QWidget* parent) const override;
    void connectAccts(const QVector<MoxAcct::AcctItem*>& items) override;
    void disconnectAccts(const QVector<MoxAcct::AcctItem*>& items) override;
    void removeAccts(const QVector<MoxAcct::AcctItem*>& items) override;
    void setAcctsAutoConnect(const QVector<MoxAcct::AcctItem*>& items, bool enabled) override;

    SlackAcctItem* itemAt(int row) const;

private:
    void acctInserted(int row);
    void acctRemoved(int row);
    void acctInfoChanged(int row);
    void acctConnStateChanged(int row);
};

class SlackAcctsDetailWidget : public MoxAcct::AcctsDetailWidget {
    Q_OBJECT
public:
    explicit SlackAcctsDetailWidget(QWidget* parent);
    ~SlackAcctsDetailWidget() override;

    void setAcctItem(MoxAcct::AcctItem* item) override;
    QSize sizeHint() const override;

    // Value rows, in order: connection, user name, team name, domain, user
    // id, team id, token type, email address.
    enum Row { Connection, UserName, TeamName, Domain, UserId, TeamId, TokenType, Email, RowCount };
    QListWidgetItem* headerItem(Row row) const { return m_headers[row]; }
    QListWidgetItem* valueItem(Row row) const { return m_values[row]; }

    QPushButton* authButton;
    QCheckBox* autoConCheck;
    QListWidget* list;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void manager_acctDataChanged(int row);
    void authButtonClicked(bool);
    void autoConClicked(bool checked);
    void updateData();
    int shownRow() const;

    SlackAcctItem* m_item = nullptr;
    QPersistentModelIndex m_index;
    QListWidgetItem* m_headers[RowCount];
    QListWidgetItem* m_values[RowCount];
};

MoxAcct::AcctsModelComponent* SkAcctsModelComponent_new(QObject* parent);

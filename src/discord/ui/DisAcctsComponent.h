/*
 * Plugs stored Discord accounts into the shared accounts tab by subclassing the MoxAcct
 * interfaces; DisAcctsModelComponent_new() is the way in. The model component creates the row
 * painter and the detail pane, and receives the list's commands as vectors of AcctItem pointers. A
 * row and the detail pane each hold their account through a QPointer, so an account can be deleted
 * while they still exist. The painter carries an EarlyAvatar, which supplies a picture from the
 * stored avatar name.
 */
#pragma once

#include "core/FlakeId.h"
#include "core/gui/SharedImage.h"
#include "discord/ui/DisStoredAccount.h"
#include "shell/MoxAcctsModel.h"

#include <QtCore/QBasicTimer>
#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtGui/QIcon>
#include <QtWidgets/QDialog>

class QCheckBox;
class QDialogButtonBox;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;

// The Discord side of the accounts tab: its rows, row painters, commands,
// the token dialog and the detail pane.
namespace DisAcctsComponentImpl {

void connStateDecorations(DisAccountConnectionState state, QString* text, QIcon* icon, bool* dimmed);
void tokenStateDeocrations(DisAccountAuthTokenState state, bool showAccepted, QString* text, QIcon* icon,
    bool* needsAttention);
QString disAcctName(const DisStoredAccount* account);

// The token help image on the maker's web server. A translated address is
// used only when it is https on that same host.
QUrl tokenHelpUrl();

// Opens the add-account dialog without blocking.
void startAccountAdd(QWidget* parent);

class DisAcctItem : public MoxAcct::AcctItem {
public:
    explicit DisAcctItem(DisStoredAccount* account);
    // Becomes null by itself when the account object is destroyed, so test it before each use; the
    // row does not keep the account alive.
    QPointer<DisStoredAccount> account;
};

class DisAcctsModelComponent : public MoxAcct::AcctsModelComponent {
    Q_OBJECT
public:
    explicit DisAcctsModelComponent(QObject* parent);
    ~DisAcctsModelComponent() override;

    MoxAcct::SelectionCapabilities selectionCapabilities(const QVector<MoxAcct::AcctItem*>& items) override;
    void itemActivated(MoxAcct::AcctItem* item) override;
    MoxAcct::AcctsDetailWidget* createDetailWidget(QWidget* parent) override;
    MoxAcct::AcctVis* createVis(MoxAcct::AcctItem* item, const MoxAcct::AcctVisCreateParams& params) override;
    QVector<QAction*> createAddAccountActions(QWidget* parent) const override;
    void connectAccts(const QVector<MoxAcct::AcctItem*>& items) override;
    void disconnectAccts(const QVector<MoxAcct::AcctItem*>& items) override;
    void removeAccts(const QVector<MoxAcct::AcctItem*>& items) override;
    void setAcctsAutoConnect(const QVector<MoxAcct::AcctItem*>& items, bool enabled) override;

    // The guard is in force exactly while the timer is active. A QBasicTimer repeats until stop()
    // is called, so the first timeout alone does not lift it.
    bool connectGuardRunning() const { return connectGuard.isActive(); }
    int connectGuardTimerId() const { return connectGuard.timerId(); }
    // How long a Connect command blocks the next one.
    static constexpr int ConnectGuardMs = 4000;

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void rebuildAcctsList();

    QBasicTimer connectGuard;
};

// The row avatar, from the stored avatar name, before the user is in the store.
class EarlyAvatar : public QObject {
    Q_OBJECT
public:
    using Callback = void (*)(EarlyAvatar*);
    // The callback is a plain function pointer and cannot capture anything, so it gets the
    // EarlyAvatar and reaches its user through the owner field. The owner is not owned here and
    // must outlive this object.
    EarlyAvatar(Callback callback, void* owner) : callback(callback), owner(owner) {}

    void setParams(FlakeId user, const QString& avatarName, int size);
    // The parameters match the avatarPresented signal, which carries no avatar name or hash, so
    // userId and size are what a receiver can compare with its own request.
    void onAvatarPresented(const FlakeId& user, int size, const SharedImage& image);

    FlakeId userId;
    Callback callback;
    void* owner;
    SharedImage image;
    QString avatarName;
    int size = 0;
};

class DisAcctVis : public MoxAcct::AcctVis {
public:
    explicit DisAcctVis(const MoxAcct::AcctVisCreateParams& params);
    ~DisAcctVis() override;
    void paint(QPainter* p, const QRect& r, const MoxAcct::AcctVisPaintOption& opt) override;

    EarlyAvatar earlyAvatar;

private:
    DisStoredAccount* account() const;
    void updateAvatarParams();
    // Kept so the connections can be undone explicitly: destroying a QMetaObject::Connection
    // handle does not disconnect it.
    QVector<QMetaObject::Connection> m_connections;
};

class DisAccountChangeTokenDialog : public QDialog {
    Q_OBJECT
public:
    explicit DisAccountChangeTokenDialog(QWidget* parent);
    QString token() const;

    QLineEdit* tokenEdit;
    QDialogButtonBox* buttonBox;
    QCheckBox* clearClipboardCheck;
    QPushButton* helpButton;

private:
    void okClicked();
};

class DisAcctsDetailWidget : public MoxAcct::AcctsDetailWidget {
    Q_OBJECT
public:
    explicit DisAcctsDetailWidget(QWidget* parent);
    ~DisAcctsDetailWidget() override;

    void setAcctItem(MoxAcct::AcctItem* item) override;
    QSize sizeHint() const override;

    QPushButton* changeTokenButton;
    QCheckBox* autoConnectCheck;
    QListWidget* fieldList;
    QListWidgetItem* connectionItem;
    QListWidgetItem* tokenStateItem;
    QListWidgetItem* userNameItem;
    QListWidgetItem* discriminatorItem;
    // Null when the account has been deleted, even while its details are still on display.
    QPointer<DisStoredAccount> account;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void changeToken();
    void autoConnectClicked(bool checked);
};

}

MoxAcct::AcctsModelComponent* DisAcctsModelComponent_new(QObject* parent);

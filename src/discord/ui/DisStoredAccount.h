#pragma once

#include "core/FlakeId.h"

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariantMap>
#include <QtCore/QVector>

enum DisAccountAuthTokenState : int {
    DisAccountAuthTokenState_NoToken = 0,
    DisAccountAuthTokenState_NotYetTested = 1,
    DisAccountAuthTokenState_Accepted = 2,
    DisAccountAuthTokenState_Rejected = 3,
};

enum DisAccountConnectionState : int {
    DisAccountConnectionState_Offline = 0,
    DisAccountConnectionState_Online = 1,
    DisAccountConnectionState_Connecting = 2,
    DisAccountConnectionState_Disconnecting = 3,
};

// One stored Discord account. The manager owns it, changes it and emits the
// signals afterwards.
class DisStoredAccount : public QObject {
    Q_OBJECT
public:
    explicit DisStoredAccount(QObject* parent = nullptr) : QObject(parent) {}

    QString userName;
    QString discriminator;
    QString authToken;
    QString cachedGatewayUrl;
    FlakeId userId;
    QString avatarName;
    DisAccountAuthTokenState authTokenState = DisAccountAuthTokenState_NoToken;
    DisAccountConnectionState connectionState = DisAccountConnectionState_Offline; // never stored
    bool autoConnect = false;

Q_SIGNALS:
    void authTokenStateChanged();
    // Also announces a change of the auto-connect flag.
    void userInfoChangedBySession();
    void connectionStateChanged();
};

namespace DisManagerImpl {

QString accountsSaveFilePath();

QVariantMap accountToVariantMap(const DisStoredAccount* account);
void setAccountToVariantMap(DisStoredAccount* account, const QVariantMap& map);

// What the accounts file looked like when this run loaded it. A file that
// exists but could not be read is moved aside before the first save, so a
// save never destroys credentials that a later version, another keyring or
// a repair might still recover.
struct AccountsFileState {
    bool unreadableOnDisk = false;
};

// Reads the file; warns with a message box when it is sealed and cannot be
// opened. A plain file is rewritten sealed at once when sealing is available.
QVector<DisStoredAccount*> loadAccounts(QObject* parent, AccountsFileState* state);
// Writes the whole list (an empty list removes the file). False when nothing
// was written; the old file then stays.
bool saveAccounts(const QVector<DisStoredAccount*>& accounts, AccountsFileState* state);

}

// The manager's list of stored accounts and the rules that change it; each
// change saves the file once. Signals go out on the changed records; the
// caller announces list-wide changes (accounts added or removed, auto-connect).
class DisStoredAccountList {
public:
    // Records are created as children of `accountParent`.
    explicit DisStoredAccountList(QObject* accountParent);

    void load();
    const QVector<DisStoredAccount*>& accounts() const { return m_accounts; }
    void save();
    int saveCount() const { return m_saveCount; }

    // False when an account already holds the (non-empty) token.
    bool createAccountWithToken(const QString& token);
    // False when the account is not in the list. The record is deleted later.
    bool removeAccount(DisStoredAccount* account);
    // False when nothing changed. At most one account auto-connects.
    bool setAutoConnect(DisStoredAccount* account, bool on);
    DisStoredAccount* firstAutoConnectAccount() const;

    // Reports of the client about a token.
    void authTokenRejected(const QString& token);
    void authTokenAcquiredUserInfo(const QString& token, const QString& userName, const QString& discriminator,
        const QString& avatarName, FlakeId userId);
    // Only a secure URL on `gatewayHost` is kept; an empty one clears it.
    void authTokenAcquiredGatewayUrl(const QString& token, const QString& gatewayUrl, const QString& gatewayHost);

private:
    QObject* m_parent;
    QVector<DisStoredAccount*> m_accounts;
    DisManagerImpl::AccountsFileState m_fileState;
    int m_saveCount = 0;
};

namespace DisManagerImpl {
// A gateway address an account may keep and hand to the client: wss:// on
// the given host (any port), or empty.
bool isAcceptableCachedGatewayUrl(const QString& url, const QString& gatewayHost);
}

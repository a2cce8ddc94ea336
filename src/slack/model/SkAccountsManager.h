#pragma once

#include "slack/session/SkNet.h"
#include "slack/session/SkSession.h"
#include "slack/session/SkValues.h"

#include <QtCore/QObject>
#include <QtCore/QVariantMap>
#include <QtCore/QVector>

class SkManager;
class SkAccountsManagerPrivate;

namespace SkAccountsManagerImpl {

struct Entry {
    Sk::LocalAccount acct;
    Sk::MngSessId sessId = 0; // set by the first open, never saved
};

// "slack_accounts.bin" in the data directory.
QString accountsSaveFilePath();
QVariantMap acctToVarMap(const Sk::LocalAccount& acct);
Sk::LocalAccount varMapToAcct(const QVariantMap& map);

// 1 loaded; 2 malformed; 3 not decryptable; 4 sealed without sealing here;
// 5 unknown format; 6 no file.
enum LoadResult : int { Loaded = 1, Malformed = 2, DecryptFailed = 3, NoDecryption = 4, BadFormat = 5, NoFile = 6 };
LoadResult loadAccounts(QVector<Sk::LocalAccount>* out);
// The whole list, or the file removed when it is empty. False with `why`
// when nothing was written; the old file then stays.
bool saveAccounts(const QVector<Entry>& entries, QString* why);

// A workspace domain becomes the host of every call: only a well-formed one
// counts as set.
bool hasUsableCredentials(const Sk::LocalAccount& acct);

// Whether Slack counts as connected: a session connecting or connected makes
// it so; one disconnecting or reconnecting only keeps it so.
bool anyOnlineOf(const QVector<Sk::ConnState>& states, bool wasOnline);

}

// The saved Slack accounts: the ordered list, its file, and their
// connections through the Slack manager. GUI thread only.
class SkAccountsManager : public QObject {
    Q_OBJECT
public:
    SkAccountsManager(SkManager* manager, QObject* parent);
    ~SkAccountsManager() override;

    SkManager* sessManager() const;
    int acctsCount() const;
    Sk::LocalAccount acctInfo(int index) const;
    // 0 disconnected, 1 connecting, 2 connected (reconnecting too), 3 disconnecting.
    int acctConnState(int index) const;
    // 0 added; 1 same token or same user and team as another; 2 no token or domain.
    int acctAdd(const Sk::LocalAccount& acct);
    // 0 removed; 1 its session is not disconnected; 2 no such index.
    int acctRem(int index);
    // 0 applied; 1 unchanged; 2 conflicts with another; 3 other user; 4 other
    // team; 5 no token or domain; 6 its session is not disconnected; 7 no such index.
    int acctSetInfo(int index, const Sk::LocalAccount& acct);
    void acctSetAutoConnect(int index, bool on);
    // 0 no such index or the manager refused; 1 no token or domain; 2 already
    // has a live session; 3 opening.
    int acctOpenConn(int index);
    void acctCloseConn(int index);
    QVector<SkWorld> acctWorldsOrdered() const;

    // Timer ids for tests; 0 when stopped.
    int saveTimerId() const;
    // Saves tried since construction.
    int saveCount() const;
    int anyOnlineTimerId() const;

Q_SIGNALS:
    void acctInserted(int index);
    void acctAboutToBeRemoved(int index);
    void acctRemoved(int index);
    void acctInfoChanged(int index);
    void acctConnStateChanged(int index);

protected:
    void timerEvent(QTimerEvent* e) override;

private:
    friend class SkAccountsManagerPrivate;
    SkAccountsManagerPrivate* d;
};

namespace Sk {
extern SkAccountsManager* g_accountsManager;
}

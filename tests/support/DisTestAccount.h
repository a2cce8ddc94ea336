#pragma once

#include "core/FlakeId.h"

#include <QtCore/QString>

class DisSession;
class DisStoredAccount;
class DisTestEnv;

// An account of the Discord manager signed in against the env's loopback
// gateway and REST fakes, for view tests whose actions need a connection
// (acknowledgements, reactions, sends, mutes). Requests the client makes are
// recorded by env.rig.http and env.rig.gateway:
//
//   DisTestEnv env;
//   QVERIFY(env.start());
//   DisTestAccount account(&env);
//   QVERIFY(account.signIn(FlakeId(42)));
//   ... act ...
//   QTRY_COMPARE(env.rig.http.requestCount("/api/v6/channels/7/messages/9/ack"), 1);
class DisTestAccount {
public:
    explicit DisTestAccount(DisTestEnv* env);

    // Adds the account by token, connects it through the manager and sends
    // READY for `userId`; true once the session knows its user.
    bool signIn(FlakeId userId, const QString& token = QStringLiteral("test-account-token"));

    DisTestEnv* env;
    DisStoredAccount* account = nullptr;
    DisSession* session = nullptr;
    FlakeId userId;
};

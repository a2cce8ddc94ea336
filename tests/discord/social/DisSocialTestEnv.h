#pragma once

// The shared fixture of the social view tests: the Discord globals on the
// loopback fakes with the social views registered, a store fixture on the
// client's own store, and one own account signed in through the manager:
//
//   SocialEnv e;
//   QVERIFY(e.signIn());               // Own (42) is the active user
//   e.store->addUser(Ann, "ann");
//   e.relationship(Ann, 1);            // stored and announced
//   ... act ...
//   QCOMPARE(e.socialRequests(), ...); // what reached the REST fake

#include "support/DisStoreFixture.h"
#include "support/DisTestAccount.h"
#include "support/DisTestEnv.h"
#include "support/TimerFire.h"

#include "core/gui/MoxSettings.h"
#include "discord/client/DisClient.h"
#include "discord/social/DisSocial.h"
#include "discord/ui/DisManager.h"
#include "shell/MoxNotif.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxPaintUtils.h"

#include <QtTest/QtTest>
#include <QtWidgets/QApplication>

#include <memory>

namespace SocialTest {

const FlakeId Own(42);

// "METHOD path body" of a request, for comparing lists.
inline QString describe(const LoopbackHttpServer::Request& r)
{
    QString out = QString::fromLatin1(r.method + ' ' + r.path);
    if (!r.body.isEmpty())
        out += QLatin1Char(' ') + QString::fromUtf8(r.body);
    return out;
}

// Top-level widgets of a class that are still alive (deleted ones excluded).
template <typename W>
QVector<W*> topLevels()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVector<W*> out;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* t = qobject_cast<W*>(w))
            out.append(t);
    }
    return out;
}

class SocialEnv {
public:
    SocialEnv()
    {
        // Avatars and emoji would come from outside.
        if (!g_preferences) {
            g_preferences = new MoxPreferences;
            m_ownsPreferences = true;
        }
        g_preferences->low_bandwidth_mode = true;
        MoxGuiIcons::initGlobalData();
        MoxBadgePaint::initGlobalData();
        MoxNotif::createGlobalData();
        ok = env.start();
        env.rig.http.setFallback([](const LoopbackHttpServer::Request&) { return LoopbackHttpServer::json("{}"); });
        store = std::make_unique<DisStoreFixture>(g_disClient->dbPath());
        DisSocial::registerViews();
    }

    ~SocialEnv()
    {
        DisSocial::unregisterViews();
        store.reset();
        account.reset();
        env.stop();
        MoxNotif::destroyGlobalData();
        MoxBadgePaint::deinitGlobalData();
        MoxGuiIcons::deinitGlobalData();
        if (m_ownsPreferences) {
            delete g_preferences;
            g_preferences = nullptr;
        }
    }

    // Signs `user` in; true once the manager has made it the active user.
    bool signIn(FlakeId user = Own)
    {
        if (!ok)
            return false;
        account = std::make_unique<DisTestAccount>(&env);
        // The manager takes the user up from the client's queued report,
        // which may come a turn after the session knows it.
        return account->signIn(user) && DiscordRig::waitUntil([user] { return g_disManager->activeUserId() == user; });
    }

    // Stores a relationship of `own` and announces it as the gateway would.
    void relationship(FlakeId other, int type, FlakeId own = Own)
    {
        store->addRelationship(own, other, type);
        announce(DisChangeBuilder().add(DisChange::RelationshipAdded, own, other, FlakeId(quint64(type))));
    }

    void removeRelationship(FlakeId other, FlakeId own = Own)
    {
        store->exec(qPrintable(QStringLiteral("delete from user_relationship where own_user_id = %1 and "
                                              "other_user_id = %2")
                                   .arg(own.toString(), other.toString())));
        announce(DisChangeBuilder().add(DisChange::RelationshipRemoved, own, other));
    }

    void announce(const DisChanges& changes) { emit g_disClient->disChanges(changes); }

    // Requests to the relationship and group-member paths, in order.
    QStringList socialRequests() const
    {
        QStringList out;
        for (const auto& r : env.rig.http.requests()) {
            if (r.path.contains("/relationships/") || r.path.contains("/recipients/"))
                out << describe(r);
        }
        return out;
    }

    // Waits for `n` social requests and returns them.
    QStringList waitForSocialRequests(int n) const
    {
        DiscordRig::waitUntil([&] { return socialRequests().size() >= n; });
        return socialRequests();
    }

    DisTestEnv env;
    bool ok = false;
    std::unique_ptr<DisStoreFixture> store;
    std::unique_ptr<DisTestAccount> account;

private:
    bool m_ownsPreferences = false;
};

} // namespace SocialTest

using namespace SocialTest;

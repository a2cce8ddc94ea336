// The Slack service root: the model's image hook answers with the real
// dispenser while the manager lives, and is clear once it is gone.
#include "slack/app/SkServicePlugin.h"

#include "support/SkTestWorld.h"

#include "slack/model/SkManagerPriv.h"
#include "slack/ui/SkAvatarImages.h"

#include <QtCore/QPointer>
#include <QtTest/QtTest>

class TestSkPlugin : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void dispenserHookFollowsTheManager()
    {
        SkTestWorld tw;
        QVERIFY(tw.prepare());
        QPointer<SkServicePlugin> plugin = new SkServicePlugin(nullptr);
        QPointer<SkManager> manager = plugin->manager();
        QVERIFY(manager);
        QCOMPARE(Sk::g_manager, manager.data());
        QCOMPARE(manager->parent(), plugin.data());
        QVERIFY(qobject_cast<SkAvatarImages*>(SkMngImpl::g_managerPriv->images));

        plugin->deinit();
        QVERIFY(manager); // deleted on a later pass, then the plug-in after it
        QTRY_VERIFY(!manager);
        QVERIFY(!Sk::g_manager);
        QTRY_VERIFY(!plugin);

        // A manager made now gets the model's own least dispenser.
        SkManager bare(nullptr);
        QVERIFY(SkMngImpl::g_managerPriv->images);
        QVERIFY(!qobject_cast<SkAvatarImages*>(SkMngImpl::g_managerPriv->images));
    }
};

QTEST_MAIN(TestSkPlugin)
#include "tst_sk_plugin.moc"

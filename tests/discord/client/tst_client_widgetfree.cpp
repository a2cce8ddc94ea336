// Built against the Discord client core and the core base alone, every
// object of both linked in, with QtTest and no QtGui or QtWidgets: the link
// itself is the check that the protocol core stays widget-free. The cases
// make sure the process really runs without the widget libraries.
#include "core/MoxSql.h"
#include "discord/client/DreadVString.h"
#include "discord/client/Erf.h"

#include "support/WidgetFreeCheck.h"

#include <QtTest/QtTest>

class TestClientWidgetFree : public QObject {
    Q_OBJECT
private slots:
    void noWidgetLibraryLoaded() { verifyNoWidgetLibraryLoaded(); }

    void decodesAndStoresWithoutWidgets()
    {
        // [131, small integer 7]
        const QByteArray term("\x83\x61\x07", 3);
        const Erf::PrepResult p = Erf::prep(term.constData(), ulong(term.size()));
        QCOMPARE(int(p.status), 0);
        Erf::State st;
        Erf::init(&st, p.data);
        const Erf::Result r = Erf::step(&st);
        QVERIFY(!r.isError());
        QCOMPARE(int(r.event.kind), int(Erf::Uint8));
        Erf::destroy(p.data);

        sqlite3* db = nullptr;
        QCOMPARE(MoxSql::openDb(":memory:", &db), 0);
        {
            MoxStmt create(db, "create table t(s text)");
            create.step();
            const char name[] = "general-chat";
            MoxStmt insert(db, "insert into t values(?)");
            Dread::bind(insert, 1, Dread::VString{name, 7});
            insert.step();
            MoxStmt read(db, "select s from t");
            QVERIFY(read.step());
            QCOMPARE(read.colString(0), QStringLiteral("general"));
        }
        MoxSql::closeDb(db);
    }
};

QTEST_GUILESS_MAIN(TestClientWidgetFree)
#include "tst_client_widgetfree.moc"

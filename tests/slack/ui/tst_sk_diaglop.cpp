/*
 * Drives the Slack dialog form from JSON description to submitted request, against a loopback HTTP
 * server instead of the real service. Each test builds a form on one shared world, changes it
 * through its real input widgets, fires the form's check by hand and then reads the Ok button, the
 * element values or the requests the server recorded. The server's record spans the whole run, so
 * request counts are compared with a number taken earlier in the same test. The world must exist
 * before the first form is built, and a test that alters it has to put it back.
 */
#include "slack/session/SkJson.h"
#include "slack/ui/SkDiaglopWidget.h"
#include "slack/ui/SkDiaglopWidget_p.h"
#include "slack/ui/SkSelPick.h"
#include "slack/ui/SkSelPick_p.h"
#include "support/SkTestWorld.h"
#include "support/TestFont.h"
#include "support/TimerFire.h"
#include "toolkit/WindowUtils.h"

#include "support/TestMain.h"
#include <QtTest/qtest_gui.h>
#include <QtTest/QtTest>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeView>

namespace tst_sk_diaglop {
namespace {

using namespace SkDiaglopWidgetImpl;

namespace {

// The elements are spliced in as the inside of a JSON array, so callers pass comma-separated
// objects without brackets. The submit label goes in unescaped and must hold no quote or
// backslash.
Sk::Diaglop dialogOf(const QByteArray& elements, const QByteArray& submitLabel = "Send")
{
    const SkJs::Doc doc = SkJs::parseCopy(
        R"({"title":"Report","submit_label":")" + submitLabel + R"(","elements":[)" + elements + "]}");
    return Sk::Diaglop::makeFromJs(doc.rootObj());
}

// A bare JSON member with no leading comma or closing brace; callers add both. selectPicker relies
// on the order here: model row 1 is "Two" with value v2.
const QByteArray Options = R"("options":[{"label":"One","value":"v1"},{"label":"Two","value":"v2"}])";

// Labels come out in element order, so comparing the list checks the sequence of the elements as
// well as each text.
QStringList hints(const SkDiaglopWidget& w)
{
    QStringList out;
    for (const ElmItem& e : w.priv()->elements)
        out << e.label->text();
    return out;
}

} // namespace

// QtTest runs the private slots as tests, and a slot with a matching _data slot runs once for each
// row of it. Because Q_OBJECT sits in a source file, the generated .moc has to be included at the
// end of that file.
class TestSkDiaglop : public QObject {
    Q_OBJECT

    SkTestWorld m_tw;
    // Zero until initTestCase fills it, then shared by every form in the run.
    SkWorld m_w = 0;

    // A form on the world, checked as its check timer would.
    std::unique_ptr<SkDiaglopWidget> form(const QByteArray& elements, const QByteArray& submitLabel = "Send")
    {
        auto w = std::make_unique<SkDiaglopWidget>();
        w->setWorld(m_w);
        w->setDiaglopId("D1");
        w->setDiaglop(dialogOf(elements, submitLabel));
        check(*w);
        return w;
    }
    // Uses the id of the form's own check timer, so the widget's timer handling runs now rather
    // than after the interval. Call it after changing a form and before reading okEnabled, or the
    // button may still show the earlier state.
    static void check(SkDiaglopWidget& w) { fire(&w, w.priv()->checkTimer.timerId()); }
    static bool okEnabled(const SkDiaglopWidget& w) { return w.priv()->submit->isEnabled(); }
    int submits() { return m_tw.rig.slack.calls("dialog.submit").size(); }
    // What the form itself could send; the workspace's own background
    // requests (presence, users) may arrive at any time and are not counted.
    int dialogRequests()
    {
        int n = 0;
        // The conditional binds more loosely than ||, so a request that matches both tests still
        // adds one, not two.
        for (const LoopbackHttpServer::Request& r : m_tw.rig.slack.web.requests())
            n += r.path.startsWith("/api/dialog.") || r.path.contains("options") ? 1 : 0;
        return n;
    }

private slots:
    // Runs once before the tests; a failed check here keeps them from running. The submit route is
    // in place before the world is added, so a submission from any test gets an ok answer.
    void initTestCase()
    {
        QVERIFY(!TestFont::install().isEmpty());
        TestFont::useAsApplicationFont(13);
        QVERIFY(m_tw.start());
        m_tw.rig.slack.web.route("POST", "/api/dialog.submit", LoopbackSlack::ok());
        m_w = m_tw.addFixtureWorld();
        QVERIFY(m_w);
    }

    // Runs after each test and each data row. deleteLater only takes effect when its event is
    // delivered, so this flush keeps widgets from one test out of the next.
    void cleanup() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // The two inputs treat excess differently. A text line cuts it off: 151 typed leaves 150 held
    // and Ok on. A text area keeps it and blocks instead: 3001 inserted leaves 3001 held, "3001 /
    // 3000" on the label and Ok off.
    void validity_data()
    {
        QTest::addColumn<QByteArray>("element");
        QTest::addColumn<int>("typed"); // characters typed or inserted
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("kept");      // characters the input holds
        QTest::addColumn<QString>("limit"); // a text area's limit label
        const QByteArray text = R"({"type":"text","name":"a","label":"A"})";
        const QByteArray area = R"({"type":"textarea","name":"a","label":"A"})";
        QTest::newRow("required text, empty") << text << 0 << false << 0 << QString();
        QTest::newRow("required text, one character") << text << 1 << true << 1 << QString();
        QTest::newRow("text stops at 150") << text << 151 << true << 150 << QString();
        QTest::newRow("optional text, empty")
            << QByteArray(R"({"type":"text","name":"a","label":"A","optional":true})") << 0 << true << 0 << QString();
        QTest::newRow("text area, empty") << area << 0 << false << 0 << "0 / 3000";
        QTest::newRow("text area at 3000") << area << 3000 << true << 3000 << "3000 / 3000";
        QTest::newRow("text area past 3000") << area << 3001 << false << 3001 << "3001 / 3000";
    }
    void validity()
    {
        QFETCH(QByteArray, element);
        QFETCH(int, typed);
        QFETCH(bool, ok);
        QFETCH(int, kept);
        QFETCH(QString, limit);
        const auto w = form(element);
        // Searches the raw JSON for the word "optional", which works because the one row that has
        // the key sets it to true.
        QCOMPARE(hints(*w), QStringList{element.contains("optional") ? "Optional" : "Required"});
        SkDiaglopElmWidget* e = w->priv()->elements.first().widget;
        if (auto* t = qobject_cast<TextElmWidget*>(e)) {
            // Typing goes through key events, so the edit's own length limit applies as it does
            // for a user.
            QTest::keyClicks(t->edit, QString(typed, QLatin1Char('x')));
        } else {
            auto* a = qobject_cast<TextAreaElmWidget*>(e);
            QVERIFY(a);
            a->edit->insertPlainText(QString(typed, QLatin1Char('x')));
            // Read before check() runs, so the label has to follow the text by itself rather than
            // wait for the timer.
            QCOMPARE(a->limit->text(), limit);
        }
        check(*w);
        QCOMPARE(e->value().size(), kept);
        QCOMPARE(okEnabled(*w), ok);
    }

    // What a select's button shows before anything is picked.
    void selectDisplay_data()
    {
        QTest::addColumn<QByteArray>("element");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("value");
        QTest::newRow("default option") << QByteArray(R"({"type":"select","name":"s","label":"S","value":"v2",)"
            + Options + "}") << "Two"
                                        << "v2";
        // A default matching no option leaves the placeholder on the button, yet the element's
        // value stays v9.
        QTest::newRow("unmatched default") << QByteArray(
            R"({"type":"select","name":"s","label":"S","value":"v9","placeholder":"Pick",)" + Options + "}")
                                           << "Pick"
                                           << "v9";
        QTest::newRow("nothing") << QByteArray(R"({"type":"select","name":"s","label":"S",)" + Options + "}")
                                 << "Choose an option…"
                                 << "";
        QTest::newRow("default user") << QByteArray(
            R"({"type":"select","name":"s","label":"S","data_source":"users","value":"U6"})")
                                      << "@dee"
                                      << "U6";
        QTest::newRow("default channel") << QByteArray(
            R"({"type":"select","name":"s","label":"S","data_source":"channels","value":"C1"})")
                                         << "#general"
                                         << "C1";
    }
    void selectDisplay()
    {
        QFETCH(QByteArray, element);
        QFETCH(QString, shown);
        QFETCH(QString, value);
        const auto w = form(element);
        auto* s = qobject_cast<SelectElmWidget*>(w->priv()->elements.first().widget);
        QVERIFY(s);
        // Polls because a user or channel name may reach the button some time after the form is
        // built. On a timeout the failure message gives the text actually shown.
        QVERIFY2(m_tw.rig.waitUntil([&] { return s->button->text() == shown; }), qPrintable(s->button->text()));
        QCOMPARE(s->value(), value);
    }

    // A user's name arriving later shows on the button.
    void selectFollowsUserName()
    {
        const auto w = form(R"({"type":"select","name":"s","label":"S","data_source":"users","value":"U2"})");
        auto* s = qobject_cast<SelectElmWidget*>(w->priv()->elements.first().widget);
        // Waiting for the old name first proves that the later text comes from the rename.
        QVERIFY(m_tw.rig.waitUntil([&] { return s->button->text() == QLatin1String("@Bob"); }));
        m_tw.renameFixtureUser(m_w, "U2", QStringLiteral("Robert"));
        QVERIFY(m_tw.rig.waitUntil([&] { return s->button->text() == QLatin1String("@Robert"); }));
        // The world is shared, so the fixture name goes back for the tests that follow.
        m_tw.renameFixtureUser(m_w, "U2", QStringLiteral("Bob"));
    }

    // The picker: one at a time; a choice fills the value, an empty confirm
    // clears it, and neither sends anything.
    void selectPicker()
    {
        // Counted before the form exists, so a request made while building it would also be
        // noticed.
        const int requests = dialogRequests();
        const auto w = form(R"({"type":"select","name":"s","label":"S","value":"v1",)" + Options + "}");
        auto* s = qobject_cast<SelectElmWidget*>(w->priv()->elements.first().widget);
        QVERIFY(okEnabled(*w));
        s->button->click();
        // The guarded pointer turns null when the first picker is destroyed, which shows that the
        // second click replaced it instead of opening another beside it.
        QPointer<Sk::SelPickerWidget> first = s->picker();
        s->button->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!first);
        Sk::SelPickerWidget* p = s->picker();
        QVERIFY(p && p->isWindow() && p->isVisible());

        // Confirming nothing empties a required select.
        Sk::PickerWidgetImpl::Priv* pd = p->priv();
        for (QAbstractButton* b : pd->buttons->buttons()) {
            if (b->text() == QLatin1String("Confirm"))
                b->click();
        }
        check(*w);
        QCOMPARE(s->value(), QString());
        QVERIFY(!okEnabled(*w));
        QCOMPARE(s->button->text(), QStringLiteral("Choose an option…"));

        s->button->click();
        p = s->picker();
        QTreeView* tree = p->priv()->tree;
        // Rows count from 0, so row 1 is the second option, v2.
        tree->setCurrentIndex(tree->model()->index(1, 0));
        QCOMPARE(p->selAsString(), QStringLiteral("v2"));
        // Stands in for the user activating the row. The picker is gone after the flush below, so
        // p must not be used past this point.
        emit tree->activated(tree->currentIndex());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!s->picker());
        check(*w);
        QCOMPARE(s->value(), QStringLiteral("v2"));
        QCOMPARE(s->button->text(), QStringLiteral("Two"));
        QVERIFY(okEnabled(*w));
        // Gives work still queued a chance to run before the requests are counted again.
        QCoreApplication::processEvents();
        QCOMPARE(dialogRequests(), requests);
    }

    // One dialog.submit with the members in element order, names and values
    // escaped; the window closes.
    void submit()
    {
        const int before = submits();
        // The third name decodes to c followed by a quote, to test escaping in member names too.
        // Ok starts off because of "a" alone: "b" is optional and "c" has a default.
        const auto w = form(R"({"type":"text","name":"a","label":"A"},)"
                            R"({"type":"textarea","name":"b","label":"B","optional":true},)"
                            "{\"type\":\"select\",\"name\":\"c\\\"\",\"label\":\"C\",\"value\":\"v1\","
            + Options + "}");
        QCOMPARE(hints(*w), (QStringList{"Required", "Optional", "Required"}));
        QCOMPARE(w->priv()->form->rowCount(), 3);
        QVERIFY(!okEnabled(*w));
        QTest::keyClicks(qobject_cast<TextElmWidget*>(w->priv()->elements[0].widget)->edit,
            QStringLiteral("say \"hi\" \\"));
        check(*w);
        QVERIFY(okEnabled(*w));
        QSignalSpy finished(w.get(), &SkDiaglopWidget::finished);
        w->priv()->submit->click();
        // Checked with no wait after the click, so the form reports itself finished without
        // waiting for the server's answer.
        QCOMPARE(finished.size(), 1);
        QVERIFY(m_tw.rig.waitUntil([&] { return submits() == before + 1; }));
        const LoopbackHttpServer::Request r = m_tw.rig.slack.calls("dialog.submit").last();
        const QByteArray form = LoopbackSlack::formText(r);
        QVERIFY2(form.contains("dialog_id=D1"), form.constData());
        // On the wire the typed quotes become \" and the single backslash becomes \\. The empty
        // optional "b" is sent as an empty string, not left out.
        const QByteArray expected = "submission={\"a\":\"say \\\"hi\\\" \\\\\",\"b\":\"\",\"c\\\"\":\"v1\"}";
        QVERIFY2(form.contains(expected), form.constData());
    }

    // Cancel, Escape and closing send nothing.
    void leavingSendsNothing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("cancel") << "cancel";
        QTest::newRow("escape") << "escape";
        QTest::newRow("close") << "close";
    }
    void leavingSendsNothing()
    {
        QFETCH(QString, how);
        const int requests = dialogRequests();
        // Allocated plainly instead of through form(), whose unique_ptr would delete the widget a
        // second time: closing must destroy it, and the guarded pointer turning null proves that.
        QPointer<SkDiaglopWidget> w = new SkDiaglopWidget;
        w->setWorld(m_w);
        w->setDiaglopId("D1");
        w->setDiaglop(dialogOf(R"({"type":"text","name":"a","label":"A","value":"filled"})"));
        connect(w.data(), &SkDiaglopWidget::finished, w.data(), &QWidget::close);
        WindowUtils::openWidgetAsSubWindow(w);
        // Escape is sent to the application's focus widget, which is null unless one of its
        // windows is active.
        QVERIFY(QTest::qWaitForWindowActive(w));
        check(*w);
        // The form could be submitted at this point, so the absence of a request comes from how it
        // was left and not from missing input.
        QVERIFY(okEnabled(*w));
        if (how == QLatin1String("cancel"))
            w->priv()->buttons->button(QDialogButtonBox::Cancel)->click();
        else if (how == QLatin1String("escape"))
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        else
            w->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!w);
        QCoreApplication::processEvents();
        QCOMPARE(dialogRequests(), requests);
    }

    // Without a world or an id Ok stays off and submitting sends nothing;
    // an empty submit label leaves Ok without text.
    void incompleteForms()
    {
        const auto w = form(R"({"type":"text","name":"a","label":"A","optional":true})", "");
        QCOMPARE(w->priv()->submit->text(), QString());
        QVERIFY(okEnabled(*w));
        w->setDiaglopId(QByteArray());
        check(*w);
        QVERIFY(!okEnabled(*w));
        const int before = submits();
        QSignalSpy finished(w.get(), &SkDiaglopWidget::finished);
        // Called directly because click() does nothing on a disabled button. The form still
        // finishes once, but without an id no submission goes out.
        SkDiaglopWidgetImpl::accepted(w.get());
        QCOMPARE(finished.size(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(submits(), before);
        // The same dialog again keeps what was typed; another rebuilds the rows.
        auto* edit = qobject_cast<TextElmWidget*>(w->priv()->elements.first().widget)->edit;
        edit->setText(QStringLiteral("typed"));
        // Handing back the form's own dialog must leave the existing rows alone, so the typed text
        // survives.
        w->setDiaglop(w->diaglop());
        QCOMPARE(w->priv()->elements.first().widget->value(), QStringLiteral("typed"));
        w->setDiaglop(dialogOf(R"({"type":"text","name":"x","label":"X"},{"type":"text","name":"y","label":"Y"})"));
        // Two rows, not three: the new dialog's rows replace the old one. The edit pointer belongs
        // to the old row, so the value is read through the element list again.
        QCOMPARE(w->priv()->form->rowCount(), 2);
        QCOMPARE(w->priv()->elements.first().widget->value(), QString());
    }
};

MOX_TEST_MAIN(TestSkDiaglop)

} // namespace
} // namespace tst_sk_diaglop

#include "tst_sk_diaglop.moc"

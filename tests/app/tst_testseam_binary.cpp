// The real program under the test seam: the state dump, the control socket
// and the first-frame line.

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtNetwork/QLocalSocket>
#include <QtTest/QtTest>

#include "support/TestMain.h"
#include <csignal>
#include <sys/types.h>

namespace tst_testseam_binary {
namespace {

// One run of the real program with its data, settings, temporary files, dumps and control socket
// below one temporary directory. home is declared first and so destroyed last, after the process
// has ended.
struct Program {
    QTemporaryDir home;
    QString dumpDir;
    QString controlPath;
    QProcess process;
    // Everything read from stderr so far. Reading empties QProcess's buffer, so the text is
    // collected here for repeated searches.
    QByteArray err;

    // dumpDir and controlPath are empty until this has run, so state() and connections need it
    // first.
    void start(const QString& platform)
    {
        dumpDir = home.path() + QStringLiteral("/dump");
        QDir().mkpath(dumpDir);
        controlPath = home.path() + QStringLiteral("/control");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
        env.insert(QStringLiteral("TMPDIR"), home.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        env.insert(QStringLiteral("MOXTREL_TEST_STATE_DUMP"), dumpDir);
        env.insert(QStringLiteral("MOXTREL_TEST_CONTROL"), controlPath);
        process.setProcessEnvironment(env);
        process.start(qEnvironmentVariable("MOXTREL_BINARY"), QStringList());
    }

    // A failed check returns from the test at once, so this is what ends a program that is still
    // running.
    ~Program()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }

    QByteArray readErr()
    {
        err += process.readAllStandardError();
        return err;
    }

    // Reads the latest dump. A missing or unreadable file gives an empty object, whose "seq" reads
    // as 0, so callers can simply poll until the number they expect appears.
    QJsonObject state() const
    {
        QFile f(dumpDir + QStringLiteral("/state.json"));
        if (!f.open(QIODevice::ReadOnly))
            return QJsonObject();
        return QJsonDocument::fromJson(f.readAll()).object();
    }
};

// Sends lines and reads one answer per line.
QStringList ask(QLocalSocket& s, const QStringList& lines)
{
    QByteArray out;
    for (const QString& l : lines)
        out += l.toUtf8() + '\n';
    // All lines go out in one write, so the program may receive several commands in a single read.
    s.write(out);
    s.flush();
    QStringList answers;
    // At most 300 rounds of up to 100 ms each, about 30 seconds. On a timeout the list is shorter
    // than the commands, which fails the caller's comparison.
    for (int tries = 0; answers.size() < lines.size() && tries < 300; ++tries) {
        if (!s.canReadLine() && !s.waitForReadyRead(100))
            continue;
        // One arrival can carry several answers, so every complete line is taken before waiting
        // again.
        while (s.canReadLine())
            answers << QString::fromUtf8(s.readLine()).trimmed();
    }
    return answers;
}

// Used both as the argument of the open command and as the location expected back in the dump.
QJsonObject accountsLoc()
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("builtin")},
        {QStringLiteral("data"), QJsonObject{{QStringLiteral("type"), QStringLiteral("accounts")}}}};
}

class TestTestSeamBinary : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void dumpsAndObeysTheControlSocket()
    {
        Program p;
        // Taken before the start, as the lower bound for the time of the first frame.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        p.start(QStringLiteral("offscreen"));
        QVERIFY(p.process.waitForStarted());

        QLocalSocket s;
        // The comma operator makes a new connection attempt on each try, since the socket appears
        // some time after the start. A program that has ended stops the wait early, and the next
        // check then fails with its output.
        QTRY_VERIFY_WITH_TIMEOUT((s.connectToServer(p.controlPath), s.waitForConnected(100))
                || p.process.state() == QProcess::NotRunning,
            30000);
        QVERIFY2(s.state() == QLocalSocket::ConnectedState, p.readErr().constData());

        // Answers come one per command, in order, also when sent together.
        const QString open = QStringLiteral("open ")
            + QString::fromUtf8(QJsonDocument(accountsLoc()).toJson(QJsonDocument::Compact));
        // Eight commands give eight answers: three succeed and five fail, each with its own text.
        // A failed command must not stop the ones behind it. wait-idle comes before dump so that
        // the opened tab has settled.
        QCOMPARE(ask(s,
                     {open, QStringLiteral("wait-idle"), QStringLiteral("dump"), QStringLiteral("no-such"),
                         QStringLiteral("open {\"type\":"), QStringLiteral("type hello"), QStringLiteral("key Left"),
                         QStringLiteral("react 123 x")}),
            QStringList({"ok", "ok", "ok", "error unknown command", "error bad location",
                "error no channel input shown", "error unknown key", "error no channel shown"}));

        QJsonObject st = p.state();
        // The number counts dumps in this run: 1 for the command here, 2 for the signal and 3 for
        // the quit. None of the other commands may write one.
        QCOMPARE(st.value("seq").toInt(), 1);
        QCOMPARE(st.value("reason").toString(), QStringLiteral("command"));
        QCOMPARE(st.value("activeUserId").toString(), QString());
        const QJsonArray tabs = st.value("tabs").toArray();
        QCOMPARE(tabs.size(), 1);
        QCOMPARE(tabs[0].toObject().value("location").toObject(), accountsLoc());
        QVERIFY(!tabs[0].toObject().value("title").toString().isEmpty());
        QCOMPARE(st.value("currentTab").toInt(), 0);
        const QJsonObject channel = st.value("channel").toObject();
        QCOMPARE(channel.value("id").toString(), QString());
        QCOMPARE(channel.value("messages").toArray().size(), 0);
        // With no channel shown the count is -1, which differs from a channel with 0 members.
        QCOMPARE(channel.value("memberCount").toInt(), -1);
        QCOMPARE(st.value("unreadCounts").toObject().size(), 0);
        // One matching row is enough; the order and the other rows of the sidebar are left open.
        bool notifications = false;
        for (const QJsonValue& row : st.value("sidebar").toArray())
            notifications = notifications || row.toObject().value("kind").toString() == QLatin1String("notifications");
        QVERIFY(notifications);
        // The dump lists bare file names, which are relative to the dump directory.
        QCOMPARE(st.value("windows").toArray(), QJsonArray({QStringLiteral("window-0.png")}));
        const QImage grab(p.dumpDir + QStringLiteral("/window-0.png"));
        QVERIFY(!grab.isNull());
        QVERIFY(grab.width() > 100 && grab.height() > 100);

        // The first frame is logged once, with a time from this run.
        QTRY_VERIFY_WITH_TIMEOUT(p.readErr().contains("moxtrel-test: first frame "), 10000);
        const QByteArray errText = p.readErr();
        QCOMPARE(errText.count("moxtrel-test: first frame "), 1);
        // 26 is the length of the searched text with its trailing space, so at points to the first
        // digit. The number runs up to the line's end; text that is no number gives 0 and fails
        // the lower bound.
        const int at = errText.indexOf("moxtrel-test: first frame ") + 26;
        const qint64 frameMs = errText.mid(at, errText.indexOf('\n', at) - at).toLongLong();
        QVERIFY(frameMs >= before && frameMs <= QDateTime::currentMSecsSinceEpoch());

        // SIGUSR1 dumps again.
        ::kill(pid_t(p.process.processId()), SIGUSR1);
        // The signal is handled at some later moment, so the file is read again until the second
        // dump is there.
        QTRY_COMPARE_WITH_TIMEOUT(p.state().value("seq").toInt(), 2, 10000);
        QCOMPARE(p.state().value("reason").toString(), QStringLiteral("signal"));

        // Quit answers, then the program takes its normal way out with a last dump.
        QCOMPARE(ask(s, {QStringLiteral("quit")}), QStringList({"ok"}));
        QVERIFY(p.process.waitForFinished(30000));
        QCOMPARE(p.process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(p.process.exitCode() == 0, p.readErr().constData());
        // The files outlive the process, because the directory belongs to p and not to the
        // program.
        st = p.state();
        QCOMPARE(st.value("seq").toInt(), 3);
        QCOMPARE(st.value("reason").toString(), QStringLiteral("quit"));
        QVERIFY(!QFile::exists(p.dumpDir + QStringLiteral("/state.json.tmp")));
    }

    // A control path that names a regular file leaves it alone: no socket,
    // the file as it was, the rest of the seam at work.
    void controlPathOfAFileIsLeftAlone()
    {
        Program p;
        // Spelled out by hand because controlPath is not set before start(). The comparison after
        // the start makes sure both name the same file.
        const QString control = p.home.path() + QStringLiteral("/control");
        {
            // The block closes the file, so its seven bytes are written before the program looks
            // at the path.
            QFile f(control);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write("keep me"), qint64(7));
        }
        p.start(QStringLiteral("offscreen"));
        QCOMPARE(p.controlPath, control);
        QVERIFY(p.process.waitForStarted());
        // With no control socket to answer, the first-frame line is the sign that the start is
        // over and the path has been dealt with.
        QTRY_VERIFY_WITH_TIMEOUT(p.readErr().contains("moxtrel-test: first frame ")
                || p.process.state() == QProcess::NotRunning,
            30000);
        QVERIFY2(p.process.state() == QProcess::Running, p.readErr().constData());
        const QFileInfo info(control);
        // isFile() follows symbolic links, so a link to a file has to be ruled out separately.
        QVERIFY(info.isFile() && !info.isSymLink());
        QFile f(control);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("keep me"));
        QLocalSocket s;
        s.connectToServer(control);
        // Nothing listens at a regular file, so the connection must fail.
        QVERIFY(!s.waitForConnected(100));
    }
};

MOX_TEST_GUILESS_MAIN(TestTestSeamBinary)

} // namespace
} // namespace tst_testseam_binary

#include "tst_testseam_binary.moc"

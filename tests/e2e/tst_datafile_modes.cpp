// The modes of everything the real program keeps in its data directory, with
// a Secret Service (this test runs under tools/with-keyring.sh) and without
// one: the directory and its folders owner-only, every file 0600, also when
// an earlier run left them open to others.

#include "support/fake-discord/client/E2eProcesses.h"

#include "shell/MoxNavLoc.h"

#include <QtCore/QDirIterator>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtTest/QtTest>

#include "support/TestMain.h"
#include <sys/stat.h>

namespace tst_datafile_modes {
namespace {

const QString Token = QStringLiteral("modes-Token.Rk4Wq8");
const QString General = QStringLiteral("1050000000000000111");

// "<mode> <path relative to dir>" of the directory and everything under it
// whose mode is not 0700 (folders) or 0600 (files); empty when all are.
QStringList looseModes(const QString& dir)
{
    QStringList out;
    const auto check = [&](const QString& path) {
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            return; // gone while listed (a journal)
        const mode_t want = S_ISDIR(st.st_mode) ? 0700 : 0600;
        if ((st.st_mode & 0777) != want)
            out << QString::number(st.st_mode & 0777, 8) + QLatin1Char(' ') + QDir(dir).relativeFilePath(path);
    };
    check(dir);
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        check(it.next());
    return out;
}

QStringList fileNames(const QString& dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(dir).relativeFilePath(it.next());
    out.sort();
    return out;
}

// What an earlier version left: everything open to group and others.
void loosen(const QString& dir)
{
    ::chmod(QFile::encodeName(dir).constData(), 0755);
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        ::chmod(QFile::encodeName(path).constData(), it.fileInfo().isDir() ? 0755 : 0644);
    }
}

QByteArray channelLoc(const QString& channel)
{
    return QJsonDocument(MoxNav::saveToJson(MoxNavLoc::discordChannel(FlakeId::fromString(channel))).toObject())
        .toJson(QJsonDocument::Compact);
}

class TestDataFileModes : public QObject {
    Q_OBJECT

    E2eHome m_home;
    E2eFake m_fake;

    // Starts the program, lets it store a server's history, checks the modes
    // while it runs and after it quit.
    void runAndCheck(const QMap<QString, QString>& env)
    {
        E2eProgram program;
        QVERIFY2(program.start(m_home, m_fake.api, env), qPrintable(program.stderrText()));
        QCOMPARE(program.command("open " + channelLoc(General)), QByteArray("ok"));
        const QJsonObject dump = program.dumpUntil(m_home, [](const QJsonObject& d) {
            return !d.value(QStringLiteral("channel")).toObject().value(QStringLiteral("messages")).toArray().isEmpty();
        });
        QVERIFY2(
            !dump.value(QStringLiteral("channel")).toObject().value(QStringLiteral("messages")).toArray().isEmpty(),
            qPrintable(program.stderrText().right(2000)));
        const QStringList running = fileNames(m_home.appData());
        QVERIFY2(running.contains(QFileInfo(m_home.store()).fileName() + QStringLiteral("-wal")),
            qPrintable(running.join(QLatin1Char(' '))));
        QVERIFY(running.contains(QStringLiteral("moxtrel.lockfile")));
        QVERIFY(running.contains(QStringLiteral("user_data.moxdb")));
        QVERIFY(running.contains(QStringLiteral("moxtrel_accounts.bin")));
        QCOMPARE(looseModes(m_home.appData()), QStringList());
        QVERIFY2(program.quit(), qPrintable(program.stderrText().right(3000)));
        QCOMPARE(looseModes(m_home.appData()), QStringList());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"), "needs the private session bus");
        QVERIFY(m_home.make());
        QVERIFY(m_home.storeAccount(Token));
        QVERIFY(m_fake.start(QStringLiteral(MOX_E2E_DATA_DIR "/world-small.json"), 1000));
    }

    void withTheKeyring()
    {
        runAndCheck({{QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS")}});
        // The accounts were sealed, so the keyring was used.
        QFile accounts(m_home.accountsFile());
        QVERIFY(accounts.open(QIODevice::ReadOnly));
        QCOMPARE(accounts.read(4), QByteArray::fromHex("00000002"));
    }

    // Without a keyring, after a run that left everything open: new stores
    // start private, the rest is tightened at start.
    void withoutAKeyringAfterLooseModes()
    {
        for (const QString& name : {QStringLiteral("user_data.moxdb"), QStringLiteral("moxtrel_accounts.bin")})
            QVERIFY(QFile::remove(m_home.appData() + QLatin1Char('/') + name));
        QVERIFY(m_home.storeAccount(Token));
        loosen(m_home.appData());
        QVERIFY(looseModes(m_home.appData()).contains(QStringLiteral("755 .")));
        runAndCheck({});
    }
};

MOX_TEST_GUILESS_MAIN(TestDataFileModes)

} // namespace
} // namespace tst_datafile_modes

#include "tst_datafile_modes.moc"

// The address book over a folder a real CardDAV sync fills: a Radicale server on
// loopback with two address books of one user, synced by vdirsyncer into its storage
// layout (<storage>/<collection>/<uid>.vcf), and qel pointed at the storage root.
// Skips, saying why, where Radicale or vdirsyncer is not installed.

#include "tests/support/QelProcess.h"
#include "tests/support/RawHttpServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Creates the missing parent folders first, since opening a QFile does not. A short write counts
// as a failure, so callers can wrap each call in QVERIFY. The file is closed when the function
// returns, before another program reads it.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The name fills FN and the first component of N, whose other four stay empty. Nothing is escaped,
// so a name with a semicolon, a comma or a line break would change the structure of the card.
QByteArray card(const QByteArray &uid, const QByteArray &name, const QByteArray &phone)
{
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid + "\r\nN:" + name + ";;;;\r\nFN:" + name + "\r\nTEL:" + phone
        + "\r\nEND:VCARD\r\n";
}

// Whether something listens on 127.0.0.1:`port`.
bool listening(quint16 port)
{
    // SOCK_CLOEXEC keeps the probing socket out of the programs this test starts.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The fd check comes first so that connect is never tried on a failed socket; the function
    // then simply answers false.
    const bool up = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);
    return up;
}

} // namespace

// Everything lives in one temporary folder: Radicale's data, both configuration files,
// vdirsyncer's status and storage, and the qel profile. The server and the synced folder are set
// up once, in initTestCase, and the test reads what that left behind. Members are destroyed in
// reverse order, so the process object goes before the folder it works in.
class TestQelSyncedFolder : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QProcess m_radicale;
    QString m_vdirsyncer;
    quint16 m_port = 0;

    // Passes the configuration with -c and points HOME into the temporary folder, so the user's
    // own vdirsyncer files stay out of the run. vdirsyncer.conf has to be written before the first
    // call.
    QelTest::QelRun vdirsyncer(const QStringList &arguments, const QByteArray &input = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", m_dir.path());
        return QelTest::RunProgram(m_vdirsyncer, QStringList{"-c", m_dir.filePath("vdirsyncer.conf")} + arguments, input,
                                   environment);
    }

private slots:
    void initTestCase()
    {
        const QString radicale = QStandardPaths::findExecutable("radicale");
        m_vdirsyncer = QStandardPaths::findExecutable("vdirsyncer");
        // A skip in initTestCase skips the test functions too, but cleanupTestCase still runs.
        if (radicale.isEmpty() || m_vdirsyncer.isEmpty())
            QSKIP("Radicale or vdirsyncer is not installed (scripts/install-deps installs radicale and vdirsyncer)");
        m_port = 0;
        // Port 0 lets the kernel choose a free port, which m_port holds afterwards. The probe is
        // closed again so that Radicale can bind the same number.
        const int probe = Qel::Test::RawHttpServer::bindLoopback(0, m_port);
        QVERIFY(probe >= 0);
        ::close(probe);
        // Two address books of one user, as Radicale keeps them on disk.
        const QString root = m_dir.filePath("radicale/collection-root/ann");
        // The VADDRESSBOOK tag is what makes Radicale treat the folder as an address book. The
        // folder names work and family become the collection names, so they turn up again under
        // storage/.
        QVERIFY(writeFile(root + "/work/.Radicale.props", R"({"D:displayname": "Work", "tag": "VADDRESSBOOK"})"));
        QVERIFY(writeFile(root + "/work/ann-lee.vcf", card("ann-lee", "Ann Lee", "+44 1632 960001")));
        QVERIFY(writeFile(root + "/family/.Radicale.props", R"({"D:displayname": "Family", "tag": "VADDRESSBOOK"})"));
        QVERIFY(writeFile(root + "/family/bo-berg.vcf", card("bo-berg", "Bo Berg", "+46 8 123 456 78")));
        // Radicale adds collection-root/<user> below filesystem_folder by itself, which is why the
        // cards were written there and the setting stops at radicale. With auth type none the
        // password is not checked; the user name still selects the folder ann.
        QVERIFY(writeFile(m_dir.filePath("radicale.conf"),
                          QStringLiteral("[server]\nhosts = 127.0.0.1:%1\n[auth]\ntype = none\n[storage]\nfilesystem_folder = %2\n"
                                         "[logging]\nlevel = warning\n")
                              .arg(m_port)
                              .arg(m_dir.filePath("radicale"))
                              .toUtf8()));
        // The server's messages go straight to the test's own output, so no pipe has to be drained
        // while it runs.
        m_radicale.setProcessChannelMode(QProcess::ForwardedChannels);
        m_radicale.start(radicale, {"--config", m_dir.filePath("radicale.conf")});
        QVERIFY(m_radicale.waitForStarted(10000));
        QElapsedTimer timer;
        timer.start();
        bool up = false;
        // waitForStarted only tells that the process exists, not that it accepts connections. This
        // tries the port every 100 ms for about 20 seconds and keeps the last result in up, so up
        // is false only after the time ran out.
        while (!(up = listening(m_port)) && timer.elapsed() < 20000)
            QTest::qWait(100);
        QVERIFY2(up, "Radicale did not come up");
        // "from b" takes the list of collections from the server, so the local side gets one
        // folder for each address book found there. status_path lies beside storage/, not in it,
        // which keeps vdirsyncer's own files out of the folder qel reads. %1 stands in the text
        // twice and one arg call fills both.
        QVERIFY(writeFile(m_dir.filePath("vdirsyncer.conf"),
                          QStringLiteral("[general]\nstatus_path = \"%1/status/\"\n\n"
                                         "[pair contacts]\na = \"local\"\nb = \"remote\"\ncollections = [\"from b\"]\n\n"
                                         "[storage local]\ntype = \"filesystem\"\npath = \"%1/storage/\"\nfileext = \".vcf\"\n\n"
                                         "[storage remote]\ntype = \"carddav\"\nurl = \"http://127.0.0.1:%2/\"\n"
                                         "username = \"ann\"\npassword = \"unused\"\n")
                              .arg(m_dir.path())
                              .arg(m_port)
                              .toUtf8()));
        // discover asks before it makes each local collection.
        const QelTest::QelRun discovered = vdirsyncer({"discover", "contacts"}, QByteArray("y\ny\ny\ny\n"));
        QVERIFY2(discovered.status == 0, qPrintable(discovered.out + discovered.err));
        // Has to follow discover: vdirsyncer syncs only collections that discover has recorded.
        const QelTest::QelRun synced = vdirsyncer({"sync"});
        QVERIFY2(synced.status == 0, qPrintable(synced.out + synced.err));
    }
    void cleanupTestCase()
    {
        // The process may never have started, after a skip or an early failure, and then there is
        // nothing to stop. Otherwise it gets five seconds to end by itself before it is killed.
        if (m_radicale.state() == QProcess::Running) {
            m_radicale.terminate();
            if (!m_radicale.waitForFinished(5000))
                m_radicale.kill();
        }
    }

    // The storage root holds one folder per address book: both are read.
    void looksUpContactsOfEveryCollectionFromTheStorageRoot()
    {
        // Confirms the layout the sync made first, so that a failure further down points at qel
        // and not at vdirsyncer.
        QVERIFY(QFileInfo(m_dir.filePath("storage/work/ann-lee.vcf")).isFile());
        const QString profile = m_dir.filePath("profile");
        QVERIFY(QelTest::WriteProfile(profile, "[addressbook]\ndirectory=" + QFile::encodeName(m_dir.filePath("storage")) + "\n"));
        QCOMPARE(QelTest::RunQel(QStringLiteral(QEL_BINARY), profile, {"add", "OS X Contacts"}).status, 0);
        // The card holds "+44 1632 960001" with spaces and the query has none, so the match must
        // not depend on how the number is written.
        const QelTest::QelRun ann = QelTest::RunQel(QStringLiteral(QEL_BINARY), profile, {"lookup", "+441632960001", "--name-only"});
        QVERIFY2(ann.status == 0, qPrintable(ann.err));
        QCOMPARE(ann.out, QString("Ann Lee\n"));
        // This card lies in the other collection, family, so a reader that stops after the first
        // folder fails here.
        const QelTest::QelRun bo = QelTest::RunQel(QStringLiteral(QEL_BINARY), profile, {"lookup", "+46812345678", "--name-only"});
        QVERIFY2(bo.status == 0, qPrintable(bo.err));
        QCOMPARE(bo.out, QString("Bo Berg\n"));
        // vdirsyncer's own status stays out of it, and a second sync changes nothing qel reads.
        QCOMPARE(vdirsyncer({"sync"}).status, 0);
        // The letter e occurs in both "Ann Lee" and "Bo Berg", so one search has to bring back a
        // contact from each folder.
        const QelTest::QelRun both = QelTest::RunQel(QStringLiteral(QEL_BINARY), profile, {"search", "e"});
        QCOMPARE(both.status, 0);
        QVERIFY2(both.out.contains("Ann Lee") && both.out.contains("Bo Berg"), qPrintable(both.out));
        // The storage root itself holds only folders and no card; that alone must not be reported
        // as an empty address book.
        QVERIFY2(!both.err.contains("holds no vCard file"), qPrintable(both.err));
    }
};

// The class is declared in a .cpp file, so its generated moc code has to be included after it.
QTEST_GUILESS_MAIN(TestQelSyncedFolder)
#include "test_QelSyncedFolder.moc"

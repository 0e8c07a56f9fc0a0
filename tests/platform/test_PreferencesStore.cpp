#include "platform/PreferencesStore.h"
#include "platform/SystemLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <grp.h>

#include <thread>

#include <QElapsedTimer>

#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qel;

class TestPreferencesStore : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString path() const { return m_dir.filePath(QStringLiteral("profile/prefs/preferences.json")); }
    static int mode(const QString &file)
    {
        struct stat st{};
        return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    }

private slots:
    void init() { QVERIFY(m_dir.isValid()); }
    void cleanup() { QDir(m_dir.filePath("profile")).removeRecursively(); }

    void keepsKindsAcrossAReopen()
    {
        const QVariantMap settings{
            {"QelIntegrationName", "Sugar at work"},
            {"QelIntegrationEnabled", true},
            {"Count", 42},
            {"Ratio", 0.5},
            {"Empty", ""},
            {"Nested", QVariantMap{{"list", QVariantList{1, "two", false}}}},
        };
        const QVariantList list{QVariantMap{{"QelIntegrationName", "SugarCRM"}, {"QelIntegrationID", "g1"}}};
        {
            PreferencesStore store(path());
            store.setValue("g1", settings);
            store.setValue("QelIntegrations", list);
        }
        PreferencesStore reopened(path());
        const QVariant back = reopened.value("g1");
        QCOMPARE(back.typeId(), QMetaType::QVariantMap);
        const QVariantMap map = back.toMap();
        QCOMPARE(map.value("QelIntegrationEnabled").typeId(), QMetaType::Bool);
        QCOMPARE(map.value("QelIntegrationEnabled").toBool(), true);
        QVERIFY(map.value("Count").typeId() == QMetaType::LongLong || map.value("Count").typeId() == QMetaType::Int);
        QCOMPARE(map.value("Count").toLongLong(), 42);
        QCOMPARE(map.value("Ratio").typeId(), QMetaType::Double);
        QCOMPARE(map.value("Empty").typeId(), QMetaType::QString);
        QCOMPARE(map.value("Empty").toString(), QString(""));
        const QVariantList nested = map.value("Nested").toMap().value("list").toList();
        QCOMPARE(nested.size(), 3);
        QCOMPARE(nested[1].toString(), QString("two"));
        QCOMPARE(nested[2].typeId(), QMetaType::Bool);
        QCOMPARE(reopened.value("QelIntegrations").toList().first().toMap().value("QelIntegrationID").toString(),
                 QString("g1"));
        QVERIFY(!reopened.value("absent").isValid());

        reopened.remove("g1");
        QVERIFY(!PreferencesStore(path()).contains("g1"));
        QVERIFY(PreferencesStore(path()).contains("QelIntegrations"));
    }

    void fileIsPrivate()
    {
        PreferencesStore store(path());
        store.setValue("k", "v");
        QCOMPARE(mode(path()), 0600);
        QCOMPARE(mode(QFileInfo(path()).absolutePath()), 0700);
        QCOMPARE(mode(m_dir.filePath("profile")), 0700); // every folder the store made
        store.setValue("k", "w"); // a save keeps the mode
        QCOMPARE(mode(path()), 0600);
    }

    void twoThreadsWritingDifferentKeysLoseNothing()
    {
        PreferencesStore store(path());
        constexpr int perThread = 60;
        auto writer = [&](const QString &prefix) {
            for (int i = 0; i < perThread; ++i)
                store.setValue(prefix + QString::number(i), QVariantMap{{"i", i}});
        };
        std::thread a(writer, QStringLiteral("a"));
        std::thread b(writer, QStringLiteral("b"));
        a.join();
        b.join();
        PreferencesStore reopened(path());
        QCOMPARE(reopened.keys().size(), 2 * perThread);
        QCOMPARE(reopened.value("a59").toMap().value("i").toInt(), 59);
        QCOMPARE(reopened.value("b0").toMap().value("i").toInt(), 0);
    }

    void twoStoresOnOneFileSeeEachOther()
    {
        PreferencesStore host(path());
        PreferencesStore library(path());
        host.setValue("QelIntegrations", QVariantList{QVariantMap{{"QelIntegrationID", "x"}}});
        QCOMPARE(library.value("QelIntegrations").toList().size(), 1);
        library.setValue("x", QVariantMap{{"QelIntegrationEnabled", false}});
        QVERIFY(host.contains("x"));
    }

    void corruptFileIsKeptNotOverwritten()
    {
        QDir().mkpath(QFileInfo(path()).absolutePath());
        const QByteArray broken = "{\"QelIntegrations\": [ {\"QelIntegrationID\": \"g1\" ";
        {
            QFile f(path());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(broken);
        }
        SystemLog::Capture log;
        PreferencesStore store(path());
        QVERIFY(!store.value("QelIntegrations").isValid()); // runs as with no settings
        store.setValue("g2", QVariantMap{{"QelIntegrationEnabled", true}});

        const QStringList kept = QDir(QFileInfo(path()).absolutePath())
                                     .entryList({"preferences.json.corrupt-*"}, QDir::Files);
        QCOMPARE(kept.size(), 1);
        QFile keptFile(QFileInfo(path()).absolutePath() + "/" + kept.first());
        QVERIFY(keptFile.open(QIODevice::ReadOnly));
        QCOMPARE(keptFile.readAll(), broken);
        QCOMPARE(log.count(QStringLiteral("could not be read")), 1);
        QCOMPARE(PreferencesStore(path()).value("g2").toMap().value("QelIntegrationEnabled").toBool(), true);
    }

    void corruptFileMetOnAWriteIsKeptToo()
    {
        QDir().mkpath(QFileInfo(path()).absolutePath());
        {
            QFile f(path());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("not json at all");
        }
        SystemLog::Capture log;
        PreferencesStore store(path());
        store.setValue("g3", "x"); // first operation is a write
        const QStringList kept = QDir(QFileInfo(path()).absolutePath())
                                     .entryList({"preferences.json.corrupt-*"}, QDir::Files);
        QCOMPARE(kept.size(), 1);
        QCOMPARE(store.keys(), QStringList{"g3"});
        QCOMPARE(log.count(QStringLiteral("could not be read")), 1);
    }

    void writesSayWhetherTheyReachedTheDisk_data()
    {
        QTest::addColumn<QString>("why");
        QTest::newRow("a folder on the way is a file") << "file-in-the-way";
        QTest::newRow("the file is read-only") << "read-only-file";
        QTest::newRow("the folder is read-only") << "read-only-folder";
    }
    void writesSayWhetherTheyReachedTheDisk()
    {
        QFETCH(QString, why);
        if (why != "file-in-the-way" && ::geteuid() == 0)
            QSKIP("permissions do not bind root");
        QString file = path();
        QDir().mkpath(QFileInfo(path()).absolutePath());
        if (why == "file-in-the-way") {
            QFile blocker(m_dir.filePath("profile/blocker"));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            file = blocker.fileName() + "/preferences.json";
        } else {
            PreferencesStore(file).setValue("kept", "yes");
            const QString target = why == "read-only-file" ? file : QFileInfo(file).absolutePath();
            QVERIFY(::chmod(QFile::encodeName(target).constData(), why == "read-only-file" ? 0400 : 0500) == 0);
        }
        SystemLog::Capture log;
        PreferencesStore store(file);
        QVERIFY(!store.setValue("k", "v"));
        QVERIFY(!store.update("k", [](const QVariant &) { return std::optional<QVariant>("w"); }));
        QVERIFY(!store.contains("k"));
        QCOMPARE(log.count("could not be written"), 2);
        if (why != "file-in-the-way") {
            QCOMPARE(store.value("kept").toString(), QString("yes")); // the old file is intact
            ::chmod(QFile::encodeName(QFileInfo(file).absolutePath()).constData(), 0700);
            ::chmod(QFile::encodeName(file).constData(), 0600);
        }
    }

    // What another user could tamper with is not used: nothing is read from it and
    // nothing written through it, and the reason is there to show.
    void aStoreOthersCouldTamperWithIsRefused_data()
    {
        QTest::addColumn<QString>("plant");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a folder others may write") << "open-folder" << "others may write to its folder";
        QTest::newRow("a file others may write") << "open-file" << "others may write to";
        QTest::newRow("a file of another user") << "foreign-file" << "belongs to another user";
        QTest::newRow("a link of another user") << "foreign-link" << "is a link that belongs to another user";
        QTest::newRow("a link into a folder others may write") << "link-to-open-folder" << "others may write to its folder";
        QTest::newRow("a FIFO") << "fifo" << "is not a regular file";
    }
    void aStoreOthersCouldTamperWithIsRefused()
    {
        QFETCH(QString, plant);
        QFETCH(QString, reason);
        const QString file = path();
        const QByteArray native = QFile::encodeName(file);
        const QString folder = QFileInfo(file).absolutePath();
        QVERIFY(QDir().mkpath(folder));
        // A victim file a planted link would have the store overwrite.
        const QString victim = m_dir.filePath("profile/victim.json");
        {
            QFile v(victim);
            QVERIFY(v.open(QIODevice::WriteOnly));
            v.write("{\"victim\": \"untouched\"}");
        }
        if (plant == "open-folder") {
            PreferencesStore(file).setValue("k", "v");
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0777) == 0);
        } else if (plant == "open-file") {
            PreferencesStore(file).setValue("k", "v");
            QVERIFY(::chmod(native.constData(), 0666) == 0);
        } else if (plant == "foreign-file" || plant == "foreign-link") {
            if (::geteuid() != 0)
                QSKIP("only root can give a file to another user");
            if (plant == "foreign-file")
                PreferencesStore(file).setValue("k", "v");
            else
                QVERIFY(::symlink(QFile::encodeName(victim).constData(), native.constData()) == 0);
            QVERIFY(::lchown(native.constData(), 65534, 65534) == 0);
        } else if (plant == "link-to-open-folder") {
            const QString open = m_dir.filePath("profile/open");
            QVERIFY(QDir().mkpath(open));
            QVERIFY(::chmod(QFile::encodeName(open).constData(), 0777) == 0);
            QVERIFY(::symlink(QFile::encodeName(open + "/preferences.json").constData(), native.constData()) == 0);
        } else if (plant == "fifo") {
            QVERIFY(::mkfifo(native.constData(), 0600) == 0);
        }
        SystemLog::Capture log;
        PreferencesStore store(file);
        QVERIFY2(store.refusal().contains(reason), qPrintable(store.refusal()));
        QVERIFY(!store.value("k").isValid()); // read from nothing, and without waiting on a FIFO
        QVERIFY(!store.setValue("k", "w"));
        QVERIFY(log.count(reason) >= 1);
        QFile v(victim);
        QVERIFY(v.open(QIODevice::ReadOnly));
        QCOMPARE(v.readAll(), QByteArray("{\"victim\": \"untouched\"}"));
        ::chmod(QFile::encodeName(folder).constData(), 0700);
    }

    // A group may write the store only where the group is the user's own private one
    // (the primary group of nobody else, with no other member); any other is refused.
    void groupWritableOnlyForTheUsersPrivateGroup_data()
    {
        QTest::addColumn<bool>("privateGroup");
        QTest::addColumn<bool>("folder"); // the folder group-writable, else the file
        QTest::newRow("the file, the user's private group") << true << false;
        QTest::newRow("the folder, the user's private group") << true << true;
        QTest::newRow("the file, a shared group") << false << false;
        QTest::newRow("the folder, a shared group") << false << true;
    }
    void groupWritableOnlyForTheUsersPrivateGroup()
    {
        QFETCH(bool, privateGroup);
        QFETCH(bool, folder);
        // Root's group here is root's alone; "daemon" is also the daemon account's.
        const struct group *group = privateGroup ? ::getgrgid(::getegid()) : ::getgrnam("daemon");
        if (::geteuid() != 0 || !group || (privateGroup && group->gr_gid != 0))
            QSKIP("needs root, whose group is its own, to give a file to another group");
        const gid_t gid = group->gr_gid;
        const QString file = path();
        const QString where = folder ? QFileInfo(file).absolutePath() : file;
        QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
        PreferencesStore(file).setValue("k", "v");
        QVERIFY(::chown(QFile::encodeName(where).constData(), ::geteuid(), gid) == 0);
        QVERIFY(::chmod(QFile::encodeName(where).constData(), folder ? 0770 : 0660) == 0);
        SystemLog::Capture log;
        PreferencesStore store(file);
        if (privateGroup) {
            QVERIFY2(store.refusal().isNull(), qPrintable(store.refusal()));
            QCOMPARE(store.value("k").toString(), QString("v"));
            QVERIFY(store.setValue("k", "w"));
        } else {
            QVERIFY2(store.refusal().contains(folder ? "others may write to its folder" : "others may write to"),
                     qPrintable(store.refusal()));
            QVERIFY(!store.value("k").isValid());
            QVERIFY(!store.setValue("k", "w"));
        }
        ::chmod(QFile::encodeName(QFileInfo(file).absolutePath()).constData(), 0700);
    }

    // A link of the user's own in a private folder (a dotfile manager's) is followed:
    // the store is read and written where it points, and the link stays a link.
    void aLinkOfTheUsersOwnIsFollowed()
    {
        const QString file = path();
        QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
        const QString dotfiles = m_dir.filePath("profile/dotfiles");
        QVERIFY(QDir().mkpath(dotfiles));
        PreferencesStore(dotfiles + "/preferences.json").setValue("kept", "yes");
        QVERIFY(::symlink("../dotfiles/preferences.json", QFile::encodeName(file).constData()) == 0);
        PreferencesStore store(file);
        QVERIFY2(store.refusal().isNull(), qPrintable(store.refusal()));
        QCOMPARE(store.value("kept").toString(), QString("yes"));
        QVERIFY(store.setValue("new", "too"));
        QVERIFY(QFileInfo(file).isSymLink());
        QCOMPARE(PreferencesStore(dotfiles + "/preferences.json").value("new").toString(), QString("too"));
        QCOMPARE(mode(dotfiles + "/preferences.json"), 0600);
        // A sticky folder others may write (as /tmp) does not stop the store.
        QVERIFY(::chmod(QFile::encodeName(dotfiles).constData(), 01777) == 0);
        QVERIFY(store.setValue("sticky", "fine"));
        ::chmod(QFile::encodeName(dotfiles).constData(), 0700);
    }

    // A lock file left behind (empty, by a writer that was killed) stalls nobody.
    void aLockLeftBehindStallsNoWriter()
    {
        const QString file = path();
        QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
        {
            QFile lock(file + ".lock");
            QVERIFY(lock.open(QIODevice::WriteOnly));
        }
        // A writer killed while it held the lock: the kernel lets it go with the process.
        const pid_t writer = ::fork();
        if (writer == 0) {
            const int fd = ::open(QFile::encodeName(file + ".lock").constData(), O_RDWR);
            ::flock(fd, LOCK_EX);
            ::pause();
            ::_exit(0);
        }
        QTest::qWait(100);
        ::kill(writer, SIGKILL);
        ::waitpid(writer, nullptr, 0);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(PreferencesStore(file).setValue("k", "v"));
        QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
    }

    void updatesOfTwoStoresOnOneFileLoseNothing()
    {
        // Two store objects stand for two processes: only the file lock is between them.
        PreferencesStore first(path());
        PreferencesStore second(path());
        constexpr int perWriter = 100;
        auto appender = [](PreferencesStore &store, const QString &prefix) {
            for (int i = 0; i < perWriter; ++i)
                QVERIFY(store.update("QelIntegrations", [&](const QVariant &current) {
                    QVariantList list = current.toList();
                    list.append(prefix + QString::number(i));
                    return std::optional<QVariant>(list);
                }));
        };
        std::thread a(appender, std::ref(first), QStringLiteral("a"));
        std::thread b(appender, std::ref(second), QStringLiteral("b"));
        a.join();
        b.join();
        const QVariantList list = PreferencesStore(path()).value("QelIntegrations").toList();
        QCOMPARE(list.size(), 2 * perWriter);
        QVERIFY(list.contains(QString("a99")));
        QVERIFY(list.contains(QString("b0")));
    }
};

QTEST_GUILESS_MAIN(TestPreferencesStore)
#include "test_PreferencesStore.moc"

#include "core/IntegrationModule.h"
#include "core/QelIntegration.h"
#include "platform/ModuleLoader.h"
#include "platform/SystemLog.h"

#include "tests/support/TestServices.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace Qel;

namespace {

// Whether the process has mapped a file of `folder`: a module that was loaded.
bool mappedFrom(const QString &folder)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(QFile::encodeName(folder));
}

} // namespace

class TestModuleLoader : public QObject
{
    Q_OBJECT

private:
    QelTest::TestServices m_profile;

private slots:
    // A folder with a real module, one that cannot load, and a file that is no module.
    void metadataWithoutLoadingAndOneLineForAModuleThatFails()
    {
        QTemporaryDir top;
        // Laid out as installed: the module finds the script runner it links one folder up.
        QVERIFY(QDir(top.path()).mkdir("modules"));
        const QDir dir(top.filePath("modules"));
        // (under the versioned name the module links).
        const QFileInfo scripts(QFileInfo(ModuleLoader::DefaultDirectory() + "/../libqelscripts.so").canonicalFilePath());
        QVERIFY(QFile::copy(scripts.filePath(), top.filePath(scripts.fileName())));
        QVERIFY(QFile::copy(ModuleLoader::DefaultDirectory() + "/libqellync.so", dir.filePath("libqellync.so")));
        QVERIFY(QFile::copy(QStringLiteral(QEL_BROKEN_MODULE), dir.filePath("libbroken.so")));
        QFile notAModule(dir.filePath("libnotes.so"));
        QVERIFY(notAModule.open(QIODevice::WriteOnly));
        notAModule.write("not an ELF file");
        notAModule.close();

        ModuleLoader loader(dir.path());
        const QList<ModuleLoader::TypeInfo> types = loader.types();
        QCOMPARE(types.size(), 2);
        QCOMPARE(types.at(0).name, QString("Broken")); // file-name order
        QCOMPARE(types.at(0).metadata.value("addressBook"), QJsonValue(true));
        QCOMPARE(types.at(1).name, QString("Lync"));
        QCOMPARE(types.at(1).metadata.value("addressBook"), QJsonValue(false));
        QCOMPARE(loader.type("lync").file, dir.filePath("libqellync.so"));
        QVERIFY(loader.type("Nothing").file.isNull());
        QVERIFY2(!mappedFrom(dir.path()), "reading the metadata loaded a module");

        SystemLog::Capture log;
        QVERIFY(!loader.moduleOfType("Broken"));
        QVERIFY(!loader.moduleOfType("broken"));
        QCOMPARE(log.lines().size(), 1);
        QVERIFY2(log.lines().first().startsWith("QelIntegration: the module " + dir.filePath("libbroken.so")
                                                + " could not be loaded ("),
                 qPrintable(log.lines().first()));
        QVERIFY(log.lines().first().endsWith("); what it provides finds nothing"));

        auto *lync = qobject_cast<IntegrationModule *>(loader.moduleOfType("Lync"));
        QVERIFY(lync);
        const auto made = lync->MakeIntegration("Lync");
        QVERIFY(made);
        QCOMPARE(made->TypeIntegrationName(), QString("Lync"));
        QVERIFY(!lync->MakeIntegration("Xing"));
        QVERIFY(!loader.moduleProviding("views"));
        QCOMPARE(log.lines().size(), 1);
    }

    void aMissingFolderHasNoModules()
    {
        ModuleLoader loader(QStringLiteral("/nonexistent/qel-modules"));
        QVERIFY(loader.types().isEmpty());
        QVERIFY(!loader.moduleOfType("Xing"));
        QVERIFY(loader.metadataProviding("views").isEmpty());
    }

    // The library's own folder, found from the library wherever it lies.
    void theLibraryFindsItsModules()
    {
        QVERIFY2(ModuleLoader::DefaultDirectory().endsWith("/qelintegration/modules"), qPrintable(ModuleLoader::DefaultDirectory()));
        QStringList names;
        for (const auto &type : ModuleLoader::Shared().types())
            names.append(type.name);
        names.sort();
        QCOMPARE(names, (QStringList{"Busylight", "Lync", "ODBC", "Salesforce", "SugarCRM", "SysAid", "Xing"}));
        QVERIFY(!ModuleLoader::Shared().metadataProviding("views").isEmpty());
        QVERIFY(!ModuleLoader::Shared().metadataProviding("credentials").isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestModuleLoader)
#include "test_ModuleLoader.moc"

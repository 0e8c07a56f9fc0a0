#pragma once

#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <memory>

class QObject;
class QPluginLoader;

namespace Qel {

// Finds the library's modules (Qt plugins in "qelintegration/modules" beside the
// library) by the JSON metadata they carry, without loading them, and loads one the
// first time something it provides is needed. A module that fails to load is logged
// once and then counts as absent. Safe from any thread; modules stay loaded.
class ModuleLoader
{
public:
    // The modules' plugin interface id; every module's metadata is read under it.
    static constexpr const char *InterfaceId = "org.qelintegration.Module/1";

    // One type a module's metadata declares: its name, and the whole declaration (the
    // type's record, which the core reads) as the module carries it.
    struct TypeInfo
    {
        QString name;
        QJsonObject metadata;
        QString file; // the module providing it
    };

    // The loader of the process, over the modules folder beside the library.
    static ModuleLoader &Shared();
    // A loader over another folder, of plugins under another interface id (a host's
    // own parts, tests).
    explicit ModuleLoader(QString directory, QString interfaceId = QLatin1String(InterfaceId));
    ~ModuleLoader();
    ModuleLoader(const ModuleLoader &) = delete;
    ModuleLoader &operator=(const ModuleLoader &) = delete;

    // The folder searched: "<folder of the library>/qelintegration/modules".
    static QString DefaultDirectory();
    // The folder of the running program.
    static QString ExecutableDirectory();
    QString directory() const { return m_directory; }

    // Every type the modules declare, in file-name order; the first module to declare a
    // name wins.
    QList<TypeInfo> types();
    // The declaration of the type named so (in any case); a null file when none does.
    TypeInfo type(const QString &name);

    // The loaded module object that declares type `name`, a module that declares
    // `service` under "provides", or null (missing, or logged once as failed to load).
    QObject *moduleOfType(const QString &name);
    QObject *moduleProviding(const QString &service);
    // The metadata of the module that provides `service`, read without loading it;
    // empty when none does.
    QJsonObject metadataProviding(const QString &service);

private:
    struct Module
    {
        QString file;
        QJsonObject metadata;
        std::unique_ptr<QPluginLoader> loader;
        bool failed = false;
    };

    void scanLocked();
    TypeInfo typeLocked(const QString &name) const;
    Module *providerLocked(const QString &service) const;
    QObject *loadLocked(Module &module);

    const QString m_directory;
    const QString m_interfaceId;
    QMutex m_lock;
    bool m_scanned = false;
    QList<std::shared_ptr<Module>> m_modules;
    QList<TypeInfo> m_types;
};

} // namespace Qel

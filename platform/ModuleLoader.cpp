/*
 * Indexes the plugins of one folder by their embedded metadata and creates a plugin's object only
 * when a caller asks for it. Each public look-up takes m_lock and runs the scan, which does its
 * work once, then searches the lists the scan filled. The helpers ending in "Locked" expect the
 * caller to hold m_lock and do not take it themselves. Since the lock is also held while a plugin
 * loads, a plugin's constructor must not call back into the same loader: the mutex is not
 * recursive.
 */
#include "platform/ModuleLoader.h"

#include "platform/SystemLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QMutexLocker>
#include <QPluginLoader>

#include <algorithm>

#include <dlfcn.h>

namespace Qel {

namespace {

// Asks the dynamic linker which file holds this very function. Symbolic links are resolved, so a
// library reached through a link looks beside the real file; the result is empty when the file
// cannot be determined.
QString libraryDirectory()
{
    // The folder of the shared object this code is part of (the library, or a test
    // program linking it), so an installed library finds its own modules, and the
    // build tree its freshly built ones.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&libraryDirectory), &info) == 0 || !info.dli_fname)
        return {};
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).canonicalPath();
}

} // namespace

ModuleLoader &ModuleLoader::Shared()
{
    static ModuleLoader loader(DefaultDirectory());
    return loader;
}

ModuleLoader::ModuleLoader(QString directory, QString interfaceId)
    : m_directory(std::move(directory))
    , m_interfaceId(std::move(interfaceId))
{
}

ModuleLoader::~ModuleLoader() = default;

QString ModuleLoader::DefaultDirectory()
{
    const QString library = libraryDirectory();
    return library.isEmpty() ? QString() : library + QStringLiteral("/qelintegration/modules");
}

// Reads the link the Linux kernel keeps to the running program, so it needs no Qt application
// object; a program at /usr/bin/host gives "/usr/bin".
QString ModuleLoader::ExecutableDirectory()
{
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).path();
}

void ModuleLoader::scanLocked()
{
    if (m_scanned)
        return;
    // Set before the work, so an empty or missing folder is not searched again; modules added to
    // the folder later are not noticed by this loader.
    m_scanned = true;
    if (m_directory.isEmpty())
        return;
    const QDir folder(m_directory);
    // Sorting by name makes the outcome repeatable: where two modules declare the same type or
    // service, the earlier file name wins.
    const QStringList files = folder.entryList({QStringLiteral("*.so")}, QDir::Files, QDir::Name);
    for (const QString &name : files) {
        auto module = std::make_shared<Module>();
        module->file = folder.filePath(name);
        module->loader = std::make_unique<QPluginLoader>(module->file);
        // Every symbol is bound at load: a module built against something this system
        // lacks fails there, logged, instead of ending the process when first called.
        module->loader->setLoadHints(QLibrary::ResolveAllSymbolsHint);
        // Reading the metadata maps the file's metadata section only; nothing runs.
        const QJsonObject all = module->loader->metaData();
        // Skips plugins of another interface and libraries that are no Qt plugin, whose metadata
        // is empty.
        if (all.value(QLatin1String("IID")).toString() != m_interfaceId)
            continue;
        module->metadata = all.value(QLatin1String("MetaData")).toObject();
        for (const QJsonValue &value : module->metadata.value(QLatin1String("types")).toArray()) {
            const QJsonObject t = value.toObject();
            TypeInfo info;
            info.name = t.value(QLatin1String("name")).toString();
            // Names are compared without regard to case, as in typeLocked, so "Foo" and "foo"
            // count as one type, and the later one could not be found anyway.
            const bool seen = std::any_of(m_types.cbegin(), m_types.cend(), [&](const TypeInfo &known) {
                return known.name.compare(info.name, Qt::CaseInsensitive) == 0;
            });
            if (info.name.isEmpty() || seen)
                continue;
            info.metadata = t;
            info.file = module->file;
            m_types.append(info);
        }
        // Added even when all its types were duplicates or it has none, since it may still provide
        // a service.
        m_modules.append(std::move(module));
    }
}

QList<ModuleLoader::TypeInfo> ModuleLoader::types()
{
    QMutexLocker lock(&m_lock);
    scanLocked();
    // The caller gets its own copy, which stays valid once the lock is released.
    return m_types;
}

ModuleLoader::TypeInfo ModuleLoader::type(const QString &name)
{
    QMutexLocker lock(&m_lock);
    scanLocked();
    return typeLocked(name);
}

ModuleLoader::TypeInfo ModuleLoader::typeLocked(const QString &name) const
{
    for (const TypeInfo &info : m_types) {
        if (info.name.compare(name, Qt::CaseInsensitive) == 0)
            return info;
    }
    return {};
}

// The service name must match exactly, including case, unlike type names. The pointer stays valid
// because modules are not removed from the list after the scan.
ModuleLoader::Module *ModuleLoader::providerLocked(const QString &service) const
{
    for (const auto &module : m_modules) {
        if (module->metadata.value(QLatin1String("provides")).toArray().contains(service))
            return module.get();
    }
    return nullptr;
}

QObject *ModuleLoader::loadLocked(Module &module)
{
    if (module.failed)
        return nullptr;
    // The first call loads the library and creates its root object; later calls return that same
    // object, which the plugin loader owns, so callers must not delete it.
    QObject *instance = module.loader->instance();
    if (!instance) {
        // Remembered so that later requests return null at once, without another attempt or log
        // line.
        module.failed = true;
        SystemLog::Write(QStringLiteral("QelIntegration: the module %@ could not be loaded (%@); what it provides finds "
                                        "nothing"),
                         {module.file, module.loader->errorString()});
    }
    return instance;
}

QObject *ModuleLoader::moduleOfType(const QString &name)
{
    QMutexLocker lock(&m_lock);
    scanLocked();
    // An unknown type gives a null file name, which matches no module, so the loop ends in null.
    const QString file = typeLocked(name).file;
    for (const auto &module : std::as_const(m_modules)) {
        if (module->file == file)
            return loadLocked(*module);
    }
    return nullptr;
}

// Returns a copy and leaves the plugin unloaded, so it also answers for a module that would fail
// to load.
QJsonObject ModuleLoader::metadataProviding(const QString &service)
{
    QMutexLocker lock(&m_lock);
    scanLocked();
    const Module *module = providerLocked(service);
    return module ? module->metadata : QJsonObject();
}

QObject *ModuleLoader::moduleProviding(const QString &service)
{
    QMutexLocker lock(&m_lock);
    scanLocked();
    Module *module = providerLocked(service);
    return module ? loadLocked(*module) : nullptr;
}

} // namespace Qel

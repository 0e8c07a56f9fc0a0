// The preferences store over an arbitrary file: read, listed, and changed (which a file
// that does not parse must survive by being set aside, never overwritten).

#include "platform/PreferencesStore.h"
#include "platform/SystemLog.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir folder;
    const Qel::SystemLog::Capture quiet; // a file set aside is logged
    const QString path = folder.filePath(QStringLiteral("preferences.json"));
    QDir(folder.path()).removeRecursively();
    QDir().mkpath(folder.path());
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 0;
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    Qel::PreferencesStore store(path);
    for (const QString &key : store.keys())
        (void)store.value(key);
    store.setValue(QStringLiteral("QelIntegrations"), QVariantList{QVariantMap{{"QelIntegrationID", "a"}}});
    return 0;
}

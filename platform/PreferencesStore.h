#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace Qel {

// The user's preferences: a key-value store of property-list values (texts, numbers,
// booleans, lists, dictionaries) shared by the host and the library. It is a JSON file
// written through QSettings, so saves are atomic and other processes using the same
// file are locked out while one writes. Values keep their kinds across a reopen.
//
// Safe from any thread: every operation is serialised, and every read sees what the
// last write of any thread or process left in the file.
//
// A file that cannot be parsed is never overwritten: it is renamed aside (a
// ".corrupt-<time>" suffix beside the file), one log line says so, and the store
// then behaves as empty.
class PreferencesStore
{
public:
    // `filePath` is created on the first write with mode 0600; missing folders on the
    // way are created with mode 0700.
    explicit PreferencesStore(QString filePath);

    // <user config dir>/QelIntegration/preferences.json
    static QString defaultFilePath();

    QString filePath() const { return m_filePath; }

    // The value under `key`; an invalid QVariant when there is none.
    QVariant value(const QString &key) const;
    bool contains(const QString &key) const;
    void setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);
    QStringList keys() const;

private:
    template<typename Operation>
    auto withSettings(bool forWriting, Operation &&operation) const;
    void ensureFileExists() const;

    QString m_filePath;
    mutable QMutex m_mutex;
};

} // namespace Qel

#pragma once

#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace Qel {

// The user's preferences: a key-value store of property-list values (texts, numbers,
// booleans, lists, dictionaries) shared by the host and the library, kept as one JSON
// object in a file. Values keep their kinds across a reopen.
//
// Safe from any thread and from several processes on one file: every change is a
// read-change-write under one cross-process lock (flock on a lock file beside the
// store, released by the kernel when its holder dies), with
// the file read afresh inside it, and the new file replaces the old one atomically, so
// no writer loses another's update and no reader sees half a file. Every read sees
// what the last write of any thread or process left.
//
// Writes return whether the change reached the disk; a failed one logs one line and
// leaves the file as it was.
//
// A store another user could tamper with is not used: a file or folder that another
// user owns or that others may write (a folder's sticky bit aside), a link in the
// file's place that is not the user's, anything at the name that is not a regular
// file (a FIFO is never waited on). A link of the user's in a safe folder is followed
// to its target, which must pass the same checks, and the store is kept there.
//
// A file that cannot be parsed is never overwritten: it is renamed aside (a
// ".corrupt-<time>" suffix beside the file), one log line says so, and the store
// then behaves as empty.
class PreferencesStore
{
public:
    // The change of update(): from the value stored now (invalid when there is none)
    // to the value to store, or nothing to remove the key.
    using Change = std::function<std::optional<QVariant>(const QVariant &current)>;

    // `filePath` is created on the first write with mode 0600; missing folders on the
    // way are created with mode 0700.
    explicit PreferencesStore(QString filePath);

    // <user config dir>/QelIntegration/preferences.json
    static QString defaultFilePath();

    QString filePath() const { return m_filePath; }

    // The value under `key`; an invalid QVariant when there is none.
    QVariant value(const QString &key) const;
    bool contains(const QString &key) const;
    QStringList keys() const;

    bool setValue(const QString &key, const QVariant &value);
    bool remove(const QString &key);
    // Applies `change` to what is stored under `key` now, all under the lock.
    bool update(const QString &key, const Change &change);

    // Why the store cannot be used as it stands (see above); null when it can. A
    // missing file can.
    QString refusal() const;

private:
    // The stored object; nothing when the file exists and cannot be read. An
    // unparsable file is moved aside first (and reads as empty).
    std::optional<QJsonObject> load() const;
    bool save(const QString &filePath, const QJsonObject &object) const;

    // Where the store is kept: the file, or what a link of the user's in its place
    // names; `refusal` says why it cannot be used.
    struct Target
    {
        QString path;
        QString refusal;
    };
    Target resolve() const;
    void logRefusal(const QString &why) const;

    QString m_filePath;
    mutable QMutex m_mutex;
    mutable QMutex m_logMutex;
    mutable QString m_loggedRefusal;
};

} // namespace Qel

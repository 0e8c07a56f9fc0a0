#pragma once

#include "platform/AddressBookPerson.h"

#include <QList>
#include <QMutex>
#include <QSet>
#include <QByteArray>
#include <QString>

#include <map>
#include <memory>

namespace Qel {

// The system address book: a folder of vCard files (one or more cards per ".vcf", as
// CardDAV sync tools and address-book programs keep them). Only the folder itself is
// read, not its subfolders; files whose names start with "." are left alone.
//
// It is the platform's shared store: safe from any thread. It keeps the parsed people
// in memory and, on each call of people(), re-reads only the files that changed since
// the last call (told by inotify; where inotify is not available, and for a folder in
// the Qt resources, by each file's size, times and inode).
class AddressBook
{
public:
    using People = std::shared_ptr<const QList<AddressBookPerson>>;

    // Does no I/O; the folder is read on the first call of people().
    explicit AddressBook(QString directory);
    ~AddressBook();
    AddressBook(const AddressBook &) = delete;
    AddressBook &operator=(const AddressBook &) = delete;

    QString directory() const { return m_directory; }

    // The sample address book compiled into the library's resources.
    static QString SampleDirectory() { return QStringLiteral(":/QelIntegration/sample-addressbook"); }

    // Every person: the files in name order, the cards of a file in file order. The
    // list is shared and never changes; a later call returns a new one when the folder
    // changed. Nothing (a null pointer) when the folder does not exist or cannot be
    // read; an empty list for a readable folder without cards.
    People people();

    // The search key computed for each person as files load (see AddressBookPerson).
    // Setting another function recomputes it for everyone at once.
    void setSearchKeyFunction(AddressBookPerson::SearchKeyFunction function);

    // Queues `person` for the next save() and gives it a new unique id, returned.
    QString add(AddressBookPerson person);
    // Writes each queued person to a new file "<unique id>.vcf" (vCard 3.0) in the
    // folder, atomically, creating the folder (mode 0700) when needed; nothing else
    // in the folder changes. True when every queued person was written; a person that
    // could not be written stays queued for the next save (one log line says why).
    bool save();

private:
    struct Stamp
    {
        qint64 size = -1;
        qint64 modified = 0;
        qint64 changed = 0;
        quint64 inode = 0;
        bool operator==(const Stamp &) const = default;
    };
    struct File
    {
        Stamp stamp;
        QList<AddressBookPerson> people;
    };

    bool refresh();
    void scanAll();
    // File names are the bytes the folder holds: a name that is not valid UTF-8 is
    // opened as it is.
    void rescan(const QByteArray &fileName);
    bool readDirtyFromWatch(QSet<QByteArray> &changed);
    void openWatch();
    void closeWatch();
    std::optional<Stamp> stampOf(const QByteArray &fileName) const;
    // The names of the folder's card files; nothing when it cannot be listed, with
    // the reason in `why`.
    std::optional<QList<QByteArray>> listCardFiles(QString &why) const;
    QByteArray pathOf(const QByteArray &fileName) const;
    // Reads and parses one file; safe from several threads at once.
    File load(const QByteArray &fileName, const Stamp &stamp) const;

    const QString m_directory;
    const bool m_isResource;
    QMutex m_mutex;
    std::map<QByteArray, File> m_files;
    People m_snapshot;
    bool m_dirty = true;
    bool m_readable = false;
    QString m_unreadableReason; // logged once each time the folder becomes unreadable
    AddressBookPerson::SearchKeyFunction m_searchKey = nullptr;
    QList<AddressBookPerson> m_pending;
    int m_inotify = -1;
    int m_watch = -1;
};

} // namespace Qel

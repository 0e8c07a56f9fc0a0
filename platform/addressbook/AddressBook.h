#pragma once

#include "platform/addressbook/AddressBookFeed.h"
#include "platform/addressbook/AddressBookPerson.h"
#include "platform/addressbook/AddressBookSnapshot.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QHash>
#include <QMutex>
#include <QString>

#include <atomic>
#include <memory>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace Qel {

// The system address book: a folder of vCard files (one or more cards per ".vcf", as
// CardDAV sync tools and address-book programs keep them). Only the folder itself is
// read, not its subfolders; files whose names start with "." are left alone.
//
// It may read a feed instead (GNOME's address books, see setFeed), each book of it
// standing for one card file.
//
// It is the platform's shared store: safe from any thread. It keeps the parsed people
// in memory and, on each call of people(), re-reads only the files that changed since
// the last call (told by inotify once it is asked a second time; before that, and
// where inotify is not available, and for a folder in the Qt resources, by each
// file's size, times and inode).
//
// Given a cache folder, it also keeps the parsed cards of the folder in an index file
// there, so that a new process reads only the files that changed since the last one
// wrote it. The index is checked whole before any of it is used: one that is stale,
// cut short, damaged, of another folder, format or owner is ignored and written anew.
class AddressBook
{
public:
    using People = std::shared_ptr<const AddressBookSnapshot>;

    // Does no I/O; the folder is read on the first call of people(). Without a cache
    // folder nothing is kept between processes.
    explicit AddressBook(QString directory, QString cacheDirectory = QString());
    ~AddressBook();
    AddressBook(const AddressBook &) = delete;
    AddressBook &operator=(const AddressBook &) = delete;

    QString directory() const
    {
        QMutexLocker lock(&m_mutex);
        return m_directory;
    }
    // Reads another folder from the next call on (a changed configuration): what was
    // read of the last one is let go, and the new folder's own index is used.
    void setDirectory(const QString &directory);

    // Makes the feed the address book reads, on the first call that needs it; nothing,
    // with the reason in `why`, when it cannot be had (its module is missing).
    using FeedFactory = std::function<std::shared_ptr<AddressBookFeed>(QString &why)>;
    // Reads the feed `factory` makes from the next call on, in place of a folder;
    // `label` names it in log lines and keeps its index apart from every folder's
    // (it is no path). directory() gives the label from then on.
    void setFeed(const QString &label, FeedFactory factory);
    // Without the lock, as holdsNoCardFile(): a host asks while a load or an index
    // write holds it.
    bool readsFeed() const { return m_readsFeed.load(); }

    // The sample address book compiled into the library's resources.
    static QString SampleDirectory() { return QStringLiteral(":/QelIntegration/sample-addressbook"); }

    // Every person: the files in name order, the cards of a file in file order. The
    // snapshot is shared and never changes; a later call returns a new one when the
    // folder changed. Nothing (a null pointer) when the folder does not exist or cannot
    // be read; an empty snapshot for a readable folder without cards.
    People people();
    // As people(), and while the cards are read (from their files, or their texts from
    // the index) `seen` is given each file's search texts as they come in, from the
    // loading threads (so it must be safe from any thread and quick): a search can
    // start what it will need before the last card is in. Texts already in memory are
    // not given again.
    struct Keys;
    using KeysSeen = std::function<void(const Keys &keys)>;
    People people(const KeysSeen &seen);

    // The search texts computed for each person as files load. Setting another
    // function recomputes them for everyone at once; nullptr keeps none. `version`
    // names what the function makes: the texts an index holds are taken only when it
    // was written with the same version, and never without one.
    void setSearchKeyFunction(SearchKeyFunction function, const QByteArray &version = {});

    // Why the last look found the folder or feed unreadable; null when it was readable.
    QString whyUnreadable() const
    {
        QMutexLocker lock(&m_mutex);
        return m_readable ? QString() : m_unreadableReason;
    }

    // Whether the last look at the folder found it readable but without a single card
    // file, in it or in its collections (the subfolders one level down).
    bool holdsNoCardFile();

    // Writes the index now when it is stale, or waits for a write still running (the
    // first load writes it beside its answer; a long-running process writes it again
    // after changes, at most once per quiet period). A process that ends without
    // destroying its address book calls this. Not while holding anything people() may
    // wait on.
    void finishWriting();
    // As finishWriting, for a process about to end (a command-line look-up): the write
    // still to be made, or on its way, goes on in a child process of its own (the
    // index is then whole or not there, as ever), and this returns without waiting
    // for it. The process must not depend on the address book after this.
    void handOffWriting();
    // The least time between two index writes after changes (5 s).
    void setIndexQuietPeriod(std::chrono::milliseconds period);

    // A card file larger than `bytes` is skipped with one log line naming it; the rest
    // of the folder is read. 16 MiB unless set.
    void setMaxFileBytes(qint64 bytes) { m_maxFileBytes = bytes; }

    // How many card files this address book has read and parsed so far (the files
    // taken from the index are not counted).
    qsizetype filesRead() const { return m_filesRead.load(); }

    // The checksum an index file carries of its payload: the same in every process.
    static quint64 IndexChecksum(QByteArrayView bytes);

    // Where the index of `directory` is kept in `cacheDirectory`.
    static QString IndexFileOf(const QString &directory, const QString &cacheDirectory);

    // Queues `person` for the next save() and gives it a new unique id, returned.
    QString add(AddressBookPerson person);
    // Writes each queued person to a new file "<unique id>.vcf" (vCard 3.0) in the
    // folder, atomically, creating the folder (mode 0700) when needed; nothing else
    // in the folder changes. True when every queued person was written; a person that
    // could not be written stays queued for the next save (one log line says why).
    bool save();

    using Stamp = CardFileStamp;
    // The search texts of one file's people, before they join a snapshot: made here
    // (in `storage`), or read from an index (then the views point into it, and
    // `index` keeps it).
    struct Keys
    {
        QByteArrayView ascii;
        QByteArrayView text;
        QByteArrayView ends; // per person the end of its ASCII and of its text part, 32 bits each
        QByteArray storage;
        std::shared_ptr<const QByteArray> index;
        qsizetype count() const { return ends.size() / 8; }
        quint32 asciiEnd(qsizetype person) const { return endAt(2 * person); }
        quint32 textEnd(qsizetype person) const { return endAt(2 * person + 1); }
        quint32 endAt(qsizetype at) const;
        // Whether the ends rise and close exactly on the texts.
        bool valid() const;
    };

private:
    struct Entry
    {
        QByteArray name;
        Stamp stamp;
        std::shared_ptr<const AddressBookSnapshot::Cards> cards;
        // Fresh search texts, until the next snapshot takes them in; otherwise the
        // entry's are those of span `span` of the current snapshot.
        std::unique_ptr<Keys> keys; // apart: most entries hold none, in a large folder
        qsizetype span = -1;
    };
    class Index;

    bool refresh();
    // Makes the feed on the first call that needs it; false, with why, when none can be had.
    bool ensureFeed(QString &why);
    bool refreshFeed();
    bool saveToFeed();
    // What setDirectory and setFeed both let go of.
    void forgetSource();
    // `unopened`: why the folder could not be opened, when it could not.
    void scanAll(std::optional<QString> unopened);
    // File names are the bytes the folder holds: a name that is not valid UTF-8 is
    // opened as it is.
    void rescan(const QByteArray &fileName);
    bool readDirtyFromWatch(std::vector<QByteArray> &changed);
    void openWatch();
    void closeWatch();
    bool openFolder(QString &why);
    void closeFolder();
    std::optional<Stamp> stampOf(const QByteArray &fileName) const;
    // The names of the folder's card files in name order; nothing when it cannot be
    // listed, with the reason in `why`.
    // The card files' names in name order. Given `listed`, a folder's names go to it
    // as they are found, in the folder's own order, and the list comes back empty.
    std::optional<std::vector<QByteArray>> listCardFiles(QString &why,
                                                         const std::function<void(QByteArray)> &listed = nullptr);
    // A first load with nothing to compare against (no index, nothing in memory): the
    // files are read while the folder is still being listed. How many card files were
    // listed, and the entries of those still there, in name order; nothing when the
    // folder cannot be listed.
    struct Listed
    {
        size_t listed = 0;
        std::vector<Entry> entries;
    };
    std::optional<Listed> loadAsListed(QString &why);
    // Every listed file checked against what is known of it (in memory, or in the
    // index a previous process wrote), and read only when it changed; the entries of
    // those still there, in the names' order. `allFromIndex`: whether every one was
    // taken from the index as it stands.
    std::vector<Entry> checkedEntries(const std::vector<QByteArray> &names, bool &allFromIndex);
    // Gives a freshly read file's search texts to the people(seen) call under way.
    void showKeys(const std::optional<Entry> &entry) const;
    // Lets go of m_spentKeys, unless the process is ending meanwhile.
    void releaseSpentKeys();
    // Reads and parses one file; safe from several threads at once. `stamp` is
    // completed from the open file when it has no size yet; nothing when the name is
    // not (or no longer) a regular file.
    std::optional<Entry> load(const QByteArray &fileName, Stamp stamp) const;
    // The folder's card files, read again by path (the folder open or not).
    std::shared_ptr<const CardFiles> cardFiles() const;
    std::unique_ptr<Keys> keysOf(const QList<AddressBookPerson> &people) const;
    // The entry's search texts: its fresh ones or its part of the current snapshot;
    // nothing when there are none for the current function.
    std::optional<Keys> currentKeysOf(const Entry &entry) const;
    // What the index keeps of the entry's bytes: a book's (the service has them only
    // through the feed), not a card file's.
    QByteArrayView keptBytesOf(const Entry &entry) const;
    void buildSnapshot();
    void readIndex();
    void writeIndex();
    // writeIndex on a thread of its own, under the lock, after the caller's answer;
    // `afterQuiet`: not before the quiet period since the last write has passed.
    void writeIndexSoon(bool afterQuiet);
    // The indexes of folders that no longer exist go from the cache folder.
    void removeIndexesOfGoneFolders() const;

    QString m_directory;
    bool m_isResource;
    const QString m_cacheDirectory;
    QString m_indexFile;
    mutable QMutex m_mutex;
    std::vector<Entry> m_entries; // in name order
    People m_snapshot;
    // Search texts a snapshot has taken in, let go of off the answer's way: freeing
    // each file's block, made on the loading threads, costs a first look-up of a large
    // folder more than copying them. Gone with the index write that follows, or at
    // the next call.
    std::vector<std::unique_ptr<Keys>> m_spentKeys;
    // What reads a folder's card files again, for the people of those whose bytes are
    // not held; none for a feed or the built-in sample.
    std::shared_ptr<const CardFiles> m_folderFiles;
    bool m_dirty = true;
    bool m_readable = false;
    bool m_scanned = false;
    bool m_indexStale = false; // the folder holds what the index file does not
    QString m_unreadableReason; // logged once each time the folder becomes unreadable
    std::atomic<bool> m_saidEmpty{false}; // the last scan found no card file: logged once each time
    std::atomic<bool> m_readsFeed{false};
    std::atomic<bool> m_handOff{false}; // an index write on its way goes on in a child process
    SearchKeyFunction m_searchKey = nullptr;
    QByteArray m_searchKeyVersion;
    const KeysSeen *m_keysSeen = nullptr; // during a people(seen) call
    QList<AddressBookPerson> m_pending;
    mutable std::atomic<qsizetype> m_filesRead{0};
    qint64 m_maxFileBytes = 16 * 1024 * 1024;
    std::mutex m_writerMutex; // guards the writer's fields
    std::condition_variable m_writerWake;
    std::thread m_writer;
    bool m_writerDone = false; // the thread has finished and only waits to be joined
    bool m_writeNow = false;   // a write waiting for its quiet period goes now
    std::chrono::steady_clock::time_point m_lastWrite;
    std::chrono::milliseconds m_quietPeriod{5000};
    int m_folder = -1;
    int m_inotify = -1;
    int m_watch = -1;
    QHash<int, QByteArray> m_collectionWatches; // watch: the collection's folder name
    FeedFactory m_feedFactory;
    std::shared_ptr<AddressBookFeed> m_feed;
    QString m_feedFailure;         // why the factory made none: it is not asked again
    bool m_feedFollowed = false;
    std::map<QByteArray, Stamp> m_feedStamps; // each book's revision, as of the last listing
    // The cards of the previous process's index, until the first scan has used them.
    std::unique_ptr<Index> m_index;
};

} // namespace Qel

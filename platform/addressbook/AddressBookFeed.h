#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtPlugin>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace Qel {

// Cards that come from a service rather than a folder (GNOME's address books): a few
// books, each with a revision that changes whenever one of its cards does, and each
// book's cards as vCard text. The address book reads a feed as it reads a folder of
// card files, one book standing for one file, so the index, the snapshot and the
// searches are the same. Safe from any thread.
class AddressBookFeed
{
public:
    struct Book
    {
        QByteArray name;     // stable: the service's id of the book
        QByteArray revision; // differs after any change of the book's cards
    };

    virtual ~AddressBookFeed() = default;

    // The books now, in name order; nothing, with the reason in `why`, when the
    // service cannot be reached.
    virtual std::optional<std::vector<Book>> books(QString &why) = 0;
    // Every card of `book`, as vCard text one after the other; nothing when the book
    // cannot be read now (`why` says so).
    virtual std::optional<QByteArray> cardsOf(const QByteArray &book, QString &why) = 0;
    // Keeps the books current from now on (a process that asks more than once), so that
    // books() and cardsOf() answer from memory.
    virtual void follow() = 0;
    // Adds one card (vCard 3.0 text) to the first book; false, with `why`, when it
    // could not be added.
    virtual bool add(const QByteArray &card, QString &why) = 0;
};

// The module that reads GNOME's address books (evolution-data-server), loaded only
// where the installation chooses that source.
class AddressBookFeedModule
{
public:
    virtual ~AddressBookFeedModule() = default;
    // A feed of the enabled address books, or of those whose ids `books` names (in
    // that order of preference for adding). Every call to the service ends within
    // `timeout`. Does no I/O; the service is reached on the first ask.
    virtual std::shared_ptr<AddressBookFeed> MakeAddressBookFeed(const QStringList &books,
                                                                 std::chrono::milliseconds timeout) = 0;
};

} // namespace Qel

Q_DECLARE_INTERFACE(Qel::AddressBookFeedModule, "org.qelintegration.AddressBookFeedModule/1")

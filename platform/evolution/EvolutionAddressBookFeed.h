#pragma once

#include "platform/addressbook/AddressBookFeed.h"

#include <chrono>
#include <memory>
#include <thread>

namespace Qel {

// GNOME's address books, read from evolution-data-server with libebook. Every call to
// the service runs on a thread of the feed's own, with its own GLib main context, and
// the caller waits at most the time-out for it (the call is then cancelled). A book
// is connected without waiting for it to be online. Once following, a client view of
// each book keeps its cards in memory, so that a look-up asks the service nothing.
class EvolutionAddressBookFeed final : public AddressBookFeed
{
public:
    EvolutionAddressBookFeed(QStringList books, std::chrono::milliseconds timeout);
    ~EvolutionAddressBookFeed() override;

    std::optional<std::vector<Book>> books(QString &why) override;
    std::optional<QByteArray> cardsOf(const QByteArray &book, QString &why) override;
    void follow() override;
    bool add(const QByteArray &card, QString &why) override;

private:
    struct State;
    // Opens the registry and the books on the first call (and again after a failure).
    bool ensureOpen(QString &why);

    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

} // namespace Qel

// GLib's headers name members after Qt's keywords: they come first.
#include <libebook/libebook.h>

#include "platform/evolution/EvolutionAddressBookFeed.h"

#include "platform/SystemLog.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace Qel {

namespace {

// Takes the caller's pointer by reference and resets it to null, so that the same variable can go
// into the next GLib call, as the loop in open() does. Without an error it still gives a text,
// because a null QString means success in the results of open() and add().
QString messageOf(GError *&error)
{
    const QString message = error ? QString::fromUtf8(error->message) : QStringLiteral("unknown error");
    g_clear_error(&error);
    return message;
}

// A book whose revision cannot be told is never taken as unchanged.
QByteArray unknownRevision()
{
    // The counter keeps two calls within the same microsecond apart; the time keeps apart the
    // values of two processes, whose counters both start at zero.
    static std::atomic<quint64> counter{0};
    return QByteArrayLiteral("unknown:") + QByteArray::number(g_get_real_time()) + ':'
        + QByteArray::number(++counter);
}

// Every card of a book, as a query of the service has it.
constexpr const char *EveryCard = "(contains \"x-evolution-any-field\" \"\")";

} // namespace

// What the feed object and its thread share, owned by both through a shared_ptr, so that it
// outlives whichever ends first. Calls to the service go through run() to the feed's thread, where
// they run one at a time; callers on other threads touch only what `lock` guards.
struct EvolutionAddressBookFeed::State : std::enable_shared_from_this<State>
{
    // Signal handlers keep a plain pointer to a Book, so its address must not change while its
    // view lives; this is why `books` holds unique_ptrs.
    struct Book
    {
        State *state = nullptr;
        QByteArray uid;
        // On the feed's thread only.
        EBookClient *client = nullptr;
        // Null until startView() has got a view; books() then asks the service for the revision
        // instead.
        EBookClientView *view = nullptr;
        // Under `lock`.
        QByteArray revision;
        bool following = false; // the view has delivered every card: `cards` is whole
        std::map<QByteArray, QByteArray> cards; // by the card's UID, while a view runs
        quint64 changes = 0;
    };

    // One call run on the feed's thread; its result stays here, so a caller that gave
    // up waiting leaves nothing behind that the call could still write to.
    template<typename Result>
    struct Call
    {
        std::function<Result(GCancellable *)> work;
        GCancellable *cancellable = g_cancellable_new();
        // Belongs to this call alone and is not the State's lock, so waiting for a result does not
        // hold up the readers of `books`.
        std::mutex lock;
        std::condition_variable finished;
        std::optional<Result> result;
        ~Call() { g_object_unref(cancellable); }
    };

    State(QStringList wanted, std::chrono::milliseconds timeout)
        : wanted(std::move(wanted))
        , timeout(timeout)
        , context(g_main_context_new())
        , loop(g_main_loop_new(context, FALSE))
    {
    }
    ~State()
    {
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

    // Runs `work` on the feed's thread and waits for its result at most the time-out;
    // then the call is cancelled and nothing is returned, `why` saying so.
    template<typename Result>
    std::optional<Result> run(std::function<Result(GCancellable *)> work, QString &why)
    {
        // Two owners: this caller, and the heap-held shared_ptr given to the context, which the
        // last function below deletes. The call is freed when both have let go, whether or not the
        // caller waited to the end.
        auto call = std::make_shared<Call<Result>>();
        call->work = std::move(work);
        g_main_context_invoke_full(
            context, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto &held = *static_cast<std::shared_ptr<Call<Result>> *>(data);
                // Runs without the call's lock, so that the waiting caller can still reach its
                // time-out and cancel. Only storing the result is locked.
                Result result = held->work(held->cancellable);
                {
                    std::lock_guard done(held->lock);
                    held->result = std::move(result);
                }
                held->finished.notify_all();
                return G_SOURCE_REMOVE;
            },
            new std::shared_ptr<Call<Result>>(call),
            [](gpointer data) { delete static_cast<std::shared_ptr<Call<Result>> *>(data); });
        std::unique_lock wait(call->lock);
        // The test of the result covers work that finished before the wait began as well as
        // spurious wake-ups. The time-out includes the time spent queued behind earlier calls.
        if (call->finished.wait_for(wait, timeout, [&] { return call->result.has_value(); }))
            return std::move(call->result);
        // Only a request to stop: work still in the queue will run later with a cancellable
        // already cancelled, and its result is dropped with the call.
        g_cancellable_cancel(call->cancellable);
        // A time-out of 2500 ms reads as "2.5 s".
        why = QStringLiteral("evolution-data-server did not answer within %1 s")
                  .arg(double(timeout.count()) / 1000.0);
        return std::nullopt;
    }

    // On the feed's thread.
    QString open(GCancellable *cancellable)
    {
        GError *error = nullptr;
        if (!registry)
            registry = e_source_registry_new_sync(cancellable, &error);
        // A non-null text means failure, and isOpen stays false, so the next call tries again.
        if (!registry)
            return QStringLiteral("evolution-data-server does not answer: %1").arg(messageOf(error));
        std::vector<ESource *> sources;
        if (wanted.isEmpty()) {
            // Every enabled book, the default one first: new cards go there.
            ESource *preferred = e_source_registry_ref_default_address_book(registry);
            if (preferred && e_source_registry_check_enabled(registry, preferred))
                sources.push_back(preferred);
            else if (preferred)
                g_object_unref(preferred);
            GList *enabled = e_source_registry_list_enabled(registry, E_SOURCE_EXTENSION_ADDRESS_BOOK);
            // The list's own references go with g_list_free_full, so each source kept takes one
            // more.
            for (GList *item = enabled; item; item = item->next) {
                auto *source = E_SOURCE(item->data);
                if (!preferred || !e_source_equal(source, preferred))
                    sources.push_back(E_SOURCE(g_object_ref(source)));
            }
            g_list_free_full(enabled, g_object_unref);
        } else {
            // The order of `wanted` is kept, which makes the first book found and opened the one
            // that add() writes to. An unknown UID, or a source that is not an address book, is
            // logged and passed over.
            for (const QString &uid : wanted) {
                ESource *source = e_source_registry_ref_source(registry, uid.toUtf8().constData());
                if (source && e_source_has_extension(source, E_SOURCE_EXTENSION_ADDRESS_BOOK)) {
                    sources.push_back(source);
                    continue;
                }
                if (source)
                    g_object_unref(source);
                SystemLog::Write(QStringLiteral("OS X Contacts: evolution-data-server has no address book %@"), {uid});
            }
        }
        std::vector<std::unique_ptr<Book>> opened;
        for (ESource *source : sources) {
            const QString uid = QString::fromUtf8(e_source_get_uid(source));
            // Not waiting for the book to be online: an account off the network answers
            // from its cache, or not at all, but never holds the others back.
            EClient *client = e_book_client_connect_sync(source, guint32(-1), cancellable, &error);
            g_object_unref(source);
            // One book that fails does not fail the open: the rest go on, and even an empty list
            // counts as opened.
            if (!client) {
                SystemLog::Write(QStringLiteral("OS X Contacts: could not open the address book %@ of "
                                                "evolution-data-server: %@"),
                                 {uid, messageOf(error)});
                continue;
            }
            auto book = std::make_unique<Book>();
            book->state = this;
            book->uid = uid.toUtf8();
            book->client = E_BOOK_CLIENT(client);
            book->revision = revisionOf(*book, cancellable);
            opened.push_back(std::move(book));
        }
        // The slow service calls are done by now; the lock is held just to publish the finished
        // list and the flag together.
        std::lock_guard guard(lock);
        books = std::move(opened);
        isOpen = true;
        return QString();
    }

    // On the feed's thread.
    QByteArray revisionOf(Book &book, GCancellable *cancellable)
    {
        gchar *revision = nullptr;
        GError *error = nullptr;
        // An empty revision counts as unknown too, since it could not show a change. Only the
        // client is used here, so callers need not hold `lock`, and should not during a call to
        // the service.
        if (!e_client_get_backend_property_sync(E_CLIENT(book.client), E_BOOK_BACKEND_PROPERTY_REVISION, &revision,
                                                cancellable, &error)
            || !revision || !*revision) {
            g_clear_error(&error);
            g_free(revision);
            return unknownRevision();
        }
        QByteArray text(revision);
        g_free(revision);
        return text;
    }

    // On the feed's thread: what the view tells of `book`.
    void apply(Book &book, const GSList *contacts, const GSList *removedUids)
    {
        // Copied out first, so that turning contacts into text does not keep `lock` from callers.
        std::vector<std::pair<QByteArray, QByteArray>> updates;
        for (const GSList *item = contacts; item; item = item->next) {
            EContact *contact = E_CONTACT(item->data);
            const char *uid = static_cast<const char *>(e_contact_get_const(contact, E_CONTACT_UID));
            // The same format as cardsOf() asks for, so a book reads alike from memory and from
            // the service.
            gchar *card = e_vcard_to_string(E_VCARD(contact), EVC_FORMAT_VCARD_30);
            if (uid && card)
                updates.emplace_back(QByteArray(uid), QByteArray(card));
            g_free(card);
        }
        bool changed = false;
        {
            std::lock_guard guard(lock);
            for (auto &[uid, card] : updates) {
                QByteArray &held = book.cards[uid];
                // A contact reported again with the same text is no change. A UID not held before
                // starts with an empty text here and so differs from its card.
                if (held != card) {
                    held = std::move(card);
                    changed = true;
                }
            }
            // The erase stands before `changed`: the other way round, || would skip it once
            // something had changed, and the removed card would stay.
            for (const GSList *item = removedUids; item; item = item->next)
                changed = book.cards.erase(QByteArray(static_cast<const char *>(item->data))) > 0 || changed;
            if (!changed || !book.following)
                return; // before the view is whole, the cards are read from the service
        }
        // Outside the guarded block, because noteChange() takes `lock` itself and std::mutex
        // cannot be locked twice by one thread.
        noteChange(book);
    }

    // On the feed's thread: the book's revision after a change its view told of, or
    // once the view is whole (`changed` false: what it holds is the service's now).
    void noteChange(Book &book, bool changed = true)
    {
        // Asked before locking, so that a slow answer does not block callers reading the books.
        const QByteArray fresh = revisionOf(book, nullptr);
        std::lock_guard guard(lock);
        ++book.changes;
        // The service's own revision where it moved, so that the next process can use
        // the index written now; a count where it did not.
        book.revision = !changed || fresh != book.revision ? fresh : fresh + '+' + QByteArray::number(book.changes);
    }

    // On the feed's thread.
    void startView(Book &book, GCancellable *cancellable)
    {
        // A repeated follow() leaves a book that has its view alone.
        if (book.view)
            return;
        GError *error = nullptr;
        EBookClientView *view = nullptr;
        // On failure the view stays null, so the book goes on being read from the service and a
        // later follow() tries again.
        if (!e_book_client_get_view_sync(book.client, EveryCard, &view, cancellable, &error)) {
            SystemLog::Write(QStringLiteral("OS X Contacts: cannot follow the address book %@ of "
                                            "evolution-data-server: %@"),
                             {QString::fromUtf8(book.uid), messageOf(error)});
            return;
        }
        book.view = view;
        // The plus turns the lambda into a plain function pointer, which G_CALLBACK can cast; this
        // works only without captures, so the Book comes in through `data`.
        const auto added = +[](EBookClientView *, const GSList *contacts, gpointer data) {
            auto &book = *static_cast<Book *>(data);
            book.state->apply(book, contacts, nullptr);
        };
        const auto removed = +[](EBookClientView *, const GSList *uids, gpointer data) {
            auto &book = *static_cast<Book *>(data);
            book.state->apply(book, nullptr, uids);
        };
        const auto complete = +[](EBookClientView *, const GError *, gpointer data) {
            auto &book = *static_cast<Book *>(data);
            {
                // Locked in a block of its own, as noteChange() below locks again. From here on
                // cardsOf() answers from the cards held.
                std::lock_guard guard(book.state->lock);
                book.following = true;
            }
            // The cards held may be of a later revision than the one last read.
            book.state->noteChange(book, false);
        };
        // Connected before the view starts, so that none of the cards it first delivers is missed.
        // Added and modified contacts are treated alike: both replace the text held under their
        // UID.
        g_signal_connect(view, "objects-added", G_CALLBACK(added), &book);
        g_signal_connect(view, "objects-modified", G_CALLBACK(added), &book);
        g_signal_connect(view, "objects-removed", G_CALLBACK(removed), &book);
        g_signal_connect(view, "complete", G_CALLBACK(complete), &book);
        e_book_client_view_start(view, &error);
        if (error) {
            SystemLog::Write(QStringLiteral("OS X Contacts: cannot follow the address book %@ of "
                                            "evolution-data-server: %@"),
                             {QString::fromUtf8(book.uid), messageOf(error)});
        }
    }

    // On the feed's thread, as it ends.
    void close()
    {
        // The handlers go first, as they point into the Books that clear() frees. Views and
        // clients are released before the registry.
        for (auto &book : books) {
            if (book->view) {
                g_signal_handlers_disconnect_by_data(book->view, book.get());
                GError *error = nullptr;
                e_book_client_view_stop(book->view, &error);
                g_clear_error(&error);
                g_object_unref(book->view);
            }
            if (book->client)
                g_object_unref(book->client);
        }
        books.clear();
        if (registry)
            g_object_unref(registry);
        registry = nullptr;
    }

    // Takes `lock`, so it must not be called with it held.
    bool isOpenNow()
    {
        std::lock_guard guard(lock);
        return isOpen;
    }

    // Does not lock: the caller either holds `lock` or is on the feed's thread, the only one that
    // changes the list. The pointer is good only under the same condition; null means no such
    // book.
    Book *find(const QByteArray &uid)
    {
        for (auto &book : books) {
            if (book->uid == uid)
                return book.get();
        }
        return nullptr;
    }

    // Empty means every enabled book.
    const QStringList wanted;
    const std::chrono::milliseconds timeout;
    // Declared before `loop`, which is made from it: members are initialised in the order of their
    // declaration.
    GMainContext *const context;
    GMainLoop *const loop;
    ESourceRegistry *registry = nullptr; // the feed's thread only

    std::mutex lock; // guards what Book says is under it, `books` while callers read it, and the flags
    std::vector<std::unique_ptr<Book>> books; // in order of preference; changed on the feed's thread only
    // Set once by open() and not reset, so the books are opened a single time.
    bool isOpen = false;
    bool freshlyOpened = false; // the revisions were just read
    bool ended = false;
    std::condition_variable endedChanged;
};

EvolutionAddressBookFeed::EvolutionAddressBookFeed(QStringList books, std::chrono::milliseconds timeout)
    : m_state(std::make_shared<State>(std::move(books), timeout))
{
    // The thread holds the state too: a caller never waits on a service that hangs,
    // not even here at the end (the thread is then let go).
    m_thread = std::thread([state = m_state] {
        // Makes this context the one where objects created on this thread deliver their signals
        // and asynchronous results, such as what the views tell.
        g_main_context_push_thread_default(state->context);
        g_main_loop_run(state->loop);
        // Runs on the thread that used the clients and views, after the loop has ended, so no
        // queued call can meet a freed Book.
        state->close();
        g_main_context_pop_thread_default(state->context);
        std::lock_guard guard(state->lock);
        state->ended = true;
        state->endedChanged.notify_all();
    });
}

EvolutionAddressBookFeed::~EvolutionAddressBookFeed()
{
    // Quitting is queued like any other work. A direct quit could come before the thread has
    // entered g_main_loop_run and be lost; queued, it waits until the loop runs and the work ahead
    // of it is done.
    g_main_context_invoke(
        m_state->context,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop *>(loop));
            return G_SOURCE_REMOVE;
        },
        m_state->loop);
    std::unique_lock wait(m_state->lock);
    if (m_state->endedChanged.wait_for(wait, m_state->timeout, [this] { return m_state->ended; })) {
        wait.unlock();
        m_thread.join();
    } else {
        // The thread is still inside a service call. Its own reference keeps the State alive until
        // it ends.
        m_thread.detach();
    }
}

bool EvolutionAddressBookFeed::ensureOpen(QString &why)
{
    {
        std::lock_guard guard(m_state->lock);
        if (m_state->isOpen)
            return true;
    }
    State *state = m_state.get();
    // The flag is looked at again on the feed's thread: two callers may both have found it false,
    // and the second one's work then finds the books open and gives a null text.
    const std::optional<QString> failure = m_state->run<QString>(
        [state](GCancellable *cancellable) { return state->isOpenNow() ? QString() : state->open(cancellable); }, why);
    // No value means a time-out, with `why` already filled by run(); a non-null text is open()'s
    // own failure.
    if (!failure)
        return false;
    if (!failure->isNull()) {
        why = *failure;
        return false;
    }
    std::lock_guard guard(m_state->lock);
    m_state->freshlyOpened = true;
    return true;
}

std::optional<std::vector<AddressBookFeed::Book>> EvolutionAddressBookFeed::books(QString &why)
{
    if (!ensureOpen(why))
        return std::nullopt;
    bool readRevisions = false;
    {
        std::lock_guard guard(m_state->lock);
        // The first call after opening uses the revisions open() has just read; the flag is
        // cleared so that it counts once.
        readRevisions = !m_state->freshlyOpened;
        m_state->freshlyOpened = false;
        for (const auto &book : m_state->books)
            readRevisions = readRevisions && !book->following;
    }
    if (readRevisions) {
        // Not followed: the service says whether a book changed since the last ask.
        State *state = m_state.get();
        if (!m_state->run<bool>(
                [state](GCancellable *cancellable) {
                    for (auto &book : state->books) {
                        if (book->view)
                            continue; // its view tells
                        // Read before locking; the lock covers just the store.
                        const QByteArray revision = state->revisionOf(*book, cancellable);
                        std::lock_guard guard(state->lock);
                        book->revision = revision;
                    }
                    return true;
                },
                why))
            return std::nullopt;
    }
    std::vector<Book> books;
    std::lock_guard guard(m_state->lock);
    // Copies, in order of preference, so the caller's list stays valid when a view later changes a
    // revision.
    for (const auto &book : m_state->books)
        books.push_back({book->uid, book->revision});
    return books;
}

std::optional<QByteArray> EvolutionAddressBookFeed::cardsOf(const QByteArray &name, QString &why)
{
    if (!ensureOpen(why))
        return std::nullopt;
    {
        std::lock_guard guard(m_state->lock);
        State::Book *book = m_state->find(name);
        if (!book) {
            why = QStringLiteral("no such book");
            return std::nullopt;
        }
        // A followed book is answered from memory, without the service, in the order of the UIDs.
        // With no cards the result is an empty array, not nullopt, which is kept for failure.
        if (book->following) {
            QByteArray all;
            for (const auto &[uid, card] : book->cards)
                all.append(card).append("\r\n");
            return all;
        }
    }
    State *state = m_state.get();
    // A null `failure` means the cards are good, even if there are none.
    struct Read
    {
        QByteArray cards;
        QString failure;
    };
    // `name` is captured by value because the work may run after a caller that timed out has
    // returned.
    const std::optional<Read> read = m_state->run<Read>(
        [state, name](GCancellable *cancellable) {
            Read read;
            // Looked up again instead of keeping the pointer found above, which was good only
            // while the lock was held.
            State::Book *book = state->find(name);
            if (!book) {
                read.failure = QStringLiteral("no such book");
                return read;
            }
            GSList *contacts = nullptr;
            GError *error = nullptr;
            if (!e_book_client_get_contacts_sync(book->client, EveryCard, &contacts, cancellable, &error)) {
                read.failure = messageOf(error);
                return read;
            }
            for (GSList *item = contacts; item; item = item->next) {
                gchar *card = e_vcard_to_string(E_VCARD(item->data), EVC_FORMAT_VCARD_30);
                if (card)
                    read.cards.append(card).append("\r\n");
                g_free(card);
            }
            // Frees the list and drops its reference to each contact.
            g_slist_free_full(contacts, g_object_unref);
            return read;
        },
        why);
    if (!read)
        return std::nullopt;
    if (!read->failure.isNull()) {
        why = read->failure;
        return std::nullopt;
    }
    return read->cards;
}

void EvolutionAddressBookFeed::follow()
{
    QString why;
    if (!ensureOpen(why))
        return;
    State *state = m_state.get();
    // Returns once the views are asked for. Their cards arrive later as signals on the feed's
    // thread, and until a view is complete cardsOf() still reads that book from the service.
    const bool started = m_state
                             ->run<bool>(
                                 [state](GCancellable *cancellable) {
                                     for (auto &book : state->books)
                                         state->startView(*book, cancellable);
                                     return true;
                                 },
                                 why)
                             .has_value();
    // Only a time-out leads here; a single book that cannot be followed is logged by startView().
    if (!started)
        SystemLog::Write(QStringLiteral("OS X Contacts: cannot follow evolution-data-server's address books: %@"), {why});
}

bool EvolutionAddressBookFeed::add(const QByteArray &card, QString &why)
{
    if (!ensureOpen(why))
        return false;
    State *state = m_state.get();
    const std::optional<QString> failure = m_state->run<QString>(
        [state, card](GCancellable *cancellable) {
            // The list can be empty after a successful open, so this must come before front().
            if (state->books.empty())
                return QStringLiteral("no book to add to");
            EContact *contact = e_contact_new_from_vcard(card.constData());
            if (!contact)
                return QStringLiteral("the card cannot be read");
            GError *error = nullptr;
            // Goes to the first book: the default one if it is enabled and opened, or the first of
            // the wanted ones that opened. The null argument means the UID of the new contact is
            // not asked for.
            const bool added = e_book_client_add_contact_sync(state->books.front()->client, contact,
                                                              E_BOOK_OPERATION_FLAG_NONE, nullptr, cancellable, &error);
            g_object_unref(contact);
            return added ? QString() : messageOf(error);
        },
        why);
    // After a time-out the card may still have reached the book, since cancelling only asks the
    // service call to stop.
    if (!failure)
        return false;
    if (!failure->isNull())
        why = *failure;
    return failure->isNull();
}

} // namespace Qel

// A plain libebook client of evolution-data-server, beside which `qel lookup` is
// timed: it fills the benchmarks' book, adds one card, or asks the service itself for
// the cards with a phone number, as a program without its own matcher would.
//
//   evolution_book fill N      make the book "qel-bench" (a local one) with N people
//   evolution_book add NAME NUMBER
//   evolution_book query NUMBER    prints the name of each card with that number

// GLib's headers name members after Qt's keywords: they come first.
#include <libebook/libebook.h>

#include "GeneratedCards.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Serves as the UID the book is created with and the one it is looked up by, so a later run finds
// the book an earlier run made.
constexpr const char *Book = "qel-bench";

// Returns 1 so that main can print, free the error and leave in one statement. A null error prints
// "unknown error". Only this copy of the pointer is cleared, so a caller must not touch its own
// error afterwards.
int fail(const char *what, GError *error)
{
    std::fprintf(stderr, "evolution_book: %s: %s\n", what, error ? error->message : "unknown error");
    g_clear_error(&error);
    return 1;
}

// Gives back a connected client that the caller must unref, or null once a message is on stderr.
// With make false a missing book is an error and is not created.
EBookClient *open(ESourceRegistry *registry, bool make)
{
    GError *error = nullptr;
    ESource *source = e_source_registry_ref_source(registry, Book);
    if (!source && make) {
        ESource *fresh = e_source_new_with_uid(Book, nullptr, &error);
        e_source_set_display_name(fresh, "Benchmarks");
        e_source_set_parent(fresh, "local-stub");
        e_source_backend_set_backend_name(E_SOURCE_BACKEND(e_source_get_extension(fresh, E_SOURCE_EXTENSION_ADDRESS_BOOK)),
                                          "local");
        if (!e_source_registry_commit_source_sync(registry, fresh, nullptr, &error)) {
            fail("the book was not made", error);
            return nullptr;
        }
        g_object_unref(fresh);
        // The committed source may not show up in this registry at once. Each turn runs pending
        // main context events without blocking, then sleeps 10 ms, so 500 turns wait about five
        // seconds before giving up.
        for (int wait = 0; wait < 500 && !(source = e_source_registry_ref_source(registry, Book)); ++wait)
            g_main_context_iteration(nullptr, FALSE), g_usleep(10000);
    }
    if (!source) {
        std::fprintf(stderr, "evolution_book: no book %s\n", Book);
        return nullptr;
    }
    // The value -1 means not waiting for the backend to report itself connected.
    EClient *client = e_book_client_connect_sync(source, guint32(-1), nullptr, &error);
    g_object_unref(source);
    if (!client)
        fail("the book did not open", error);
    return client ? E_BOOK_CLIENT(client) : nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    // Checks the argument count per command, so argv[2] and argv[3] are present wherever they are
    // read below.
    if (!((command == "fill" && argc == 3) || (command == "add" && argc == 4) || (command == "query" && argc == 3))) {
        std::fprintf(stderr, "usage: evolution_book fill N | add NAME NUMBER | query NUMBER\n");
        return 2;
    }
    GError *error = nullptr;
    ESourceRegistry *registry = e_source_registry_new_sync(nullptr, &error);
    if (!registry)
        return fail("no registry", error);
    EBookClient *book = open(registry, command != "query");
    if (!book)
        return 1;
    if (command == "fill") {
        const int people = std::atoi(argv[2]);
        // Adds the people in batches of 100, one service call each: 250 people go as 0 to 99, 100
        // to 199 and 200 to 249. A count that atoi reads as 0 adds nobody and still exits 0.
        for (int from = 0; from < people; from += 100) {
            GSList *contacts = nullptr;
            for (int i = from; i < std::min(people, from + 100); ++i)
                contacts = g_slist_prepend(contacts, e_contact_new_from_vcard(Qel::Bench::GeneratedCards(i, 1).constData()));
            if (!e_book_client_add_contacts_sync(book, contacts, E_BOOK_OPERATION_FLAG_NONE, nullptr, nullptr, &error))
                return fail("the cards were not added", error);
            g_slist_free_full(contacts, g_object_unref);
        }
        return 0;
    }
    if (command == "add") {
        const std::string card = std::string("BEGIN:VCARD\r\nVERSION:3.0\r\nN:") + argv[2] + ";;;;\r\nFN:" + argv[2]
            + "\r\nTEL:" + argv[3] + "\r\nEND:VCARD\r\n";
        EContact *contact = e_contact_new_from_vcard(card.c_str());
        if (!e_book_client_add_contact_sync(book, contact, E_BOOK_OPERATION_FLAG_NONE, nullptr, nullptr, &error))
            return fail("the card was not added", error);
        g_object_unref(contact);
        return 0;
    }
    // The service compares the values as phone numbers, not as plain text, which is the matching
    // being timed.
    EBookQuery *query = e_book_query_field_test(E_CONTACT_TEL, E_BOOK_QUERY_EQUALS_PHONE_NUMBER, argv[2]);
    gchar *sexp = e_book_query_to_string(query);
    GSList *found = nullptr;
    if (!e_book_client_get_contacts_sync(book, sexp, &found, nullptr, &error))
        return fail("the query failed", error);
    for (GSList *item = found; item; item = item->next)
        std::printf("%s\n", static_cast<const char *>(e_contact_get_const(E_CONTACT(item->data), E_CONTACT_FULL_NAME)));
    // Taken before the list is freed, because it decides the exit code: 0 with a match, 1 without.
    const bool any = found != nullptr;
    g_slist_free_full(found, g_object_unref);
    g_free(sexp);
    e_book_query_unref(query);
    g_object_unref(book);
    g_object_unref(registry);
    return any ? 0 : 1;
}

// The address book's index of parsed cards over arbitrary records: the fuzzer's bytes
// follow a header with the right magic, format, size and checksum and the folder's own
// path, so what is tried is the part behind those checks: the records, their people
// and their search texts. The folder's card must still read as itself.

#include "platform/addressbook/AddressBook.h"
#include "platform/addressbook/AddressBookIndex.h"
#include "platform/SystemLog.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace Qel;

namespace {

void appendU32(QByteArray &out, quint32 value)
{
    out.append(reinterpret_cast<const char *>(&value), sizeof value);
}

void noKey(const AddressBookPerson &person, QByteArray &ascii, QByteArray &text)
{
    ascii.append(person.lastName().toUtf8());
    text.append(person.firstName().toUtf8());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir root;
    static const QString folder = [] {
        const QString path = root.filePath(QStringLiteral("addressbook"));
        QDir().mkpath(path);
        QFile card(path + QStringLiteral("/a.vcf"));
        if (card.open(QIODevice::WriteOnly))
            card.write("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:a\r\nN:Lee;Ann;;;\r\nTEL:+49 30 1234567\r\nEND:VCARD\r\n");
        return path;
    }();
    const QString cache = root.filePath(QStringLiteral("cache"));
    QDir().mkpath(cache);
    const Qel::SystemLog::Capture quiet;

    QByteArray payload;
    appendU32(payload, quint32(folder.size()));
    payload.append(reinterpret_cast<const char *>(folder.utf16()), folder.size() * 2);
    while (payload.size() % 4)
        payload.append('\0');
    payload.append(reinterpret_cast<const char *>(data), qsizetype(size));
    QByteArray file("QELABIDX", 8);
    appendU32(file, Qel::AddressBookIndexFormat::kIndexFormat);
    appendU32(file, 0);
    const quint64 payloadSize = quint64(payload.size());
    const quint64 checksum = AddressBook::IndexChecksum(payload);
    file.append(reinterpret_cast<const char *>(&payloadSize), 8);
    file.append(reinterpret_cast<const char *>(&checksum), 8);
    file.append(payload);
    const QString index = AddressBook::IndexFileOf(folder, cache);
    {
        QFile out(index);
        if (!out.open(QIODevice::WriteOnly))
            return 0;
        out.write(file);
        out.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    AddressBook book(folder, cache);
    book.setSearchKeyFunction(&noKey, "fuzz 1");
    const AddressBook::People people = book.people();
    if (!people || people->size() != 1 || people->at(0).lastName() != QStringLiteral("Lee"))
        __builtin_trap(); // whatever the index holds, the card on disk is what counts
    return 0;
}

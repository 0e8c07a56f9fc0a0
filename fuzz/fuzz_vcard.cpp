// The vCard reader over arbitrary bytes, and what a search derives from each person it
// reads: no crash, no hang, whatever a file in the address book folder holds.

#include "integrations/addressbook/OSXAddressBookIntegration.h"
#include "platform/SystemLog.h"
#include "platform/addressbook/VCardReader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const Qel::SystemLog::Capture quiet; // skipped cards are logged; keep them out of syslog
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QByteArray ascii, text;
    for (const Qel::AddressBookPerson &person : Qel::VCardReader::Read(bytes, QStringLiteral("fuzz.vcf")))
        Qel::OSXAddressBookIntegration::SearchKey(person, ascii, text);
    return 0;
}

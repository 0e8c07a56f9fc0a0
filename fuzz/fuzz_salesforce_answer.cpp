// The Salesforce client's side of an answer over arbitrary bytes: the SOAP document,
// its fault, its body and the records of a query or a search answer.

#include "integrations/salesforce/SalesforceClient.h"
#include "soap/SOAPDocument.h"
#include "soap/SOAPElement.h"

#include <cstddef>
#include <cstdint>

using namespace Qel;

// Returns 0 on every path and checks no result: a finding is a crash or a sanitizer report raised
// while the answer is read.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    SOAPError error;
    // QByteArray copies the fuzzer's bytes, so the parser never works on the fuzzer's own buffer.
    const XmlDocPtr doc = parseXmlDocument(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)), error);
    if (!doc)
        return 0;
    const SOAPElement root = SOAPElement::documentElement(doc);
    (void)SOAPDocument::FaultString(root);
    const std::optional<SOAPElement> content = SOAPDocument::BodyContent(root);
    // Without body content there are no records to look for, so such an input ends after the fault
    // has been read.
    if (!content)
        return 0;
    const QString ns = SalesforceClient::PartnerNamespace();
    if (const auto result = SOAPDocument::Child(*content, ns, QStringLiteral("result"))) {
        qsizetype fields = SalesforceClient::ReadRecords(SOAPDocument::Children(*result, ns, QStringLiteral("records"))).size();
        // A search answer nests each record one level deeper, as searchRecords/record, so the
        // inner elements are gathered first and then go through the same reader as the query's
        // records.
        QList<SOAPElement> found;
        for (const SOAPElement &record : SOAPDocument::Children(*result, ns, QStringLiteral("searchRecords")))
            if (const auto inner = SOAPDocument::Child(record, ns, QStringLiteral("record")))
                found.append(*inner);
        fields += SalesforceClient::ReadRecords(found).size();
        (void)SOAPDocument::Child(*result, ns, QStringLiteral("serverUrl"));
        (void)fields;
    }
    return 0;
}

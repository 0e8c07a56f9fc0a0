// The SysAid session's side of an answer over arbitrary bytes: the document, the
// "return" element a login reads, and a user record read field by field.

#include "integrations/sysaid/SA_User.h"
#include "integrations/sysaid/SysaidSession.h"
#include "integrations/sysaid/XmlParser.h"

#include <cstddef>
#include <cstdint>

using namespace Qel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString xml = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const std::optional<SOAPElement> root = SysaidSession::safeInitWithXMLString(xml)) {
        if (const auto found = SysaidSession::FindElementByName(QStringLiteral("return"), *root))
            (void)found->textContent();
        for (const SOAPElement &child : root->childElements())
            (void)XmlParser::fromXml(child.xmlText(), SA_User());
    }
    if (const auto records = XmlParser::fromXml(xml, SA_User())) {
        for (const auto &record : *records)
            (void)XmlParser::propertDictionary(*record);
    }
    return 0;
}

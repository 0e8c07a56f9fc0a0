// libFuzzer target for the answer side of the SOAP layer: an arbitrary HTTP body is
// parsed, recognised as an envelope, looked up in the SugarCRM response registry and
// read by the SugarCRM readers, once as the answer to each of the six requests.

#include "integrations/sugarcrm/SugarConnection.h"
#include "integrations/sugarcrm/SugarDeserializer.h"
#include "integrations/sugarcrm/SugarGetAvailableModulesRequest.h"
#include "integrations/sugarcrm/SugarGetEntryListRequest.h"
#include "integrations/sugarcrm/SugarGetEntryListResponse.h"
#include "integrations/sugarcrm/SugarGetEntryRequest.h"
#include "integrations/sugarcrm/SugarGetModuleFieldsRequest.h"
#include "integrations/sugarcrm/SugarLoginRequest.h"
#include "integrations/sugarcrm/SugarSearchByModuleRequest.h"
#include "platform/Services.h"
#include "platform/SystemLog.h"

#include <QDir>

#include <cstddef>
#include <cstdint>

using namespace Qel;

namespace {

SugarConnection &connection()
{
    static const bool servicesReady = [] {
        Services::setCurrent(
            Services::make(QDir::temp().filePath(QStringLiteral("qel-fuzz-preferences.json")), InstallationConfig{}));
        return true;
    }();
    (void)servicesReady;
    static std::unique_ptr<SugarConnection> instance = SugarConnection::connectionWithURL(
        QUrl(QStringLiteral("http://127.0.0.1:9/soap.php")), SugarDeserializer::deserializer());
    return *instance;
}

// Reads every text of a record list, so lifetimes of the parsed document are exercised
// after the exchange returned.
qsizetype touch(const SOAPEntityList<SugarEntryValue> &entries)
{
    qsizetype total = 0;
    if (!entries)
        return total;
    for (const auto &entry : *entries) {
        total += entry->entryId().size() + entry->moduleName().size();
        if (const auto pairs = entry->nameValueList())
            for (const auto &pair : *pairs)
                total += pair->name().size() + pair->value().size();
    }
    return total;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    const SOAPEntityClass requests[] = {
        SOAPEntityClass::of<SugarLoginRequest>(),          SOAPEntityClass::of<SugarGetAvailableModulesRequest>(),
        SOAPEntityClass::of<SugarGetModuleFieldsRequest>(), SOAPEntityClass::of<SugarGetEntryListRequest>(),
        SOAPEntityClass::of<SugarSearchByModuleRequest>(),  SOAPEntityClass::of<SugarGetEntryRequest>(),
    };
    SystemLog::Capture quiet;
    volatile qsizetype sink = 0;
    for (const SOAPEntityClass &request : requests) {
        SOAPError error;
        const std::shared_ptr<SOAPEntity> response = connection().readResponse(request, body, error);
        if (const auto list = std::dynamic_pointer_cast<SugarGetEntryListResponse>(response))
            if (const auto result = list->returnVal())
                sink = sink + touch(result->entryList());
    }
    return 0;
}

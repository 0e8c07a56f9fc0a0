/*
 * Sets up the SOAP connection in two steps: the constructor passes the endpoint and the
 * deserializer to the base class, and connectionWithURL then registers each request type with its
 * response type. A connection made by the constructor alone has had none of these pairs
 * registered, so clients should get theirs from connectionWithURL.
 */
#include "integrations/sugarcrm/SugarConnection.h"

#include "integrations/sugarcrm/SugarGetAvailableModulesRequest.h"
#include "integrations/sugarcrm/SugarGetAvailableModulesResponse.h"
#include "integrations/sugarcrm/SugarGetEntryListRequest.h"
#include "integrations/sugarcrm/SugarGetEntryListResponse.h"
#include "integrations/sugarcrm/SugarGetEntryRequest.h"
#include "integrations/sugarcrm/SugarGetEntryResponse.h"
#include "integrations/sugarcrm/SugarGetModuleFieldsRequest.h"
#include "integrations/sugarcrm/SugarGetModuleFieldsResponse.h"
#include "integrations/sugarcrm/SugarLoginRequest.h"
#include "integrations/sugarcrm/SugarLoginResponse.h"
#include "integrations/sugarcrm/SugarSearchByModuleRequest.h"
#include "integrations/sugarcrm/SugarSearchByModuleResponse.h"

namespace Qel {

SugarConnection::SugarConnection(const QUrl &soapURL, std::shared_ptr<SOAPDeserializer> deserializer)
    : SOAPConnection(soapURL, std::move(deserializer))
{
}

std::unique_ptr<SugarConnection> SugarConnection::connectionWithURL(const QUrl &soapURL,
                                                                    std::shared_ptr<SOAPDeserializer> deserializer)
{
    auto connection = std::make_unique<SugarConnection>(soapURL, std::move(deserializer));
    // The pairs are bound by type at compile time, so a new operation needs its own line here,
    // with the request first and the response second.
    connection->registerRequest<SugarLoginRequest, SugarLoginResponse>();
    connection->registerRequest<SugarGetAvailableModulesRequest, SugarGetAvailableModulesResponse>();
    connection->registerRequest<SugarGetModuleFieldsRequest, SugarGetModuleFieldsResponse>();
    connection->registerRequest<SugarGetEntryListRequest, SugarGetEntryListResponse>();
    connection->registerRequest<SugarSearchByModuleRequest, SugarSearchByModuleResponse>();
    connection->registerRequest<SugarGetEntryRequest, SugarGetEntryResponse>();
    // Ownership passes to the caller, with the registrations already complete.
    return connection;
}

} // namespace Qel

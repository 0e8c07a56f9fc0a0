#pragma once

#include "integrations/sugarcrm/SugarDeserializer.h"
#include "soap/SOAPConnection.h"

#include <QUrl>

#include <memory>

namespace Qel {

// The SOAP connection of a SugarCRM installation, with the response expected for each
// of the six SugarCRM requests.
class SugarConnection : public SOAPConnection
{
public:
    SugarConnection(const QUrl &soapURL, std::shared_ptr<SOAPDeserializer> deserializer);

    static std::unique_ptr<SugarConnection> connectionWithURL(const QUrl &soapURL,
                                                              std::shared_ptr<SOAPDeserializer> deserializer);
};

} // namespace Qel

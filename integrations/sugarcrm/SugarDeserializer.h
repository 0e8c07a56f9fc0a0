#pragma once

#include "soap/SOAPDeserializer.h"

#include <memory>

namespace Qel {

// The response registry of the SugarCRM SOAP interface.
class SugarDeserializer : public SOAPDeserializer
{
public:
    // A new registry with the six SugarCRM response elements.
    static std::shared_ptr<SugarDeserializer> deserializer();
};

} // namespace Qel

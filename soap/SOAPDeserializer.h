#pragma once

#include "soap/SOAPEntity.h"
#include "soap/SOAPEntityClass.h"
#include "soap/SOAPEnvelope.h"

#include <QHash>
#include <QString>

#include <memory>
#include <optional>

namespace Qel {

// The response registry: qualified response element names ("ns1:loginResponse",
// prefix included and compared verbatim) to the types that read them. Filled right
// after construction, only read afterwards.
class SOAPDeserializer
{
public:
    SOAPDeserializer() = default;
    virtual ~SOAPDeserializer();

    // Adds or replaces.
    void registerMessage(const QString &qualifiedName, const SOAPEntityClass &type);

    // Body's only child node; nothing when Body has none or more than one.
    static std::optional<SOAPElement> getMessageElement(const SOAPEnvelope &envelope);
    // A fresh instance of the type registered for the message element, filled by its
    // reader. Nothing when Body has not exactly one child, the name is not registered,
    // or the reader returned false.
    std::shared_ptr<SOAPEntity> deserialize(const SOAPEnvelope &envelope, SOAPError &error) const;

private:
    QHash<QString, SOAPEntityClass> m_messages;
};

} // namespace Qel

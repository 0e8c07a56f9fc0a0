#pragma once

#include "core/Contact.h"

#include <QList>
#include <QString>

#include <optional>

namespace Qel {

// Implemented by the host; receives the results of look-ups and searches.
//
// Called on the handler's queue thread and, for some integrations, on the main
// thread. `contacts` is nothing when the instance could not search (disabled, not
// configured, unreachable) and may be an empty list. At most one delivery arrives per
// instance and request, and none from some instances, so match deliveries by
// `identifier` rather than by counting. The delegate must stay alive while requests
// are in flight.
class ContactResultDelegate
{
public:
    virtual ~ContactResultDelegate() = default;

    // `identifier`: the request identifier the host passed; `source`: the integration's
    // type name; `integrationUUID`: the instance GUID.
    virtual void HandleReturnedGeneralContacts(const std::optional<QList<Contact>> &contacts,
                                               const QString &identifier, const QString &source,
                                               const QString &integrationUUID) = 0;
};

} // namespace Qel

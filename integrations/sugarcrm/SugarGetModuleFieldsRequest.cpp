/*
 * Writes the session and the module whose fields are wanted; it has no failure path.
 */
#include "integrations/sugarcrm/SugarGetModuleFieldsRequest.h"

namespace Qel {

bool SugarGetModuleFieldsRequest::serializeToParent(XmlNode *parent, SOAPError &) const
{
    addStringChildTo(parent, QStringLiteral("session"), m_session);
    addStringChildTo(parent, QStringLiteral("module_name"), m_moduleName);
    return true;
}

} // namespace Qel

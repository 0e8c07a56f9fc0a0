/*
 * Writes the session id as the request's one child and always succeeds.
 */
#include "integrations/sugarcrm/SugarGetAvailableModulesRequest.h"

namespace Qel {

bool SugarGetAvailableModulesRequest::serializeToParent(XmlNode *parent, SOAPError &) const
{
    addStringChildTo(parent, QStringLiteral("session"), m_session);
    return true;
}

} // namespace Qel

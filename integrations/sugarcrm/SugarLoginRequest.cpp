/*
 * Writes the credentials as a nested entity instead of flat strings.
 */
#include "integrations/sugarcrm/SugarLoginRequest.h"

namespace Qel {

bool SugarLoginRequest::serializeToParent(XmlNode *parent, SOAPError &) const
{
    addEntityChildTo(parent, QStringLiteral("user_auth"), m_userAuth.get());
    return true;
}

} // namespace Qel

/*
 * Writes the user name and password under the node that SugarLoginRequest names "user_auth".
 */
#include "integrations/sugarcrm/SugarUserAuth.h"

namespace Qel {

bool SugarUserAuth::serializeToParent(XmlNode *parent, SOAPError &) const
{
    addStringChildTo(parent, QStringLiteral("user_name"), m_userName);
    addStringChildTo(parent, QStringLiteral("password"), m_password);
    return true;
}

} // namespace Qel

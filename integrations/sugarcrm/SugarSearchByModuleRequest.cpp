/*
 * Writes a search over several modules. The user name and password come first, in place of the
 * session child that the other queries send; the method always returns true.
 */
#include "integrations/sugarcrm/SugarSearchByModuleRequest.h"

namespace Qel {

bool SugarSearchByModuleRequest::serializeToParent(XmlNode *parent, SOAPError &) const
{
    addStringChildTo(parent, QStringLiteral("user_name"), m_userName);
    addStringChildTo(parent, QStringLiteral("password"), m_password);
    addStringChildTo(parent, QStringLiteral("search_string"), m_searchString);
    addStringArrayChildTo(parent, QStringLiteral("modules"), m_modules);
    addIntegerChildTo(parent, QStringLiteral("offset"), m_offset);
    addIntegerChildTo(parent, QStringLiteral("max_results"), m_maxResults);
    return true;
}

} // namespace Qel

/*
 * Writes the request for a single record. The member m_entryId goes out under the name "id"; the
 * method always returns true.
 */
#include "integrations/sugarcrm/SugarGetEntryRequest.h"

namespace Qel {

bool SugarGetEntryRequest::serializeToParent(XmlNode *parent, SOAPError &) const
{
    addStringChildTo(parent, QStringLiteral("session"), m_session);
    addStringChildTo(parent, QStringLiteral("module_name"), m_moduleName);
    addStringChildTo(parent, QStringLiteral("id"), m_entryId);
    addStringArrayChildTo(parent, QStringLiteral("select_fields"), m_selectFields);
    return true;
}

} // namespace Qel

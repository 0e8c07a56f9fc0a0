/*
 * Writes the paging, filter and sort settings of a list query as children of the request node. It
 * always returns true and leaves the error argument unused.
 */
#include "integrations/sugarcrm/SugarGetEntryListRequest.h"

namespace Qel {

bool SugarGetEntryListRequest::serializeToParent(XmlNode *parent, SOAPError &) const
{
    addStringChildTo(parent, QStringLiteral("session"), m_session);
    addStringChildTo(parent, QStringLiteral("module_name"), m_moduleName);
    addStringChildTo(parent, QStringLiteral("query"), m_query);
    addStringChildTo(parent, QStringLiteral("order_by"), m_orderBy);
    addIntegerChildTo(parent, QStringLiteral("offset"), m_offset);
    addStringArrayChildTo(parent, QStringLiteral("select_fields"), m_selectFields);
    addIntegerChildTo(parent, QStringLiteral("max_results"), m_maxResults);
    // The flag travels as an integer: true is written as 1, false as 0.
    addIntegerChildTo(parent, QStringLiteral("deleted"), m_deleted ? 1 : 0);
    return true;
}

} // namespace Qel

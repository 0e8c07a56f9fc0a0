/*
 * Asks for the list of modules; the session is the id that a login returned as resultId.
 */
#pragma once

#include "soap/SOAPEntity.h"

#include <QString>

namespace Qel {

// "get_available_modules".
class SugarGetAvailableModulesRequest : public SOAPEntity
{
public:
    QString session() const { return m_session; }
    void setSession(const QString &session) { m_session = session; }

    bool serializeToParent(XmlNode *parent, SOAPError &error) const override;

private:
    QString m_session;
};

} // namespace Qel

/*
 * Asks for the field descriptions of one module, within the session of an earlier login. The
 * answer is read as a SugarModuleFields.
 */
#pragma once

#include "soap/SOAPEntity.h"

#include <QString>

namespace Qel {

// "get_module_fields".
class SugarGetModuleFieldsRequest : public SOAPEntity
{
public:
    QString session() const { return m_session; }
    void setSession(const QString &session) { m_session = session; }
    QString moduleName() const { return m_moduleName; }
    void setModuleName(const QString &moduleName) { m_moduleName = moduleName; }

    bool serializeToParent(XmlNode *parent, SOAPError &error) const override;

private:
    QString m_session;
    QString m_moduleName;
};

} // namespace Qel

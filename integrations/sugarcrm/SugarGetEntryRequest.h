/*
 * Holds what is needed to fetch one record: the session of a login, the module, the record's id
 * and the names of the fields wanted. The answer is a SugarGetEntryResult, which gives even this
 * one record as a list.
 */
#pragma once

#include "soap/SOAPEntity.h"

#include <QString>
#include <QStringList>

namespace Qel {

// "get_entry": one record by id.
class SugarGetEntryRequest : public SOAPEntity
{
public:
    QString session() const { return m_session; }
    void setSession(const QString &session) { m_session = session; }
    QString moduleName() const { return m_moduleName; }
    void setModuleName(const QString &moduleName) { m_moduleName = moduleName; }
    QString entryId() const { return m_entryId; }
    void setEntryId(const QString &entryId) { m_entryId = entryId; }
    QStringList selectFields() const { return m_selectFields; }
    void setSelectFields(const QStringList &selectFields) { m_selectFields = selectFields; }

    bool serializeToParent(XmlNode *parent, SOAPError &error) const override;

private:
    QString m_session;
    QString m_moduleName;
    QString m_entryId;
    QStringList m_selectFields;
};

} // namespace Qel

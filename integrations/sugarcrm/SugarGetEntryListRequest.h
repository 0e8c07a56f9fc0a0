/*
 * Holds the parameters of one page request. A caller sets the session from a login, names the
 * module and then walks the records by sending the request again with a new offset. The answer
 * arrives as a SugarGetEntryListResult.
 */
#pragma once

#include "soap/SOAPEntity.h"

#include <QString>
#include <QStringList>

namespace Qel {

// "get_entry_list": one page of the records of a module that match an SQL condition.
class SugarGetEntryListRequest : public SOAPEntity
{
public:
    QString session() const { return m_session; }
    void setSession(const QString &session) { m_session = session; }
    QString moduleName() const { return m_moduleName; }
    void setModuleName(const QString &moduleName) { m_moduleName = moduleName; }
    QString query() const { return m_query; }
    void setQuery(const QString &query) { m_query = query; }
    QString orderBy() const { return m_orderBy; }
    void setOrderBy(const QString &orderBy) { m_orderBy = orderBy; }
    qint64 offset() const { return m_offset; }
    // For the following page, set this to the nextOffset of the previous result.
    void setOffset(qint64 offset) { m_offset = offset; }
    QStringList selectFields() const { return m_selectFields; }
    void setSelectFields(const QStringList &selectFields) { m_selectFields = selectFields; }
    qint64 maxResults() const { return m_maxResults; }
    void setMaxResults(qint64 maxResults) { m_maxResults = maxResults; }
    bool deleted() const { return m_deleted; }
    void setDeleted(bool deleted) { m_deleted = deleted; }

    bool serializeToParent(XmlNode *parent, SOAPError &error) const override;

private:
    QString m_session;
    QString m_moduleName;
    QString m_query;
    QString m_orderBy;
    // The numbers and the flag need initial values, since they are written even when no setter was
    // called; unset, all three go out as 0.
    qint64 m_offset = 0;
    QStringList m_selectFields;
    qint64 m_maxResults = 0;
    bool m_deleted = false;
};

} // namespace Qel

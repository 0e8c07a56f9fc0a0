/*
 * Holds a text search over a list of modules, limited by an offset and a maximum count. Each
 * request repeats the credentials, so no login has to come before it. The answer has the same form
 * as a page of SugarGetEntryListRequest.
 */
#pragma once

#include "soap/SOAPEntity.h"

#include <QString>
#include <QStringList>

namespace Qel {

// "search_by_module": authenticates in the request itself, without a session.
class SugarSearchByModuleRequest : public SOAPEntity
{
public:
    QString userName() const { return m_userName; }
    void setUserName(const QString &userName) { m_userName = userName; }
    QString password() const { return m_password; }
    void setPassword(const QString &password) { m_password = password; }
    QString searchString() const { return m_searchString; }
    void setSearchString(const QString &searchString) { m_searchString = searchString; }
    QStringList modules() const { return m_modules; }
    void setModules(const QStringList &modules) { m_modules = modules; }
    qint64 offset() const { return m_offset; }
    void setOffset(qint64 offset) { m_offset = offset; }
    qint64 maxResults() const { return m_maxResults; }
    void setMaxResults(qint64 maxResults) { m_maxResults = maxResults; }

    bool serializeToParent(XmlNode *parent, SOAPError &error) const override;

private:
    QString m_userName;
    QString m_password;
    QString m_searchString;
    QStringList m_modules;
    // Both numbers are written even if never set, and then go out as 0.
    qint64 m_offset = 0;
    qint64 m_maxResults = 0;
};

} // namespace Qel

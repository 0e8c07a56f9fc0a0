#pragma once

#include "integrations/sugarcrm/SugarConnection.h"
#include "integrations/sugarcrm/SugarDeserializer.h"
#include "integrations/sugarcrm/SugarEntryValue.h"
#include "integrations/sugarcrm/SugarField.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <memory>
#include <optional>

namespace Qel {

// The client of one SugarCRM installation: logs in with a user name and the MD5 digest
// of the password, keeps the session id, and reduces each SOAP answer to the value its
// caller needs. "Nothing" is a failed exchange or an answer carrying an error record
// (the SOAP layer has logged the cause of a failed exchange; the client logs nothing).
//
// Every operation blocks the calling thread; one thread at a time. All requests of one
// client go over one connection to the server.
class SugarCRM
{
public:
    // `url`: the installation's base URL; the endpoint is "soap.php" resolved against it
    // (RFC 3986: a path ending in "/" keeps its last segment, one without loses it). No
    // network traffic.
    explicit SugarCRM(const QString &url);

    bool loginWithName(const QString &userName, const QString &password);
    std::optional<QStringList> getAvailableModules(const QVariant &unused = {});
    // Nothing as well when the answer names another module than `moduleName`.
    std::optional<QList<std::shared_ptr<SugarField>>> getModuleFields(const QString &moduleName);
    // At most `maxResults` records from `offset`; the answer's paging data is dropped.
    std::optional<QList<std::shared_ptr<SugarEntryValue>>> getEntryList(const QString &moduleName, const QString &query,
                                                                         const QString &orderBy, qint64 offset,
                                                                         const QStringList &selectFields,
                                                                         qint64 maxResults, bool deleted);
    // Authenticates in the request itself; needs no login.
    std::optional<QList<std::shared_ptr<SugarEntryValue>>> searchByModule(const QStringList &modules,
                                                                           const QString &userName,
                                                                           const QString &password,
                                                                           const QString &searchString, qint64 offset,
                                                                           qint64 maxResults);
    std::optional<QList<std::shared_ptr<SugarEntryValue>>> getEntry(const QString &moduleName, const QString &entryId,
                                                                    const QStringList &selectFields);
    // "index.php?module=<module>&action=DetailView&record=<id>" resolved against the base
    // URL; an empty URL when either is null.
    QUrl makePopupURLForModule(const QString &moduleName, const QString &entryId) const;

    const QUrl &sugarURL() const { return m_sugarURL; }
    SugarConnection &connection() const { return *m_connection; }
    const std::shared_ptr<SugarDeserializer> &deserializer() const { return m_deserializer; }
    // Null until a login succeeds.
    const QString &sessionId() const { return m_sessionId; }

private:
    QUrl m_sugarURL;
    std::shared_ptr<SugarDeserializer> m_deserializer;
    std::unique_ptr<SugarConnection> m_connection;
    QString m_sessionId;
};

} // namespace Qel

/*
 * Offers SugarCRM's SOAP operations as plain calls. A method fills a request object, sends it
 * through exchange and returns the wanted part of the result, or nullopt (false for the login)
 * when the call failed. loginWithName stores the session id that the module and entry calls send,
 * so it comes before them; searchByModule sends the user name and password itself instead.
 * makePopupURLForModule sends nothing and only builds a page address from the same base URL as the
 * endpoint.
 */
#include "integrations/sugarcrm/SugarCRM.h"

#include "core/StringHelpers.h"
#include "integrations/sugarcrm/SugarGetAvailableModulesRequest.h"
#include "integrations/sugarcrm/SugarGetAvailableModulesResponse.h"
#include "integrations/sugarcrm/SugarGetEntryListRequest.h"
#include "integrations/sugarcrm/SugarGetEntryListResponse.h"
#include "integrations/sugarcrm/SugarGetEntryRequest.h"
#include "integrations/sugarcrm/SugarGetEntryResponse.h"
#include "integrations/sugarcrm/SugarGetModuleFieldsRequest.h"
#include "integrations/sugarcrm/SugarGetModuleFieldsResponse.h"
#include "integrations/sugarcrm/SugarLoginRequest.h"
#include "integrations/sugarcrm/SugarLoginResponse.h"
#include "integrations/sugarcrm/SugarSearchByModuleRequest.h"
#include "integrations/sugarcrm/SugarSearchByModuleResponse.h"

namespace Qel {

namespace {

// The common shape of every operation: exchange, then the answer's result when its
// error record (if any) says no error; nothing otherwise.
template<class Response>
std::shared_ptr<typename decltype(std::declval<Response>().returnVal())::element_type>
exchange(SugarConnection &connection, const QString &method, const SOAPEntity &request)
{
    // Stays in this function: callers learn that a call failed, but not why.
    SOAPError error;
    // The cast gives null for a failed exchange and also for an answer of another type than the
    // operation expects, so both end as a failure.
    const auto response = std::dynamic_pointer_cast<Response>(connection.executeMethod(method, request, error));
    if (!response)
        return nullptr;
    auto result = response->returnVal();
    // An answer may carry no error record, or one whose code reports no error; both count as
    // success.
    if (result && result->error() && result->error()->isErrorCode())
        return nullptr;
    if (!result) // an answer without "return" is no error, and carries nothing
        result = std::make_shared<typename decltype(result)::element_type>();
    return result;
}

// A server answering with more records than asked for gets no more taken from it.
std::optional<QList<std::shared_ptr<SugarEntryValue>>> atMost(std::optional<QList<std::shared_ptr<SugarEntryValue>>> entries,
                                                              qint64 maxResults)
{
    // A negative `maxResults` means no cut. With 20 asked for and 50 received, the first 20 stay;
    // a missing list stays missing.
    if (entries && maxResults >= 0 && entries->size() > maxResults)
        entries->resize(qsizetype(maxResults));
    return entries;
}

} // namespace

SugarCRM::SugarCRM(const QString &url)
    : m_sugarURL(url)
    , m_deserializer(SugarDeserializer::deserializer())
{
    // Resolved by the URL rules, so the base needs its closing slash: the path "/crm/" gives
    // "/crm/soap.php", but "/crm" gives "/soap.php".
    const QUrl endpoint = m_sugarURL.resolved(QUrl(QStringLiteral("soap.php")));
    m_connection = SugarConnection::connectionWithURL(endpoint, m_deserializer);
}

// Has to succeed before the calls that send m_sessionId.
bool SugarCRM::loginWithName(const QString &userName, const QString &password)
{
    auto auth = std::make_shared<SugarUserAuth>();
    auth->setUserName(userName);
    // The password goes out as MD5(password), not as typed; searchByModule sends it in the same
    // form.
    auth->setPassword(MD5(password));
    SugarLoginRequest request;
    request.setUserAuth(auth);
    const auto result = exchange<SugarLoginResponse>(*m_connection, QStringLiteral("login"), request);
    if (!result)
        return false;
    // Replaced only after a successful exchange; a refused login leaves the former session id in
    // place.
    m_sessionId = result->resultId();
    return true;
}

std::optional<QStringList> SugarCRM::getAvailableModules(const QVariant &)
{
    SugarGetAvailableModulesRequest request;
    request.setSession(m_sessionId);
    const auto result =
        exchange<SugarGetAvailableModulesResponse>(*m_connection, QStringLiteral("get_available_modules"), request);
    if (!result)
        return std::nullopt;
    return result->modules();
}

std::optional<QList<std::shared_ptr<SugarField>>> SugarCRM::getModuleFields(const QString &moduleName)
{
    SugarGetModuleFieldsRequest request;
    request.setSession(m_sessionId);
    request.setModuleName(moduleName);
    const auto result =
        exchange<SugarGetModuleFieldsResponse>(*m_connection, QStringLiteral("get_module_fields"), request);
    // The answer repeats the module's name. One that names another module is treated as a failure,
    // so fields are never returned under the wrong module.
    if (!result || result->moduleName() != moduleName)
        return std::nullopt;
    return result->moduleFields();
}

// `offset` and `maxResults` select a page of the matches: 20 and 20 ask for the second twenty.
std::optional<QList<std::shared_ptr<SugarEntryValue>>>
SugarCRM::getEntryList(const QString &moduleName, const QString &query, const QString &orderBy, qint64 offset,
                       const QStringList &selectFields, qint64 maxResults, bool deleted)
{
    SugarGetEntryListRequest request;
    request.setSession(m_sessionId);
    request.setModuleName(moduleName);
    request.setQuery(query);
    request.setOrderBy(orderBy);
    request.setOffset(offset);
    request.setSelectFields(selectFields);
    request.setMaxResults(maxResults);
    request.setDeleted(deleted);
    const auto result = exchange<SugarGetEntryListResponse>(*m_connection, QStringLiteral("get_entry_list"), request);
    if (!result)
        return std::nullopt;
    // The limit is applied again on this side, as the server may send more than it was asked for.
    return atMost(result->entryList(), maxResults);
}

// Sets no session on the request, so it does not depend on loginWithName.
std::optional<QList<std::shared_ptr<SugarEntryValue>>>
SugarCRM::searchByModule(const QStringList &modules, const QString &userName, const QString &password,
                         const QString &searchString, qint64 offset, qint64 maxResults)
{
    SugarSearchByModuleRequest request;
    request.setUserName(userName);
    request.setPassword(MD5(password));
    request.setSearchString(searchString);
    request.setModules(modules);
    request.setOffset(offset);
    request.setMaxResults(maxResults);
    const auto result =
        exchange<SugarSearchByModuleResponse>(*m_connection, QStringLiteral("search_by_module"), request);
    if (!result)
        return std::nullopt;
    return atMost(result->entryList(), maxResults);
}

// Asks for one id but returns a list, as the other entry calls do; no limit is applied to it.
std::optional<QList<std::shared_ptr<SugarEntryValue>>> SugarCRM::getEntry(const QString &moduleName,
                                                                          const QString &entryId,
                                                                          const QStringList &selectFields)
{
    SugarGetEntryRequest request;
    request.setSession(m_sessionId);
    request.setModuleName(moduleName);
    request.setEntryId(entryId);
    request.setSelectFields(selectFields);
    const auto result = exchange<SugarGetEntryResponse>(*m_connection, QStringLiteral("get_entry"), request);
    if (!result)
        return std::nullopt;
    return result->entryList();
}

QUrl SugarCRM::makePopupURLForModule(const QString &moduleName, const QString &entryId) const
{
    // Only null texts are refused; an empty module or id still yields a URL.
    if (moduleName.isNull() || entryId.isNull())
        return {};
    // Inserted as they are: the module is one of ours, the id the server's own.
    const QString relative =
        QStringLiteral("index.php?module=%1&action=DetailView&record=%2").arg(moduleName, entryId);
    // Module "Contacts" and id "42" give "index.php?module=Contacts&action=DetailView&record=42"
    // next to soap.php. The tolerant mode encodes characters such as a blank instead of rejecting
    // the address.
    return m_sugarURL.resolved(QUrl(relative, QUrl::TolerantMode));
}

} // namespace Qel

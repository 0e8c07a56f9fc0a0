/*
 * Searches the users of a SysAid server over SOAP, blocking the caller through every step.
 * SearchGeneric() logs in once, then hands the session id to getUser() for three conditions;
 * getUser() asks for the matching ids and loads each with a request of its own. Every request ends
 * in getResultWithStr(), which wraps an operation element in an envelope and returns the root of
 * the answer, so the callers find their own way down through envelope and body. Failures travel as
 * empty optionals, and some also leave a FailureReport note.
 */
#include "integrations/sysaid/SysaidSession.h"

#include "core/StringHelpers.h"
#include "integrations/sysaid/SA_Login.h"
#include "integrations/sysaid/XmlParser.h"
#include "platform/FailureReport.h"
#include "platform/Services.h"
#include "platform/SystemLog.h"
#include "soap/XmlEscape.h"

#include <QUrl>

namespace Qel {

namespace {

// The first child element of `element`; answers may carry whitespace between elements.
std::optional<SOAPElement> firstChild(const std::optional<SOAPElement> &element)
{
    // Taking and returning an optional lets calls be nested: a missing answer or level at any
    // depth comes out as nothing at the end, without a check in between.
    if (!element)
        return std::nullopt;
    const QList<SOAPElement> children = element->childElements();
    if (children.isEmpty())
        return std::nullopt;
    return children.first();
}

// `escapedContent` goes in as it is, so the caller escapes it first. The empty xmlns takes the
// parameter out of the API namespace, which operation() makes the default for everything inside
// it.
QString child(const QString &name, const QString &escapedContent)
{
    return QLatin1Char('<') + name + QStringLiteral(" xmlns=\"\">") + escapedContent + QStringLiteral("</") + name
        + QLatin1Char('>');
}

// `children` must be finished XML elements, as built by child() and apiSysObj(); escaping them
// here would turn their markup into text.
QString operation(const QString &name, const QString &children)
{
    return QLatin1Char('<') + name + QStringLiteral(" xmlns=\"") + SysaidSession::ApiNamespace() + QStringLiteral("\">")
        + children + QStringLiteral("</") + name + QLatin1Char('>');
}

} // namespace

SysaidSession::SysaidSession(const QString &accountURL, const QString &accountId, const QString &userName,
                             const QString &password)
    : m_accountURL(accountURL.endsWith(QLatin1Char('/')) ? accountURL.chopped(1) : accountURL)
    , m_accountId(accountId)
    , m_userName(userName)
    , m_password(password)
{
    // The time limit starts here, not at the first request, and is one point in time for the whole
    // session. Login, queries and loads share it, so a session is made right before its search and
    // not kept for later.
    m_http.setDeadline(std::chrono::steady_clock::now()
                       + std::chrono::seconds(Services::current()->config.httpOperationTimeoutSeconds));
}

std::optional<SOAPElement> SysaidSession::getResultWithStr(const QString &operationElement)
{
    const QUrl address(m_accountURL + QStringLiteral("/services/SysaidApiService"));
    // The xsi prefix declared here is the one apiSysObj() uses for its type attribute; without it
    // the select and load requests would carry an undeclared prefix.
    const QString body = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                                           "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                                           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                                           "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
                                           "<soap:Body>")
                                + operationElement + QStringLiteral("</soap:Body></soap:Envelope>");
    // An address that is not an absolute http(s) one fails here without traffic.
    const HttpResponse answer =
        m_http.post(address, {{QByteArrayLiteral("content-type"), QByteArrayLiteral("text/xml; charset=utf-8")}},
                    body.toUtf8());
    if (answer.transportFailed())
        return std::nullopt;
    // SOAP 1.1 sends a fault over HTTP with status 500, so such an answer ends here with a note
    // and its XML is not parsed. A redirect status that reaches this point counts as a failure
    // too.
    if (answer.status >= 300 || answer.body.isEmpty()) {
        FailureReport::Note(answer.status >= 300 ? HttpClient::StatusReason(answer.status, answer.url)
                                                 : QStringLiteral("an empty answer from %1").arg(FailureReport::Address(address)));
        return std::nullopt;
    }
    const std::optional<SOAPElement> root = safeInitWithXMLString(QString::fromUtf8(answer.body));
    if (!root)
        FailureReport::Note(QStringLiteral("the answer is not XML"));
    return root;
}

std::optional<SOAPElement> SysaidSession::safeInitWithXMLString(const QString &xml)
{
    SOAPError error;
    const XmlDocPtr doc = parseXmlDocument(xml.toUtf8(), error);
    if (!doc)
        return std::nullopt;
    const SOAPElement root = SOAPElement::documentElement(doc);
    if (root.isNull())
        return std::nullopt;
    return root;
}

std::optional<SOAPElement> SysaidSession::getResultWithObj(const SysAidRecord &record)
{
    // The tag doubles as the operation name: the login record becomes an element named login with
    // the credentials as its children.
    return getResultWithStr(XmlParser::toXml(record, record.Tag(), ApiNamespace()));
}

std::optional<QString> SysaidSession::login()
{
    // toXml() leaves out empty fields, so an empty account id, user name or password is missing
    // from the request rather than sent as an empty element.
    SA_Login credentials;
    credentials.setValue(QStringLiteral("accountId"), m_accountId);
    credentials.setValue(QStringLiteral("userName"), m_userName);
    credentials.setValue(QStringLiteral("password"), m_password);
    const std::optional<SOAPElement> root = getResultWithObj(credentials);
    if (!root)
        return std::nullopt;
    // The search goes by name and not by position, so the wrapper elements around the session id
    // do not matter.
    const std::optional<SOAPElement> found = FindElementByName(QStringLiteral("return"), *root);
    if (!found) {
        FailureReport::Note(QStringLiteral("the login was refused"));
        return std::nullopt;
    }
    return found->textContent();
}

QString SysaidSession::apiSysObj(const SysAidRecord &record)
{
    // The tag handed to toXml() is the parameter's name; the record's own Tag() moves into the
    // xsi:type attribute, which tells the server what kind of object is meant.
    QString element = XmlParser::toXml(record, QStringLiteral("apiSysObj"), QString());
    // The first closing angle bracket ends the start tag, since field values come later. The
    // attributes go in just before it, so a record tagged apiSysAidUser gets the type
    // q1:apiSysAidUser.
    const qsizetype startEnd = element.indexOf(QLatin1Char('>'));
    element.insert(startEnd, QStringLiteral(" xmlns:q1=\"") + ApiNamespace() + QStringLiteral("\" xsi:type=\"q1:")
                                 + record.Tag() + QLatin1Char('"'));
    return element;
}

std::optional<SOAPElement> SysaidSession::executeSelectQuery(const QString &sqlQuery, const QString &sessionId,
                                                             const SysAidRecord &apiObject)
{
    // getUser() passes an empty `apiObject`, which then serves only to name the type to select
    // from. `sqlQuery` is a bare condition, not a whole statement.
    return getResultWithStr(operation(QStringLiteral("executeSelectQuery"),
                                      child(QStringLiteral("sessionId"), EscapeXmlCharacterData(sessionId))
                                          + apiSysObj(apiObject)
                                          + child(QStringLiteral("condition"), EscapeXmlCharacterData(sqlQuery))));
}

std::optional<SOAPElement> SysaidSession::loadByStringId(const QString &id, const QString &sessionId,
                                                         const SysAidRecord &apiObject)
{
    return getResultWithStr(operation(QStringLiteral("loadByStringId"),
                                      child(QStringLiteral("sessionId"), EscapeXmlCharacterData(sessionId))
                                          + apiSysObj(apiObject) + child(QStringLiteral("id"), EscapeXmlCharacterData(id))));
}

SysaidSession::Users SysaidSession::getUser(const QString &sessionId, const QString &sqlQuery)
{
    Users users;
    // Envelope, Body, then the operation's answer element.
    const std::optional<SOAPElement> answer = firstChild(firstChild(executeSelectQuery(sqlQuery, sessionId, SA_User())));
    // A failed query gives an empty list just as one without matches does, so it does not take
    // away the results of the other conditions.
    if (!answer)
        return users;
    // Each id costs a request of its own: a server listing thousands is cut off.
    const QList<SOAPElement> ids = answer->childElements();
    // The most users one search condition loads one by one.
    const qsizetype maxUsers = Services::current()->config.Positive(QStringLiteral("sysaid"), QStringLiteral("maxUsers"), 50);
    // The cut applies to one condition. With a limit of 50, a search of three conditions sends at
    // most 1 login, 3 queries and 150 loads.
    if (ids.size() > maxUsers) {
        SystemLog::Write(QStringLiteral("SysAid: the query names %@ users; only the first %@ are loaded ([sysaid] maxUsers)"),
                         {QString::number(ids.size()), QString::number(maxUsers)});
        FailureReport::Note(QStringLiteral("the query names %1 users; only the first %2 are loaded ([sysaid] maxUsers)")
                                .arg(ids.size())
                                .arg(maxUsers));
    }
    for (const SOAPElement &idElement : ids.mid(0, maxUsers)) {
        const QString id = idElement.textContent();
        // One level deeper than for the query: envelope, body, answer element, then the record. In
        // the query's answer the children at that level are the ids.
        const std::optional<SOAPElement> record =
            firstChild(firstChild(firstChild(loadByStringId(id, sessionId, SA_User()))));
        // A user that cannot be loaded or read is skipped, so the result can be shorter than the
        // list of ids.
        if (!record)
            continue;
        const std::optional<XmlParser::Records> read = XmlParser::fromXml(record->xmlText(), SA_User());
        if (!read || read->isEmpty())
            continue;
        // The cast relies on fromXml() making its records with create() of the prototype passed
        // in, here an SA_User.
        users.append(std::static_pointer_cast<SA_User>(read->first()));
    }
    return users;
}

std::optional<SysaidSession::Users> SysaidSession::SearchGeneric(const QString &term)
{
    // One login serves all three conditions. Its failure is the only way to get nothing; past this
    // point the result is a list, even if an empty one.
    const std::optional<QString> sessionId = login();
    if (!sessionId)
        return std::nullopt;
    // The term is escaped before the quotes and wildcards go around it, so that these keep their
    // meaning: ann becomes '%ann%', which matches Joanna.
    const QString pattern = QStringLiteral("'%") + EscapeSQLString(term) + QStringLiteral("%'");
    Users users;
    // First and last name are compared as one text with a space between, so a term may span both:
    // "n Sm" finds Ann Smith.
    users += getUser(*sessionId, QStringLiteral("concat(first_name, ' ', last_name) LIKE ") + pattern);
    users += getUser(*sessionId, QStringLiteral("phone LIKE ") + pattern);
    users += getUser(*sessionId, QStringLiteral("cellphone LIKE ") + pattern);
    return users;
}

std::optional<SOAPElement> SysaidSession::FindElementByName(const QString &name, const SOAPElement &parent)
{
    std::optional<SOAPElement> output;
    RecursivelyFindElementByName(name, parent, output);
    return output;
}

void SysaidSession::RecursivelyFindElementByName(const QString &name, const SOAPElement &element,
                                                 std::optional<SOAPElement> &output)
{
    const QString wanted = name.toLower();
    for (const SOAPElement &child : element.childElements()) {
        if (child.qualifiedName().toLower() == wanted) {
            // A match ends the scan of this level only, and its own children are not searched. The
            // loops further up go on, so a later match replaces this one: if the first child
            // contains a match and the second child is one, the second child wins.
            output = child;
            return;
        }
        if (!child.childElements().isEmpty())
            RecursivelyFindElementByName(name, child, output);
    }
}

} // namespace Qel

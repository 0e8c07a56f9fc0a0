/*
 * Carries out Salesforce's SOAP login, search and query and turns the answers into
 * SalesforceRecord objects. login must succeed first: it stores the server URL and the session id
 * that search and query use. All three go through call, which sends the envelope and reduces each
 * kind of failure to one text. Record elements then pass through ReadRecords, which limits their
 * number, and readRecord, which builds the field map. queryAsync runs query on a copy of the
 * client in the thread pool and posts the outcome to the target's thread.
 */
#include "integrations/salesforce/SalesforceClient.h"

#include "platform/FailureReport.h"
#include "platform/Services.h"
#include "platform/SystemLog.h"
#include "soap/SOAPDocument.h"
#include "soap/XmlEscape.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

namespace Qel {

namespace {

// Calls itself for relationship fields, so a Contact's Account becomes a record inside the record.
// The order of the tests matters: type and Id are taken first, then the nil mark, then child
// elements, and what is left is plain text.
std::shared_ptr<SalesforceRecord> readRecord(const SOAPElement &element)
{
    auto record = std::make_shared<SalesforceRecord>();
    for (const SOAPElement &field : element.childElements()) {
        const QString name = field.localName();
        // Elements of another namespace are no fields of the object and are left out.
        if (field.namespaceURI() != SalesforceClient::ObjectNamespace())
            continue;
        if (name == QLatin1String("type")) {
            record->type = field.textContent();
        } else if (name == QLatin1String("Id")) {
            // Answers carry the Id twice; the first that is not empty is the record's.
            if (record->Id.isEmpty())
                record->Id = field.textContent();
            // Stores the chosen Id, not this element's own text, so an empty second Id cannot wipe
            // out the first.
            record->fields.insert(name, record->Id);
        } else if (SOAPDocument::IsNil(field)) {
            record->fields.insert(name, SalesforceRecord::Null{});
        } else if (!field.childElements().isEmpty()) {
            // Stored as a record and not as a text, so text() on such a field gives a null text.
            record->fields.insert(name, readRecord(field));
        } else {
            record->fields.insert(name, field.textContent());
        }
    }
    return record;
}

} // namespace

// Each operation makes a new client, and with it a new deadline and no session.
SalesforceClient::SalesforceClient()
    : m_http(std::make_shared<HttpClient>())
{
    const InstallationConfig &config = Services::current()->config;
    const QString loginUrl = config.Text(QStringLiteral("salesforce"), QStringLiteral("loginUrl"));
    m_loginUrl = QUrl(loginUrl.isEmpty() ? DefaultLoginUrl() : loginUrl);
    // A fixed point in time, not a limit per call: with 30 seconds configured, a login that takes
    // 10 leaves 20 for the search. A copy made by queryAsync shares m_http and therefore this
    // deadline.
    m_http->setDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(config.httpOperationTimeoutSeconds));
}

// Failures are checked from the most to the least telling: transport, XML, SOAP fault, HTTP
// status, envelope. Each sets `error` before returning nothing.
std::optional<SOAPElement> SalesforceClient::call(const QUrl &url, const QString &operationXml, QString &error)
{
    // Empty until login has stored a session, so the first login goes out without a SessionHeader.
    const QString header = m_sessionId.isEmpty()
        ? QString()
        : QStringLiteral("<SessionHeader xmlns=\"") + PartnerNamespace() + QStringLiteral("\">")
            + SOAPDocument::Element(QStringLiteral("sessionId"), m_sessionId) + QStringLiteral("</SessionHeader>");
    const HttpResponse answer = m_http->post(url,
                                             {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("text/xml; charset=utf-8")},
                                              {QByteArrayLiteral("SOAPAction"), QByteArrayLiteral("\"\"")}},
                                             SOAPDocument::Envelope(header, operationXml));
    if (answer.transportFailed()) {
        error = answer.error;
        return std::nullopt;
    }
    SOAPError parseError;
    // Parsed before the status is judged, because SOAP 1.1 sends faults with status 500 and the
    // fault text says more than the status.
    const XmlDocPtr doc = parseXmlDocument(answer.body, parseError);
    if (!doc) {
        // For a body that is not XML, a status of 300 or more explains the failure better than the
        // parse error, as with an HTML error page.
        error = answer.status >= 300 ? HttpClient::StatusReason(answer.status, answer.url)
                                     : QStringLiteral("the answer is not XML: %1").arg(parseError.description());
        return std::nullopt;
    }
    const SOAPElement root = SOAPElement::documentElement(doc);
    if (const std::optional<QString> fault = SOAPDocument::FaultString(root)) {
        error = *fault;
        return std::nullopt;
    }
    // Reached when the body is XML without a fault; a 503 with such a body is reported by its
    // status.
    if (answer.status >= 400) {
        error = HttpClient::StatusReason(answer.status, answer.url);
        return std::nullopt;
    }
    const std::optional<SOAPElement> content = SOAPDocument::BodyContent(root);
    if (!content) {
        error = QStringLiteral("the answer is not a SOAP envelope");
        return std::nullopt;
    }
    return content;
}

// On failure m_serverUrl and m_sessionId keep their former values, since both are set only after
// every check has passed.
bool SalesforceClient::login(const QString &userName, const QString &password, QString &error)
{
    const QString body = QStringLiteral("<login xmlns=\"") + PartnerNamespace() + QStringLiteral("\">")
        + SOAPDocument::Element(QStringLiteral("username"), userName)
        + SOAPDocument::Element(QStringLiteral("password"), password) + QStringLiteral("</login>");
    const std::optional<SOAPElement> response = call(m_loginUrl, body, error);
    if (!response)
        return false;
    const std::optional<SOAPElement> result = SOAPDocument::Child(*response, PartnerNamespace(), QStringLiteral("result"));
    const std::optional<SOAPElement> server =
        result ? SOAPDocument::Child(*result, PartnerNamespace(), QStringLiteral("serverUrl")) : std::nullopt;
    const std::optional<SOAPElement> session =
        result ? SOAPDocument::Child(*result, PartnerNamespace(), QStringLiteral("sessionId")) : std::nullopt;
    // A missing serverUrl becomes an invalid QUrl, so one test below covers both the missing and
    // the malformed address.
    const QUrl serverUrl = server ? QUrl(server->textContent().trimmed()) : QUrl();
    if (!session || session->textContent().trimmed().isEmpty() || !serverUrl.isValid()) {
        error = QStringLiteral("the login answer holds no session");
        return false;
    }
    // Once the login went over TLS, the session id never travels in clear.
    const bool loginOverTls = m_loginUrl.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0;
    // An http server is accepted only when the login URL itself is http, as an installation may
    // configure it.
    if (loginOverTls && serverUrl.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) {
        error = QStringLiteral("the login answer names a server that is not https");
        return false;
    }
    m_serverUrl = serverUrl;
    m_sessionId = session->textContent().trimmed();
    return true;
}

// Of 25 elements the first 20 are converted, and the surplus is both logged and noted as a
// failure, though the caller still gets its records.
SalesforceRecords SalesforceClient::ReadRecords(const QList<SOAPElement> &recordElements)
{
    SalesforceRecords records;
    // Every query asks for at most MaxRecords; a server sending more is cut there.
    if (recordElements.size() > MaxRecords) {
        SystemLog::Write(QStringLiteral("Salesforce: the answer holds %@ records, more than the query's limit; the first %@ are kept"),
                         {QString::number(recordElements.size()), QString::number(MaxRecords)});
        FailureReport::Note(QStringLiteral("the answer holds %1 records, more than the query's limit; the first %2 are kept")
                                .arg(recordElements.size())
                                .arg(MaxRecords));
    }
    // mid() returns the whole list when it is shorter than the limit.
    for (const SOAPElement &element : recordElements.mid(0, MaxRecords))
        records.append(readRecord(element));
    return records;
}

// An empty list means that nothing matched; nullopt means that the call failed and `error` says
// why.
std::optional<SalesforceRecords> SalesforceClient::search(const QString &sosl, QString &error)
{
    if (!isLoggedIn()) {
        error = QStringLiteral("not logged in");
        return std::nullopt;
    }
    const std::optional<SOAPElement> response =
        call(m_serverUrl, QStringLiteral("<search xmlns=\"") + PartnerNamespace() + QStringLiteral("\">")
                              + SOAPDocument::Element(QStringLiteral("searchString"), sosl) + QStringLiteral("</search>"),
             error);
    if (!response)
        return std::nullopt;
    QList<SOAPElement> elements;
    // <result/> when nothing matched.
    if (const auto result = SOAPDocument::Child(*response, PartnerNamespace(), QStringLiteral("result"))) {
        // Each searchRecords element wraps one record, which is unwrapped here so that ReadRecords
        // gets the same kind of element as from query.
        for (const SOAPElement &found : SOAPDocument::Children(*result, PartnerNamespace(), QStringLiteral("searchRecords"))) {
            if (const auto record = SOAPDocument::Child(found, PartnerNamespace(), QStringLiteral("record")))
                elements.append(*record);
        }
    }
    return ReadRecords(elements);
}

std::optional<SalesforceRecords> SalesforceClient::query(const QString &soql, QString &error)
{
    if (!isLoggedIn()) {
        error = QStringLiteral("not logged in");
        return std::nullopt;
    }
    const std::optional<SOAPElement> response =
        call(m_serverUrl, QStringLiteral("<query xmlns=\"") + PartnerNamespace() + QStringLiteral("\">")
                              + SOAPDocument::Element(QStringLiteral("queryString"), soql) + QStringLiteral("</query>"),
             error);
    if (!response)
        return std::nullopt;
    // Here the records lie directly under the result. An answer without a result counts as an
    // empty list, not as a failure.
    const auto result = SOAPDocument::Child(*response, PartnerNamespace(), QStringLiteral("result"));
    // The first batch only.
    return ReadRecords(result ? SOAPDocument::Children(*result, PartnerNamespace(), QStringLiteral("records"))
                              : QList<SOAPElement>());
}

bool SalesforceClient::queryAsync(const QString &soql, std::function<void(const QString &)> failure,
                                  std::function<void(const SalesforceRecords &)> completion, QObject *context)
{
    // query makes the same check, but on the worker; here the caller learns at once that no
    // handler will run.
    if (!isLoggedIn()) {
        SystemLog::Write(QStringLiteral("Salesforce: a query was submitted without a session"));
        return false;
    }
    QObject *target = context ? context : QCoreApplication::instance();
    if (!target)
        return false;
    // The worker gets its own copy of the session; the client may be gone by then.
    auto worker = std::make_shared<SalesforceClient>(*this);
    // Becomes null when the target object is destroyed, which the worker checks once the query is
    // done.
    QPointer<QObject> guard(target);
    QThreadPool::globalInstance()->start([worker, soql, failure = std::move(failure), completion = std::move(completion),
                                          guard] {
        QString error;
        const std::optional<SalesforceRecords> records = worker->query(soql, error);
        // With the target gone there is no thread to deliver to, so the outcome is dropped and
        // neither handler runs.
        if (!guard)
            return;
        // Queued, so the handler runs from the event loop of the target's thread; records, error
        // and handlers travel as copies.
        QMetaObject::invokeMethod(
            guard.data(),
            [records, error, failure, completion] {
                // query returns nullopt exactly when it failed, so this test picks one handler and
                // never both.
                if (records)
                    completion(*records);
                else
                    failure(error);
            },
            Qt::QueuedConnection);
    });
    return true;
}

// A host outside the Salesforce domain keeps its full name, apart from a trailing "-api".
QString SalesforceClient::InstanceAbbreviation(const QUrl &serverUrl)
{
    QString host = serverUrl.host().toLower();
    const QString domain = QStringLiteral(".salesforce.com");
    if (host.endsWith(domain))
        host.chop(domain.size());
    // Has to follow the removal of the domain, as only then does "-api" stand at the end of the
    // host.
    if (host.endsWith(QLatin1String("-api")))
        host.chop(4);
    return host;
}

} // namespace Qel

/*
 * Plays a SOAP service on top of FakeHttpServer. Each request body is parsed into a Call,
 * recorded, delayed if so configured, and then turned into an XML reply by answer(), which picks
 * login, search or query by the operation name. Setters, recorded calls and answer() share the
 * account, records and call list under one mutex, which is free during the delay. A client has to
 * log in first, because everything else needs the session id that the login reply hands out.
 */
#include "FakeSalesforceServer.h"

#include <QMutexLocker>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <thread>

namespace Qel::Test {

namespace {

// Envelope is left open here; envelope() adds the body and the closing tag. The prefixes sf and
// xsi used by the fragments below are declared only here.
const char *const EnvelopeStart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns=\"urn:partner.soap.sforce.com\" xmlns:sf=\"urn:sobject.partner.soap.sforce.com\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">";

// The ampersand must be replaced first: done last, it would turn the "&lt;" made from "<" into
// "&amp;lt;". Quotes stay as they are, so the result fits element text but not attribute values.
QString xml(QString text)
{
    return text.replace('&', "&amp;").replace('<', "&lt;").replace('>', "&gt;");
}

// Login replies and faults pass false for limitHeader; search and query results keep the header.
QByteArray envelope(const QString &body, bool limitHeader = true)
{
    QString out = QString::fromLatin1(EnvelopeStart);
    if (limitHeader)
        out += "<soapenv:Header><LimitInfoHeader><limitInfo><current>7</current><limit>15000</limit>"
               "<type>API REQUESTS</type></limitInfo></LimitInfoHeader></soapenv:Header>";
    return (out + "<soapenv:Body>" + body + "</soapenv:Body></soapenv:Envelope>").toUtf8();
}

// Builds one record under the given element name, "record" for search and "records" for query.
// Only values and nested names are escaped, so type, id and field names must already be valid in
// XML. Passing all arguments to one arg() call fills the places in a single pass, so a "%1" inside
// a value stays as text.
QString recordXml(const FakeSalesforceServer::Record &record, const char *element)
{
    QString out = QStringLiteral("<%1 xsi:type=\"sf:sObject\"><sf:type>%2</sf:type><sf:Id>%3</sf:Id><sf:Id>%3</sf:Id>")
                      .arg(QLatin1String(element), record.type, record.id);
    for (const auto &field : record.fields) {
        // Nil wins over a nested name, and a nested name over the plain value. The nested test is
        // isNull(), so an empty but non-null nestedName still produces a nested record.
        if (field.nil)
            out += QStringLiteral("<sf:%1 xsi:nil=\"true\"/>").arg(field.name);
        else if (!field.nestedName.isNull())
            out += QStringLiteral("<sf:%1 xsi:type=\"sf:sObject\"><sf:type>%1</sf:type><sf:Id xsi:nil=\"true\"/>"
                                  "<sf:Name>%2</sf:Name></sf:%1>")
                       .arg(field.name, xml(field.nestedName));
        else
            out += QStringLiteral("<sf:%1>%2</sf:%1>").arg(field.name, xml(field.value));
    }
    return out + QStringLiteral("</%1>").arg(QLatin1String(element));
}

// Gives the text that searches compare: the first field of that name counts, a nested record is
// represented by its Name, and a nil or absent field yields a null string.
QString valueOf(const FakeSalesforceServer::Record &record, const QString &name)
{
    for (const auto &field : record.fields)
        if (field.name == name)
            return field.nil ? QString() : (field.nestedName.isNull() ? field.value : field.nestedName);
    return {};
}

// Streams through the request once. The first element inside Body names the operation, while the
// session id is picked up wherever it stands, including the header before Body. Names are compared
// without their prefix. Malformed XML ends the loop, and the call keeps what was read up to there.
FakeSalesforceServer::Call parseCall(const QByteArray &body)
{
    FakeSalesforceServer::Call call;
    QXmlStreamReader reader(body);
    QString current;
    bool inBody = false;
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const QString name = reader.name().toString();
            if (name == QLatin1String("Body"))
                inBody = true;
            else if (inBody && call.operation.isEmpty())
                call.operation = name;
            current = name;
        } else if (token == QXmlStreamReader::Characters) {
            const QString text = reader.text().toString();
            // Text is appended because the reader may deliver one element's content in several
            // pieces.
            if (current == QLatin1String("sessionId"))
                call.sessionId += text;
            else if (current == QLatin1String("username"))
                call.userName += text;
            else if (current == QLatin1String("password"))
                call.password += text;
            else if (current == QLatin1String("searchString") || current == QLatin1String("queryString"))
                call.text += text;
        } else if (token == QXmlStreamReader::EndElement) {
            // Clearing the name keeps whitespace between elements from being added to the value
            // just finished.
            current.clear();
        }
    }
    return call;
}

} // namespace

FakeSalesforceServer::FakeSalesforceServer(std::chrono::milliseconds delay, const QString &certificateFile,
                                           const QString &keyFile)
    : m_http(certificateFile.isEmpty() ? std::make_unique<FakeHttpServer>()
                                       : std::make_unique<FakeHttpServer>(certificateFile, keyFile))
    , m_delay(delay)
{
    // The server is already running at this point and answers 404 until this call. The handler is
    // installed only now, when all members it uses exist, and the destructor resets m_http before
    // they go away.
    m_http->setHandler([this](const httplib::Request &req, httplib::Response &res) {
        Call call = parseCall(QByteArray::fromStdString(req.body));
        call.soapAction = QByteArray::fromStdString(req.get_header_value("SOAPAction"));
        call.contentType = QByteArray::fromStdString(req.get_header_value("Content-Type"));
        call.path = QByteArray::fromStdString(req.path);
        {
            // The call is recorded before the delay, so a test can see a request whose answer is
            // still pending. The lock must end with this block: answer() takes the same
            // non-recursive mutex, and sleeping under it would make parallel requests wait for one
            // another.
            QMutexLocker lock(&m_mutex);
            m_calls.append(call);
        }
        if (m_delay.count() > 0)
            std::this_thread::sleep_for(m_delay);
        int status = 200;
        const QByteArray body = answer(call, status);
        res.status = status;
        res.set_content(body.toStdString(), "text/xml; charset=utf-8");
    });
}

void FakeSalesforceServer::setAccount(const QString &userName, const QString &passwordAndToken)
{
    QMutexLocker lock(&m_mutex);
    m_user = userName;
    m_password = passwordAndToken;
}

void FakeSalesforceServer::setServerUrl(const QUrl &url)
{
    QMutexLocker lock(&m_mutex);
    m_serverUrl = url;
}

void FakeSalesforceServer::addRecord(const Record &record)
{
    QMutexLocker lock(&m_mutex);
    m_records.append(record);
}

void FakeSalesforceServer::unprefixedFaults()
{
    QMutexLocker lock(&m_mutex);
    m_unprefixed = true;
}

QList<FakeSalesforceServer::Call> FakeSalesforceServer::calls() const
{
    QMutexLocker lock(&m_mutex);
    return m_calls;
}

QStringList FakeSalesforceServer::operations() const
{
    QStringList names;
    // calls() does the locking and returns a copy; holding m_mutex here as well would deadlock.
    for (const Call &call : calls())
        names.append(call.operation);
    return names;
}

// Chooses the reply from the call and the configured state, holding the lock throughout. The
// caller sets status to 200 beforehand, and only the fault path changes it.
QByteArray FakeSalesforceServer::answer(const Call &call, int &status) const
{
    QMutexLocker lock(&m_mutex);
    // The code appears twice: faultcode carries the "sf:" prefix unless unprefixedFaults() was
    // called, exceptionCode is always bare.
    const auto fault = [&](const QString &code, const QString &text) {
        status = 500;
        const QString shown = m_unprefixed ? code : QStringLiteral("sf:") + code;
        return envelope(QStringLiteral("<soapenv:Fault><faultcode>%1</faultcode><faultstring>%2</faultstring>"
                                       "<detail><sf:fault xsi:type=\"sf:LoginFault\"><sf:exceptionCode>%3</sf:exceptionCode>"
                                       "</sf:fault></detail></soapenv:Fault>")
                            .arg(shown, xml(text), code),
                        false);
    };
    // Login comes before the session check because the client has no session id yet.
    if (call.operation == QLatin1String("login")) {
        if (call.userName != m_user || call.password != m_password)
            return fault("INVALID_LOGIN", "INVALID_LOGIN: Invalid username, password, security token; or user locked out.");
        // Without setServerUrl() the client is sent back to this same server, on a longer path
        // than loginUrl() gives.
        const QString server = m_serverUrl.isEmpty()
            ? m_http->url(QStringLiteral("/services/Soap/u/30.0/00Dx0000000ORG")).toString()
            : m_serverUrl.toString();
        return envelope(QStringLiteral("<loginResponse><result><metadataServerUrl>%1</metadataServerUrl>"
                                       "<passwordExpired>false</passwordExpired><sandbox>false</sandbox>"
                                       "<serverUrl>%1</serverUrl><sessionId>%2</sessionId><userId>005x0000001</userId>"
                                       "</result></loginResponse>")
                            .arg(server, QLatin1String(SessionId)),
                        false);
    }
    // This covers unknown operations too: without the right session they get INVALID_SESSION_ID,
    // not UNKNOWN_OPERATION.
    if (call.sessionId != QLatin1String(SessionId))
        return fault("INVALID_SESSION_ID", "INVALID_SESSION_ID: Invalid Session ID found in SessionHeader");
    if (call.operation == QLatin1String("search")) {
        // "FIND {555*} IN PHONE FIELDS RETURNING ..." captures "555" and "PHONE". The text must
        // start with FIND and have a space after FIELDS, otherwise the answer is a
        // MALFORMED_SEARCH fault.
        static const QRegularExpression find(QStringLiteral("^FIND \\{(.*)\\*\\} IN (PHONE|ALL) FIELDS "));
        const auto m = find.match(call.text);
        if (!m.hasMatch())
            return fault("MALFORMED_SEARCH", "MALFORMED_SEARCH: unknown search " + call.text);
        QString term = m.captured(1);
        // For example "555\-01" becomes "555-01", the form in which the records hold it.
        term.remove(QRegularExpression(QStringLiteral("\\\\(?=.)"))); // SOSL escapes
        const bool phones = m.captured(2) == QLatin1String("PHONE");
        QString found;
        for (const Record &record : m_records) {
            const QStringList fields = phones ? QStringList{"Phone", "MobilePhone"}
                                              : QStringList{"Name", "Phone", "MobilePhone", "MailingCity", "Email"};
            bool hit = false;
            // The term may stand anywhere in the field, in upper or lower case, so "555" also
            // finds "+1 555 01".
            for (const QString &field : fields)
                hit = hit || valueOf(record, field).contains(term, Qt::CaseInsensitive);
            if (hit)
                found += "<searchRecords>" + recordXml(record, "record") + "</searchRecords>";
        }
        return envelope(found.isEmpty() ? QStringLiteral("<searchResponse><result/></searchResponse>")
                                        : "<searchResponse><result>" + found + "</result></searchResponse>");
    }
    if (call.operation == QLatin1String("query")) {
        // Every "<field> LIKE '<pattern>'" of the WHERE; any one matching selects.
        static const QRegularExpression like(QStringLiteral("(\\w+(?:\\.\\w+)?) LIKE '((?:[^'\\\\]|\\\\.)*)'"));
        QString found;
        int size = 0;
        for (const Record &record : m_records) {
            // The FROM clause is not read; a query only ever looks at records of type Contact.
            if (record.type != QLatin1String("Contact"))
                continue;
            bool hit = false;
            for (auto it = like.globalMatch(call.text); it.hasNext();) {
                const auto m = it.next();
                QString pattern;
                const QString raw = m.captured(2);
                // Translates the LIKE pattern into a regular expression, one character at a time:
                // "%a%b_" becomes ".*a.*b.", and "50\%%" becomes "50\%.*", a literal percent sign
                // followed by anything.
                for (qsizetype i = 0; i < raw.size(); ++i) {
                    // The backslash case must come first and consume two characters, or an escaped
                    // "%" or "_" would act as a wildcard.
                    if (raw[i] == '\\' && i + 1 < raw.size())
                        pattern += QRegularExpression::escape(QString(raw[++i]));
                    else if (raw[i] == '%')
                        pattern += ".*";
                    else if (raw[i] == '_')
                        pattern += '.';
                    else
                        pattern += QRegularExpression::escape(QString(raw[i]));
                }
                // Records keep the related account as a nested field called Account, whose Name is
                // what valueOf() returns.
                const QString field = m.captured(1) == QLatin1String("Account.Name") ? QStringLiteral("Account") : m.captured(1);
                // The anchors make the pattern cover the whole value, so "ann" without "%" does
                // not match "Joanne". Dots also match line breaks, as in a multi-line value.
                const QRegularExpression matcher("^" + pattern + "$", QRegularExpression::CaseInsensitiveOption
                                                                          | QRegularExpression::DotMatchesEverythingOption);
                hit = hit || matcher.match(valueOf(record, field)).hasMatch();
            }
            if (hit) {
                found += recordXml(record, "records");
                ++size;
            }
        }
        return envelope(QStringLiteral("<queryResponse><result xsi:type=\"QueryResult\"><done>true</done>"
                                       "<queryLocator xsi:nil=\"true\"/>%1<size>%2</size></result></queryResponse>")
                            .arg(found)
                            .arg(size));
    }
    // Reached only with a valid session and an operation other than those above.
    return fault("UNKNOWN_OPERATION", "UNKNOWN_OPERATION: " + call.operation);
}

} // namespace Qel::Test

/*
 * Plays a SugarCRM SOAP service on top of FakeHttpServer. Each request is parsed into a Call,
 * recorded, held back by the general delay plus one for its method, and answered from stored
 * records or from fixture files. Login compares the password's MD5 digest; the other methods need
 * the session id and then look records up by module. One mutex guards the settings, records and
 * calls, and it is released while a request sleeps.
 */
#include "FakeSugarServer.h"

#include <limits>

#include <QCryptographicHash>
#include <QFile>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <thread>

namespace Qel::Test {

namespace {

// Head leaves Envelope and Body open and Tail closes them, so response() must use both around its
// content.
const char *const Head =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<SOAP-ENV:Envelope SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
    "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" xmlns:tns=\"http://www.sugarcrm.com/sugarcrm\">"
    "<SOAP-ENV:Body>";
const char *const Tail = "</SOAP-ENV:Body></SOAP-ENV:Envelope>\n";

// Successful replies carry this element too, with number 0; a client therefore has to look at the
// number, not at whether the element is there.
QString error(const char *number, const char *name, const char *description)
{
    return QStringLiteral("<error xsi:type=\"tns:error_value\"><number xsi:type=\"xsd:string\">%1</number>"
                          "<name xsi:type=\"xsd:string\">%2</name><description xsi:type=\"xsd:string\">%3</description>"
                          "</error>")
        .arg(QLatin1String(number), QLatin1String(name), QLatin1String(description));
}

QString text(const char *element, const QString &value)
{
    return QStringLiteral("<%1 xsi:type=\"xsd:string\">%2</%1>").arg(QLatin1String(element), value.toHtmlEscaped());
}

// Builds one entry of a result list. Without fields the name_value_list is still written, but
// empty and with the array size 0.
QString entry(const QString &module, const FakeSugarServer::Record &record, bool withFields)
{
    QString pairs;
    int count = 0;
    if (withFields) {
        for (const auto &[name, value] : record.fields) {
            pairs += QStringLiteral("<item xsi:type=\"tns:name_value\">") + text("name", name) + text("value", value)
                + QStringLiteral("</item>");
            ++count;
        }
    }
    // The size comes from the same loop as the items, so the two agree. The pairs are appended
    // after arg() has run, which keeps a "%1" inside a field value untouched.
    return QStringLiteral("<item xsi:type=\"tns:entry_value\">") + text("id", record.id) + text("module_name", module)
        + QStringLiteral("<name_value_list xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"tns:name_value[%1]\">")
              .arg(count)
        + pairs + QStringLiteral("</name_value_list></item>");
}

// Wraps the content in the method's response element. Content is joined on rather than passed
// through arg(), so percent signs in it survive.
QByteArray response(const char *element, const char *type, const QString &content)
{
    return (QLatin1String(Head)
            + QStringLiteral("<ns1:%1 xmlns:ns1=\"http://www.sugarcrm.com/sugarcrm\"><return xsi:type=\"tns:%2\">")
                  .arg(QLatin1String(element), QLatin1String(type))
            + content + QStringLiteral("</return></ns1:%1>").arg(QLatin1String(element)) + QLatin1String(Tail))
        .toUtf8();
}

QByteArray fixture(const char *name)
{
    // A fixture that cannot be opened gives an empty body, which the client sees as an empty
    // reply, not as a failed test setup.
    QFile file(QStringLiteral(QEL_TEST_FIXTURES_DIR "/sugarcrm/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The method element's name and the texts of every leaf below it.
FakeSugarServer::Call parseCall(const QByteArray &path, const QByteArray &body)
{
    FakeSugarServer::Call call{path, {}, {}, {}, body};
    QXmlStreamReader xml(body);
    int depth = 0;
    QString leaf;
    QString parent;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            // Envelope is depth 1, Body 2 and the method element 3, so parameters start at depth
            // 4.
            if (depth == 3)
                call.method = xml.name().toString();
            // Only two names are remembered, which is enough to tell an item of select_fields from
            // other elements. For "<select_fields><item>id</item>" parent is "select_fields" and
            // leaf "item" when "id" arrives; the end tag sets leaf back to "select_fields", ready
            // for the next item.
            parent = leaf;
            leaf = xml.name().toString();
        } else if (token == QXmlStreamReader::Characters && depth >= 4) {
            // Field names go to a list of their own since they all share the element name "item".
            // Of other repeated names the first text is kept, except for query, whose further
            // pieces are appended.
            if (parent == QLatin1String("select_fields") && leaf == QLatin1String("item"))
                call.selectFields.append(xml.text().toString());
            else if (!call.params.contains(leaf))
                call.params.insert(leaf, xml.text().toString());
            else if (leaf == QLatin1String("query"))
                call.params[leaf] += xml.text().toString(); // text may come in pieces
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
            // An element without text never reaches the branch above, so it is entered here with
            // an empty, non-null value. That lets a test tell "<query/>" from a query that was not
            // sent. Depth is already lowered, so 3 means the element was a parameter.
            if (depth >= 3 && !call.params.contains(leaf) && leaf != QLatin1String("select_fields"))
                call.params.insert(leaf, QLatin1String(""));
            leaf = parent;
        }
    }
    return call;
}

// ( table.field LIKE '%value%' OR ... ): the field names and the one value.
bool matches(const QString &query, const FakeSugarServer::Record &record)
{
    // Each condition needs a space on both sides and lower-case names: " contacts.last_name LIKE
    // '%O''Brien%' " captures "last_name" and "O''Brien". The doubled quote is taken as a pair, so
    // it does not end the value.
    static const QRegularExpression condition(QStringLiteral(" [a-z_]+\\.([a-z_]+) LIKE '%((?:[^']|'')*)%' "));
    auto it = condition.globalMatch(query);
    while (it.hasNext()) {
        const auto match = it.next();
        QString value = match.captured(2);
        // Undoes the query's escaping before comparing with the stored text: "O''Brien" becomes
        // "O'Brien", and a doubled backslash becomes one.
        value.replace(QStringLiteral("''"), QStringLiteral("'")).replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
        // One matching condition is enough, whatever word joins them. A query with no recognisable
        // condition selects nothing, while an empty value as in '%%' selects each record that has
        // the field.
        for (const auto &[name, fieldValue] : record.fields)
            if (name == match.captured(1) && fieldValue.contains(value, Qt::CaseInsensitive))
                return true;
    }
    return false;
}

} // namespace

FakeSugarServer::FakeSugarServer(std::chrono::milliseconds delay, const QString &certificateFile,
                                 const QString &keyFile)
    : m_http(certificateFile.isEmpty() ? std::make_unique<FakeHttpServer>()
                                       : std::make_unique<FakeHttpServer>(certificateFile, keyFile))
    , m_delay(delay)
{
    // The default account goes through setAccount() so that it is stored as a digest like any
    // other.
    setAccount(QStringLiteral("admin"), QStringLiteral("s3cret"));
    m_http->setHandler([this](const httplib::Request &req, httplib::Response &res) {
        const Call call = parseCall(QByteArray::fromStdString(req.path), QByteArray::fromStdString(req.body));
        {
            QMutexLocker lock(&m_mutex);
            // Recorded before the delay, so calls() already shows requests that are still waiting
            // for their answer.
            m_calls.append(call);
        }
        std::chrono::milliseconds delay = m_delay;
        {
            QMutexLocker lock(&m_mutex);
            // The delays add up: 100 ms in general and 400 ms for the method make 500 ms. A method
            // without an entry adds nothing. The sleep follows after the lock is gone, so slow
            // calls can overlap.
            delay += m_methodDelays.value(call.method, std::chrono::milliseconds(0));
        }
        if (delay.count() > 0)
            std::this_thread::sleep_for(delay);
        int status = 200;
        const QByteArray body = answer(call, status);
        res.status = status;
        res.set_content(body.toStdString(), "text/xml; charset=UTF-8");
    });
}

void FakeSugarServer::setAccount(const QString &userName, const QString &password)
{
    QMutexLocker lock(&m_mutex);
    m_user = userName;
    // Login requests are expected to carry the lower-case hex MD5 digest, and answer() compares
    // the strings directly, so the plain password would be rejected.
    m_passwordDigest = QString::fromLatin1(QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Md5).toHex());
}

void FakeSugarServer::addRecord(const QString &module, const Record &record)
{
    QMutexLocker lock(&m_mutex);
    m_records[module].append(record);
}

void FakeSugarServer::delayMethod(const QString &method, std::chrono::milliseconds delay)
{
    QMutexLocker lock(&m_mutex);
    // A second call for the same method replaces its delay; requests already sleeping keep the old
    // one.
    m_methodDelays.insert(method, delay);
}

void FakeSugarServer::ignoreMaxResults()
{
    QMutexLocker lock(&m_mutex);
    m_ignoreMaxResults = true;
}

void FakeSugarServer::failModule(const QString &module)
{
    QMutexLocker lock(&m_mutex);
    // Only get_entry_list looks at this set, so get_entry still answers for a failing module.
    m_failing.insert(module);
}

QList<FakeSugarServer::Call> FakeSugarServer::calls() const
{
    QMutexLocker lock(&m_mutex);
    return m_calls;
}

QStringList FakeSugarServer::methods() const
{
    QStringList names;
    // calls() takes the lock itself, and the mutex is not recursive, so it must not be held here.
    for (const Call &call : calls())
        names.append(call.method);
    return names;
}

// Login is tried first, as it is the only call without a session; the session check then precedes
// everything else. Status stays at the caller's 200 unless a SOAP fault is sent.
QByteArray FakeSugarServer::answer(const Call &call, int &status) const
{
    QMutexLocker lock(&m_mutex);
    if (call.method == QLatin1String("login")) {
        const bool accepted = call.params.value(QStringLiteral("user_name")) == m_user
            && call.params.value(QStringLiteral("password")) == m_passwordDigest;
        return fixture(accepted ? "login-accepted.xml" : "login-rejected.xml");
    }
    const QString module = call.params.value(QStringLiteral("module_name"));
    // A wrong session is reported inside an ordinary reply with status 200, not as a fault.
    // Methods other than get_entry get the list response's element name here.
    if (call.params.value(QStringLiteral("session")) != QLatin1String(SessionId))
        return response(call.method == QLatin1String("get_entry") ? "get_entryResponse" : "get_entry_listResponse",
                        "get_entry_list_result", error("11", "Invalid Session ID", "The session ID is invalid"));
    if (call.method == QLatin1String("get_entry_list")) {
        if (m_failing.contains(module)) {
            status = 500;
            return fixture("soap-fault.xml");
        }
        // A missing or non-numeric max_results converts to 0 and yields no entries. With 2 and
        // three matching records, the first two added are returned and result_count is 2.
        const qsizetype max = m_ignoreMaxResults ? std::numeric_limits<qsizetype>::max()
                                                 : call.params.value(QStringLiteral("max_results")).toLongLong();
        QString entries;
        int count = 0;
        // An unknown module gives an empty list here, and so a valid reply with no entries.
        for (const Record &record : m_records.value(module)) {
            if (count < max && matches(call.params.value(QStringLiteral("query")), record)) {
                entries += entry(module, record, true);
                ++count;
            }
        }
        // The count fills result_count, next_offset and the array size alike. No offset is read
        // from the request, so each call starts again at the first record.
        return response("get_entry_listResponse", "get_entry_list_result",
                        QStringLiteral("<result_count xsi:type=\"xsd:int\">%1</result_count>"
                                       "<next_offset xsi:type=\"xsd:int\">%1</next_offset>"
                                       "<field_list xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"tns:field[0]\">"
                                       "</field_list>"
                                       "<entry_list xsi:type=\"SOAP-ENC:Array\" "
                                       "SOAP-ENC:arrayType=\"tns:entry_value[%1]\">")
                                .arg(count)
                            + entries + QStringLiteral("</entry_list>") + error("0", "No Error", "No Error"));
    }
    if (call.method == QLatin1String("get_entry")) {
        // SugarCRM answers an unknown id with one entry whose name_value_list is empty.
        Record found{call.params.value(QStringLiteral("id")), {}};
        bool known = false;
        for (const Record &record : m_records.value(module)) {
            if (record.id == found.id) {
                // A known id is answered with the id field alone; the stored fields and the
                // requested select_fields play no part.
                found.fields = {{QStringLiteral("id"), record.id}};
                known = true;
            }
        }
        // There is one entry whether the id is known or not, hence the fixed array size; only the
        // known flag decides if its field list is filled.
        return response("get_entryResponse", "get_entry_result",
                        QStringLiteral("<field_list xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"tns:field[0]\">"
                                       "</field_list><entry_list xsi:type=\"SOAP-ENC:Array\" "
                                       "SOAP-ENC:arrayType=\"tns:entry_value[1]\">")
                            + entry(module, found, known) + QStringLiteral("</entry_list>")
                            + error("0", "No Error", "No Error"));
    }
    // Any other method sent with a valid session ends in a SOAP fault.
    status = 500;
    return fixture("soap-fault.xml");
}

} // namespace Qel::Test

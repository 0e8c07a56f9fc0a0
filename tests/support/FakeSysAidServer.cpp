/*
 * Answers SOAP calls over local HTTP from canned fixture files. The handler set in the constructor
 * parses a request into a Call, appends it to m_calls, then lets answer() pick the fixture and the
 * status. The setters, calls() and answer() share their state under m_mutex, while operations()
 * and conditions() lock only through calls(), because the mutex is not recursive.
 */
#include "FakeSysAidServer.h"

#include <QFile>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QXmlStreamReader>

namespace Qel::Test {

namespace {

QByteArray fixture(const char *name)
{
    QFile file(QStringLiteral(QEL_TEST_FIXTURES_DIR "/sysaid/") + QLatin1String(name));
    // qFatal ends the process, so a missing fixture stops the test run instead of passing for an
    // empty answer.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture sysaid/%s", name);
    return file.readAll();
}

QString escaped(QString text)
{
    // The ampersand has to go first: replaced last, it would turn the "&lt;" just written into
    // "&amp;lt;".
    return text.replace('&', "&amp;").replace('<', "&lt;").replace('>', "&gt;");
}

// The operation element (the first element in the Body) and its children's texts;
// false when the body is not well-formed XML.
bool parseCall(const QByteArray &body, QString &operation, QMap<QString, QString> &children)
{
    QXmlStreamReader xml(body);
    int depth = 0;
    // Depth counts open elements: Envelope is 1, Body 2, the operation 3 and its children 4. This
    // relies on no Header entry standing before the Body. -1 means no operation has been found
    // yet.
    int operationDepth = -1;
    QString current;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            if (operationDepth < 0 && depth == 3) {
                operation = xml.name().toString();
                operationDepth = depth;
            } else if (depth == operationDepth + 1) {
                current = xml.name().toString();
                // Stored empty at once, so a child without text is still in the map. A repeated
                // name starts over, and its last text stays.
                children.insert(current, QString());
            }
        } else if (token == QXmlStreamReader::EndElement) {
            // Tested before the decrement, while depth is still that of the closing element.
            // Clearing current keeps the whitespace between children out of their texts.
            if (depth == operationDepth + 1)
                current.clear();
            --depth;
        } else if (token == QXmlStreamReader::Characters && !current.isEmpty()) {
            // Appended, since the reader may deliver one text in several pieces.
            children[current] += xml.text().toString();
        }
    }
    return !xml.hasError();
}

} // namespace

FakeSysAidServer::FakeSysAidServer()
    : m_http(std::make_unique<FakeHttpServer>())
{
    m_http->setHandler([this](const httplib::Request &req, httplib::Response &res) {
        Call call;
        call.path = QByteArray::fromStdString(req.path);
        call.body = QByteArray::fromStdString(req.body);
        call.contentType = QByteArray::fromStdString(req.get_header_value("Content-Type"));
        call.wellFormed = parseCall(call.body, call.operation, call.children);
        {
            // The lock ends with this block because answer() takes the same mutex. Recording comes
            // first, so refused and malformed calls are listed too.
            QMutexLocker lock(&m_mutex);
            m_calls.append(call);
        }
        int status = 200;
        const QByteArray body = answer(call, status);
        res.status = status;
        res.set_content(body.toStdString(), "text/xml;charset=utf-8");
    });
}

void FakeSysAidServer::setAccount(const QString &accountId, const QString &userName, const QString &password)
{
    QMutexLocker lock(&m_mutex);
    m_accountId = accountId;
    m_userName = userName;
    m_password = password;
}

void FakeSysAidServer::addUser(const User &user)
{
    QMutexLocker lock(&m_mutex);
    m_users.append(user);
}

void FakeSysAidServer::answerLoginWithoutReturn()
{
    QMutexLocker lock(&m_mutex);
    m_loginWithoutReturn = true;
}

QList<FakeSysAidServer::Call> FakeSysAidServer::calls() const
{
    QMutexLocker lock(&m_mutex);
    return m_calls;
}

QStringList FakeSysAidServer::operations() const
{
    QStringList names;
    for (const Call &call : calls())
        names.append(call.operation);
    return names;
}

QStringList FakeSysAidServer::conditions() const
{
    QStringList all;
    for (const Call &call : calls())
        if (call.operation == QLatin1String("executeSelectQuery"))
            all.append(call.children.value("condition"));
    return all;
}

QByteArray FakeSysAidServer::answer(const Call &call, int &status) const
{
    QMutexLocker lock(&m_mutex);
    // A malformed body may have left only half its children, so it is refused before the operation
    // is looked at.
    if (!call.wellFormed) {
        status = 500;
        return fixture("login-refused.xml");
    }
    if (call.operation == QLatin1String("login")) {
        // Comes before the account check, so even wrong credentials get this answer, with status
        // 200.
        if (m_loginWithoutReturn)
            return fixture("login-without-return.xml");
        if (call.children.value("accountId") != m_accountId || call.children.value("userName") != m_userName
            || call.children.value("password") != m_password) {
            status = 500;
            return fixture("login-refused.xml");
        }
        return fixture("login-accepted.xml");
    }
    // Login is handled above because it has no session yet. From here on, a call must carry
    // SessionId, even one with an unknown operation.
    if (call.children.value("sessionId") != QLatin1String(SessionId)) {
        status = 500;
        return fixture("login-refused.xml");
    }
    if (call.operation == QLatin1String("executeSelectQuery")) {
        // "<column> LIKE '%term%'" with '' and \\ as SQL writes them.
        static const QRegularExpression condition(QStringLiteral("^(.+) LIKE '%(.*)%'$"));
        // "phone LIKE '%555%'" gives the column "phone" and the term "555". A condition of another
        // form leaves returns empty and still answers 200.
        const QRegularExpressionMatch m = condition.match(call.children.value("condition"));
        QByteArray returns;
        if (m.hasMatch()) {
            QString term = m.captured(2);
            // Undoes the SQL quoting: "O''Brien" is searched for as "O'Brien".
            term.replace("''", "'").replace("\\\\", "\\");
            const QString column = m.captured(1);
            for (const User &user : m_users) {
                QMap<QString, QString> fields;
                for (const auto &[name, value] : user.fields)
                    fields.insert(name, value);
                // An unknown column yields an empty value, and so finds nobody.
                const QString value = column == QLatin1String("concat(first_name, ' ', last_name)")
                    ? fields.value("firstName") + ' ' + fields.value("lastName")
                    : column == QLatin1String("phone") ? fields.value("phone")
                    : column == QLatin1String("cellphone") ? fields.value("cellphone") : QString();
                // An empty term is contained in any text, so "%%" finds each user whose value is
                // not empty.
                if (!value.isEmpty() && value.contains(term, Qt::CaseInsensitive))
                    returns += "<return>" + escaped(user.id).toUtf8() + "</return>";
            }
        }
        return fixture("executeSelectQuery-answer.xml").replace("{{RETURNS}}", returns);
    }
    if (call.operation == QLatin1String("loadByStringId")) {
        for (const User &user : m_users) {
            // With duplicate ids, the user added first is the one sent.
            if (user.id != call.children.value("id"))
                continue;
            QByteArray fields;
            for (const auto &[name, value] : user.fields) {
                // A prefixed user's "phone" goes out as "ns1:phone", in the opening and the
                // closing tag alike.
                const QByteArray tag = (user.prefixed ? "ns1:" : "") + name.toUtf8();
                fields += "<" + tag + ">" + escaped(value).toUtf8() + "</" + tag + ">";
            }
            return fixture("loadByStringId-answer.xml").replace("{{FIELDS}}", fields);
        }
        status = 500;
        return fixture("login-refused.xml");
    }
    status = 500;
    return fixture("login-refused.xml");
}

} // namespace Qel::Test

#include "integrations/xing/XingIntegration.h"

#include "core/IntegrationSettings.h"
#include "core/PhoneNumbers.h"
#include "core/SettingsKeys.h"
#include "core/StringHelpers.h"
#include "core/TextFolding.h"
#include "integrations/xing/Xing.h"
#include "integrations/xing/XingAppKey.h"
#include "platform/FailureReport.h"
#include "platform/Services.h"
#include "platform/SystemLog.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QScopeGuard>
#include <QSet>

#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <QUrl>

namespace Qel {

const IntegrationTypeRecord &XingIntegration::Record()
{
    // The tokens are written by linking, not typed into a field.
    static const IntegrationTypeRecord record{
        .name = QStringLiteral("Xing"),
        .version = QStringLiteral("2.5.0.0"),
        .beta = false,
        .multipleInstances = true,
        .addressBook = true,
        .network = true,
        .isAddressBook = QStringLiteral("NO"),
        .image = QStringLiteral("xing.png"),
        .layout = QStringLiteral("XingView"),
        .settings = {SettingKey::Secret(Keys::QelIntegrationToken), SettingKey::Secret(Keys::QelIntegrationSecret)},
    };
    return record;
}

namespace {

bool IsNotNull(const QJsonValue &value)
{
    return !value.isUndefined() && !value.isNull();
}

// The value under `path` ("a/b/c"), when every step is a present, non-null dictionary;
// undefined otherwise.
QJsonValue valueAt(const QJsonObject &entry, std::initializer_list<const char *> path)
{
    QJsonValue current = entry;
    for (const char *step : path) {
        if (!current.isObject())
            return QJsonValue(QJsonValue::Undefined);
        const QJsonValue next = current.toObject().value(QLatin1String(step));
        if (!IsNotNull(next))
            return QJsonValue(QJsonValue::Undefined);
        current = next;
    }
    return current;
}

// A value's text as the dictionaries of old gave it: a text unchanged, a number in
// decimal, true as "true".
QString textOf(const QJsonValue &value)
{
    return value.isString() ? value.toString() : value.toVariant().toString();
}

// A leaf's text: a text unchanged, a number in decimal, true as 1, false as 0.
QString leafText(const QJsonValue &json)
{
    if (json.isString())
        return json.toString();
    const QVariant value = json.toVariant();
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    // A whole number in plain decimal, however large: never "1e+20", and no cast to
    // a 64-bit integer that the number might not fit.
    if (value.typeId() == QMetaType::Double) {
        const double d = value.toDouble();
        if (std::isfinite(d) && std::floor(d) == d)
            return QString::number(d, 'f', 0);
    }
    return value.toString();
}

} // namespace

const QStringList &XingIntegration::XingFields()
{
    static const QStringList fields{"id", "active_email", "permalink", "business_address", "private_address",
                                    "display_name", "first_name", "last_name",
                                    "professional_experience.primary_company.name", "web_profiles.homepage"};
    return fields;
}

std::unique_ptr<Xing> XingIntegration::LoginWithUUID(const QString &uuid) const
{
    const IntegrationSettings::Reading settings = InstanceSettings(uuid);
    if (!settings || !settings->contains(Keys::QelIntegrationToken) || !settings->contains(Keys::QelIntegrationSecret)) {
        // Tokens merely absent: the instance was never linked.
        if (settings && settings.storeUnreachable)
            IntegrationSettings::NoteMissing(settings, {Keys::QelIntegrationToken, Keys::QelIntegrationSecret});
        else if (settings)
            FailureReport::Note(QStringLiteral("not linked to a XING account (qel link %1)").arg(uuid));
        return nullptr;
    }
    if (!XingAppKey::Configured()) {
        FailureReport::Note(QStringLiteral("no XING application key is configured ([xing] consumerKey and consumerSecret)"));
        return nullptr;
    }
    if (!Xing::ApiBaseUsable())
        return nullptr;
    auto xing = std::make_unique<Xing>(XingAppKey::appKey(), XingAppKey::appSecret());
    xing->accessToken = settings->value(Keys::QelIntegrationToken).toString();
    xing->accessTokenSecret = settings->value(Keys::QelIntegrationSecret).toString();
    // One look-up, search or pop as a whole: the download is a page per request, as
    // many as the server's total asks for.
    const InstallationConfig &config = Services::current()->config;
    xing->setDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(config.httpOperationTimeoutSeconds));
    // However many contacts the server claims, one download is bounded in bytes too.
    xing->setOperationByteLimit(config.httpMaxOperationBytes);
    return xing;
}

std::optional<QList<QJsonArray>> XingIntegration::GetAllContactsIn(Xing &xing, const QStringList &fields,
                                                                   const std::function<void(const QJsonArray &)> &arrived)
{
    const auto first = xing.contacts(100, 0, QString(), fields);
    if (!first)
        return std::nullopt;
    const QJsonObject contacts = first->value(QLatin1String("contacts")).toObject();
    const qint64 total = contacts.value(QLatin1String("total")).toVariant().toLongLong();
    // The most contacts one download collects, however many the server claims.
    const qint64 maxContacts = Services::current()->config.Positive(QStringLiteral("xing"), QStringLiteral("maxContacts"), 10000);
    // The pages as they came: nothing of an entry is copied, and what the download did
    // not ask for is never read (AskedKeysOf).
    QList<QJsonArray> pages{contacts.value(QLatin1String("users")).toArray()};
    qint64 users = pages.first().size();
    // A page as far as the download keeps it: none past maxContacts.
    const auto hand = [&](const QJsonArray &page, qint64 before) {
        if (!arrived)
            return;
        QJsonArray kept = page;
        while (before + kept.size() > maxContacts && !kept.isEmpty())
            kept.removeLast();
        if (!kept.isEmpty())
            arrived(kept);
    };
    hand(pages.first(), 0);
    while (users < total && users < maxContacts) {
        const auto page = xing.contacts(100, quint64(users), QString(), fields);
        if (!page) {
            if (!xing.operationLimitReached())
                return std::nullopt;
            SystemLog::Write(QStringLiteral("Xing: the contact download stopped at %@ contacts, the answers having "
                                            "reached [http] maxOperationBytes"),
                             {QString::number(users)});
            FailureReport::Note(QStringLiteral("the contact download stopped at [http] maxOperationBytes"));
            return pages;
        }
        const QJsonArray more = page->value(QLatin1String("contacts")).toObject().value(QLatin1String("users")).toArray();
        if (more.isEmpty())
            break;
        pages.append(more);
        hand(more, users);
        users += more.size();
    }
    if (users >= maxContacts && (total > maxContacts || users > maxContacts)) {
        for (; users > maxContacts; --users) {
            pages.last().removeLast();
            if (pages.last().isEmpty())
                pages.removeLast();
        }
        SystemLog::Write(QStringLiteral("Xing: the contact download stopped at [xing] maxContacts (%@ contacts)"),
                         {QString::number(maxContacts)});
        FailureReport::Note(QStringLiteral("the contact download stopped at [xing] maxContacts (%1)").arg(maxContacts));
    }
    return pages;
}

QStringList XingIntegration::AskedKeysOf(const QStringList &fields)
{
    QStringList keys;
    for (const QString &field : fields) {
        const QString key = field.section(QLatin1Char('.'), 0, 0);
        if (!keys.contains(key))
            keys.append(key);
    }
    return keys;
}

namespace {

// ObjectContainsTerm with the term folded once for the whole search.
bool containsFolded(const QJsonValue &object, const FoldedTerm &term)
{
    if (!IsNotNull(object))
        return false; // a null has no text
    if (object.isObject()) {
        const QJsonObject map = object.toObject();
        for (auto it = map.begin(); it != map.end(); ++it)
            if (containsFolded(it.value(), term))
                return true;
        return false;
    }
    if (object.isArray()) {
        for (const QJsonValue &element : object.toArray())
            if (containsFolded(element, term))
                return true;
        return false;
    }
    // Any text of the entry may be a name.
    return term.FoundIn(leafText(object), true);
}

// Whether a field the download asked for (by its top-level key) holds the term.
bool askedFieldsContain(const QJsonObject &entry, const QStringList &asked, const FoldedTerm &term)
{
    for (const QString &key : asked) {
        const auto field = entry.constFind(key);
        if (field != entry.constEnd() && containsFolded(field.value(), term))
            return true;
    }
    return false;
}

} // namespace

bool XingIntegration::ObjectContainsTerm(const QVariant &object, const QString &term)
{
    // Folded as the address book folds: MÜLLER finds Müller, muller too, weiss Weiß,
    // soren Søren, obrien O'Brien.
    return containsFolded(QJsonValue::fromVariant(object), FoldedTerm(term));
}

QString XingIntegration::OnlyDigitsFrom(const QString &text)
{
    QString digits;
    for (const QChar c : text)
        if (c >= u'0' && c <= u'9')
            digits += c;
    return digits;
}

XingIntegration::PhoneTerm::PhoneTerm(const QString &number)
    : text(number)
    , region(PhoneNumbers::Region())
    , key(PhoneNumbers::KeyOf(number, region))
{
}

bool XingIntegration::ContactMatchesPhone(const QJsonObject &entry, const PhoneTerm &term)
{
    // XING's "49|40|1234567" reads as +49-40-1234567 for the rule that one number may
    // be written in several ways.
    for (const char *address : {"business_address", "private_address"}) {
        for (const char *field : {"fax", "phone", "mobile_phone"}) {
            const QJsonValue value = valueAt(entry, {address, field});
            if (value.isUndefined())
                continue;
            const QString written = textOf(value);
            if (OnlyDigitsFrom(written).contains(term.text))
                return true;
            if (term.key && PhoneNumbers::KeyOf(PhoneFormat(written), term.region) == term.key)
                return true;
        }
    }
    return false;
}

QString XingIntegration::PhoneFormat(const QString &number)
{
    QString formatted = number;
    formatted.replace(QLatin1Char('|'), QLatin1Char('-'));
    formatted.replace(QLatin1String("--"), QLatin1String("-"));
    if (formatted.isEmpty() || formatted.startsWith(QLatin1Char('+')) || formatted.startsWith(QLatin1Char('0')))
        return formatted;
    return QLatin1Char('+') + formatted;
}

void XingIntegration::XingEntryToContact(const QJsonObject &entry, Contact &contact) const
{
    const auto text = [&](std::initializer_list<const char *> path) { return valueAt(entry, path); };
    if (const QJsonValue v = text({"business_address", "phone"}); !v.isUndefined())
        contact.setTelephoneNumberOne(PhoneFormat(textOf(v)));
    if (const QJsonValue v = text({"business_address", "mobile_phone"}); !v.isUndefined())
        contact.setTelephoneNumberTwo(PhoneFormat(textOf(v)));
    const QJsonObject privateAddress = text({"private_address"}).toObject();
    const QJsonValue third = privateAddress.contains(QLatin1String("phone")) ? text({"private_address", "phone"})
                                                                              : text({"private_address", "mobile_phone"});
    if (!third.isUndefined())
        contact.setTelephoneNumberThree(PhoneFormat(textOf(third)));
    if (const QJsonValue v = text({"business_address", "city"}); !v.isUndefined())
        contact.setTown(textOf(v));
    if (const QJsonValue v = text({"business_address", "street"}); !v.isUndefined())
        contact.setStreet(textOf(v));
    if (const QJsonValue v = text({"business_address", "zip_code"}); !v.isUndefined())
        contact.setPostalCode(textOf(v));
    if (const QJsonValue v = text({"display_name"}); !v.isUndefined())
        contact.setContactStr(textOf(v));
    if (const QJsonValue v = text({"active_email"}); !v.isUndefined())
        contact.setEmail(textOf(v));
    // The homepage may come as a list of addresses: the first is taken.
    if (const QJsonValue v = text({"web_profiles", "homepage"}); !v.isUndefined())
        contact.setWebAddress(v.isArray() ? textOf(v.toArray().at(0)) : textOf(v));
    if (const QJsonValue v = text({"professional_experience", "primary_company", "name"}); !v.isUndefined())
        contact.setCompany(textOf(v));
    if (const QJsonValue v = text({"id"}); v.isString() && !v.toString().isEmpty())
        contact.setID(v.toString());
}

std::optional<QList<Contact>> XingIntegration::GetContactsBy(const QString &text, const QVariantMap &dictionary,
                                                             const QString &integrationUUID, bool onlyPhones)
{
    if (dictionary.isEmpty() || !IntegrationEnabled(dictionary))
        return std::nullopt;
    const std::unique_ptr<Xing> xing = LoginWithUUID(dictionary.value(Keys::QelIntegrationID).toString());
    if (!xing)
        return std::nullopt;
    static const QStringList asked = AskedKeysOf(XingFields());
    // The term folded, or the number read, once for the whole download.
    const std::optional<PhoneTerm> number = onlyPhones ? std::optional<PhoneTerm>(text) : std::nullopt;
    const std::optional<FoldedTerm> folded = onlyPhones ? std::nullopt : std::optional<FoldedTerm>(text);
    // Each page is matched as it comes, on a thread of its own, while the next one is
    // on its way: a large list's matching costs the search no time of its own.
    QList<Contact> contacts;
    std::mutex lock;
    std::condition_variable more;
    std::deque<QJsonArray> waiting;
    bool downloaded = false;
    std::thread matcher([&] {
        for (;;) {
            QJsonArray page;
            {
                std::unique_lock wait(lock);
                more.wait(wait, [&] { return !waiting.empty() || downloaded; });
                if (waiting.empty())
                    return;
                page = std::move(waiting.front());
                waiting.pop_front();
            }
            for (const QJsonValue &value : std::as_const(page)) {
                const QJsonObject entry = value.toObject();
                if (number ? !ContactMatchesPhone(entry, *number) : !askedFieldsContain(entry, asked, *folded))
                    continue;
                Contact contact;
                contact.setForeignKey(GetIntegrationName());
                XingEntryToContact(entry, contact);
                contact.setINTERNALIntegrationUUID(integrationUUID);
                contact.setINTERNALIntegrationFoundIn(this);
                contacts.append(contact);
            }
        }
    });
    const auto finish = [&] {
        {
            std::lock_guard guard(lock);
            downloaded = true;
        }
        more.notify_one();
        if (matcher.joinable())
            matcher.join();
    };
    const auto finishes = qScopeGuard(finish); // however the download ends
    const std::optional<QList<QJsonArray>> pages = GetAllContactsIn(*xing, XingFields(), [&](const QJsonArray &page) {
        {
            std::lock_guard guard(lock);
            waiting.push_back(page);
        }
        more.notify_one();
    });
    finish();
    if (!pages)
        return std::nullopt;
    if (contacts.isEmpty())
        return std::nullopt;
    return contacts;
}

std::optional<QList<Contact>> XingIntegration::GetContactsByTelephoneNumber(const QString &number,
                                                                            const QVariantMap &dictionary,
                                                                            const QString &integrationUUID)
{
    if (CodePointCount(number) < 5)
        return std::nullopt;
    return GetContactsBy(number, dictionary, integrationUUID, true);
}

std::optional<QList<Contact>> XingIntegration::GetContactsBySearchTerm(const QString &term, const QVariantMap &dictionary,
                                                                       const QString &integrationUUID)
{
    if (CodePointCount(term) < 2)
        return std::nullopt;
    return GetContactsBy(term, dictionary, integrationUUID, false);
}

void XingIntegration::AsyncGetContactsBySearchTerm(const QString &term, const QVariantMap &dictionary,
                                                   const QString &integrationUUID, const QString &callingUUID,
                                                   ContactResultDelegate *delegate)
{
    StandardAsyncGetContactsBySearchTerm(term, dictionary, integrationUUID, callingUUID, delegate);
}

bool XingIntegration::PopContact(const Contact &contact, const QString &uniqueID)
{
    if (uniqueID.isEmpty())
        return false;
    const std::unique_ptr<Xing> xing = LoginWithUUID(uniqueID);
    if (!xing)
        return false;
    std::optional<XingError> error;
    const auto details = xing->userDetails(contact.ID(), {QStringLiteral("permalink")}, &error);
    if (!details) {
        SystemLog::Write(QStringLiteral("%@ %@"), {error ? error->errorName : QString(), error ? error->errorMessage : QString()});
        return false;
    }
    const QVariantList users = details->value(QStringLiteral("users")).toList();
    if (users.isEmpty())
        return false;
    const QUrl permalink(users.first().toMap().value(QStringLiteral("permalink")).toString());
    // Only a web address from the server goes to the system's opener.
    const QString scheme = permalink.scheme().toLower();
    if (permalink.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
        return OpenURL(permalink);
    return false;
}


} // namespace Qel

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

#include <QSet>

#include <cmath>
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

bool IsNotNull(const QVariant &value)
{
    return value.isValid() && !value.isNull();
}

// The value under `path` ("a/b/c"), when every step is a present, non-null dictionary.
QVariant valueAt(const QVariantMap &entry, const QStringList &path)
{
    QVariant current = entry;
    for (const QString &step : path) {
        if (current.typeId() != QMetaType::QVariantMap)
            return {};
        const QVariantMap map = current.toMap();
        const auto it = map.constFind(step);
        if (it == map.constEnd() || !IsNotNull(*it))
            return {};
        current = *it;
    }
    return current;
}

// A leaf's text: a text unchanged, a number in decimal, true as 1, false as 0.
QString leafText(const QVariant &value)
{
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

namespace {

// A user entry with only the fields the download asked for ("a.b" asks for "a"): what
// else a server sends is never read, and over many pages it would be kept for nothing.
QVariantList onlyAskedFields(const QVariantList &users, const QStringList &fields)
{
    QSet<QString> asked;
    for (const QString &field : fields)
        asked.insert(field.section(QLatin1Char('.'), 0, 0));
    QVariantList kept;
    kept.reserve(users.size());
    for (const QVariant &user : users) {
        if (user.typeId() != QMetaType::QVariantMap) {
            kept.append(user);
            continue;
        }
        QVariantMap entry = user.toMap();
        for (auto it = entry.begin(); it != entry.end();)
            it = asked.contains(it.key()) ? std::next(it) : entry.erase(it);
        kept.append(entry);
    }
    return kept;
}

} // namespace

std::optional<QVariantList> XingIntegration::GetAllContactsIn(Xing &xing, const QStringList &fields)
{
    const auto first = xing.contacts(100, 0, QString(), fields);
    if (!first)
        return std::nullopt;
    const QVariantMap contacts = first->value(QStringLiteral("contacts")).toMap();
    const qint64 total = contacts.value(QStringLiteral("total")).toLongLong();
    // The most contacts one download collects, however many the server claims.
    const qint64 maxContacts = Services::current()->config.Positive(QStringLiteral("xing"), QStringLiteral("maxContacts"), 10000);
    QVariantList users = onlyAskedFields(contacts.value(QStringLiteral("users")).toList(), fields);
    while (users.size() < total && users.size() < maxContacts) {
        const auto page = xing.contacts(100, quint64(users.size()), QString(), fields);
        if (!page) {
            if (!xing.operationLimitReached())
                return std::nullopt;
            SystemLog::Write(QStringLiteral("Xing: the contact download stopped at %@ contacts, the answers having "
                                            "reached [http] maxOperationBytes"),
                             {QString::number(users.size())});
            FailureReport::Note(QStringLiteral("the contact download stopped at [http] maxOperationBytes"));
            return users;
        }
        const QVariantList more =
            onlyAskedFields(page->value(QStringLiteral("contacts")).toMap().value(QStringLiteral("users")).toList(), fields);
        if (more.isEmpty())
            break;
        users += more;
    }
    if (users.size() >= maxContacts && (total > maxContacts || users.size() > maxContacts)) {
        users.resize(qsizetype(maxContacts));
        SystemLog::Write(QStringLiteral("Xing: the contact download stopped at [xing] maxContacts (%@ contacts)"),
                         {QString::number(maxContacts)});
        FailureReport::Note(QStringLiteral("the contact download stopped at [xing] maxContacts (%1)").arg(maxContacts));
    }
    return users;
}

namespace {

// ObjectContainsTerm with the term folded once for the whole entry.
bool containsFolded(const QVariant &object, const FoldedTerm &term)
{
    if (!IsNotNull(object))
        return false; // a null has no text
    if (object.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = object.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            if (containsFolded(it.value(), term))
                return true;
        return false;
    }
    if (object.typeId() == QMetaType::QVariantList) {
        for (const QVariant &element : object.toList())
            if (containsFolded(element, term))
                return true;
        return false;
    }
    // Any text of the entry may be a name.
    return term.FoundIn(leafText(object), true);
}

} // namespace

bool XingIntegration::ObjectContainsTerm(const QVariant &object, const QString &term)
{
    // Folded as the address book folds: MÜLLER finds Müller, muller too, weiss Weiß,
    // soren Søren, obrien O'Brien.
    return containsFolded(object, FoldedTerm(term));
}

bool XingIntegration::ContactMatchesTerm(const QVariant &entry, const QString &term)
{
    return ObjectContainsTerm(entry, term);
}

QString XingIntegration::OnlyDigitsFrom(const QString &text)
{
    QString digits;
    for (const QChar c : text)
        if (c >= u'0' && c <= u'9')
            digits += c;
    return digits;
}

bool XingIntegration::ContactMatchesPhone(const QVariantMap &entry, const QString &term)
{
    // The caller's number once, for the rule that one number may be written in
    // several ways; XING's "49|40|1234567" reads as +49-40-1234567.
    const QString region = PhoneNumbers::Region();
    const std::optional<PhoneNumbers::Key> caller = PhoneNumbers::KeyOf(term, region);
    for (const char *address : {"business_address", "private_address"}) {
        for (const char *field : {"fax", "phone", "mobile_phone"}) {
            const QVariant value = valueAt(entry, {QLatin1String(address), QLatin1String(field)});
            if (!value.isValid())
                continue;
            if (OnlyDigitsFrom(value.toString()).contains(term))
                return true;
            if (caller && PhoneNumbers::KeyOf(PhoneFormat(value.toString()), region) == caller)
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

void XingIntegration::XingEntryToContact(const QVariantMap &entry, Contact &contact) const
{
    const auto text = [&](const QStringList &path) { return valueAt(entry, path); };
    if (const QVariant v = text({"business_address", "phone"}); v.isValid())
        contact.setTelephoneNumberOne(PhoneFormat(v.toString()));
    if (const QVariant v = text({"business_address", "mobile_phone"}); v.isValid())
        contact.setTelephoneNumberTwo(PhoneFormat(v.toString()));
    const QVariantMap privateAddress = valueAt(entry, {"private_address"}).toMap();
    const QVariant third = privateAddress.contains(QStringLiteral("phone")) ? text({"private_address", "phone"})
                                                                             : text({"private_address", "mobile_phone"});
    if (third.isValid())
        contact.setTelephoneNumberThree(PhoneFormat(third.toString()));
    if (const QVariant v = text({"business_address", "city"}); v.isValid())
        contact.setTown(v.toString());
    if (const QVariant v = text({"business_address", "street"}); v.isValid())
        contact.setStreet(v.toString());
    if (const QVariant v = text({"business_address", "zip_code"}); v.isValid())
        contact.setPostalCode(v.toString());
    if (const QVariant v = text({"display_name"}); v.isValid())
        contact.setContactStr(v.toString());
    if (const QVariant v = text({"active_email"}); v.isValid())
        contact.setEmail(v.toString());
    // The homepage may come as a list of addresses: the first is taken.
    if (const QVariant v = text({"web_profiles", "homepage"}); v.isValid())
        contact.setWebAddress(v.typeId() == QMetaType::QVariantList ? v.toList().value(0).toString() : v.toString());
    if (const QVariant v = text({"professional_experience", "primary_company", "name"}); v.isValid())
        contact.setCompany(v.toString());
    if (const QVariant v = text({"id"}); v.typeId() == QMetaType::QString && !v.toString().isEmpty())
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
    const std::optional<QVariantList> entries = GetAllContactsIn(*xing, XingFields());
    if (!entries)
        return std::nullopt;
    QList<Contact> contacts;
    for (const QVariant &value : *entries) {
        const QVariantMap entry = value.toMap();
        if (onlyPhones ? !ContactMatchesPhone(entry, text) : !ContactMatchesTerm(entry, text))
            continue;
        Contact contact;
        contact.setForeignKey(GetIntegrationName());
        XingEntryToContact(entry, contact);
        contact.setINTERNALIntegrationUUID(integrationUUID);
        contact.setINTERNALIntegrationFoundIn(this);
        contacts.append(contact);
    }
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

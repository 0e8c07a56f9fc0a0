/*
 * Derives from a type's declared record what its readers need: the key lists for saving and for
 * secrets, the first values of a new instance, and a JSON form with the way back. Everything walks
 * the `settings` list in its declared order, so form order survives a round trip through metadata.
 * ToMetadata and FromMetadata have to agree on field names and on the words for checks, so a field
 * added to one needs its counterpart in the other.
 */
#include "core/IntegrationTypeRecord.h"

#include "core/SettingsKeys.h"
#include "core/Translations.h"
#include "platform/SystemLog.h"

#include <QJsonArray>

namespace Qel {

namespace {

QString checkName(SettingKey::Check check)
{
    switch (check) {
    case SettingKey::Check::Url:
        return QStringLiteral("url");
    case SettingKey::Check::Flag:
        return QStringLiteral("flag");
    case SettingKey::Check::None:
        break;
    }
    return QStringLiteral("none");
}

// The inverse of checkName. Other text, including the empty string an absent "check" reads as,
// gives None, so metadata with an unfamiliar check still loads and that key is simply left
// unchecked.
SettingKey::Check checkNamed(const QString &name)
{
    if (name == QLatin1String("url"))
        return SettingKey::Check::Url;
    if (name == QLatin1String("flag"))
        return SettingKey::Check::Flag;
    return SettingKey::Check::None;
}

} // namespace

QStringList IntegrationTypeRecord::SettingsKeys() const
{
    QStringList keys{Keys::QelIntegrationName};
    for (const SettingKey &setting : settings)
        keys.append(setting.key);
    keys.append(Keys::QelIntegrationEnabled);
    return keys;
}

QStringList IntegrationTypeRecord::SecretKeys() const
{
    QStringList keys;
    for (const SettingKey &setting : settings) {
        if (setting.secret)
            keys.append(setting.key);
    }
    return keys;
}

// The pointer leads into this record's own list: it is valid only while the record lives and
// `settings` is not changed. With duplicate keys the first one declared is found.
const SettingKey *IntegrationTypeRecord::Setting(const QString &key) const
{
    for (const SettingKey &setting : settings) {
        if (setting.key == key)
            return &setting;
    }
    return nullptr;
}

// A single-instance type's name is returned untranslated; otherwise name and suffix are translated
// separately and then joined, so "Foo" becomes "Foo Integration" where neither has a translation.
QString IntegrationTypeRecord::DefaultInstanceName() const
{
    if (!multipleInstances)
        return name;
    return SystemLog::Format(QStringLiteral("%@ %@"), {Translations::TranslatePhrase(name),
                                                      Translations::TranslatePhrase(QStringLiteral("Integration"))});
}

QVariantMap IntegrationTypeRecord::NewInstanceSettings(const QString &instanceName) const
{
    QVariantMap values{{Keys::QelIntegrationName, instanceName.isEmpty() ? DefaultInstanceName() : instanceName}};
    for (const SettingKey &setting : settings) {
        // An empty string is a valid QVariant, so a Text key is stored as "" from the start, while
        // a Secret without a control has an invalid default and gets no entry at all.
        if (setting.defaultValue.isValid())
            values.insert(setting.key, setting.defaultValue);
    }
    values.insert(Keys::QelIntegrationEnabled, true); // a new instance starts enabled
    return values;
}

QJsonObject IntegrationTypeRecord::ToMetadata() const
{
    QJsonArray keys;
    for (const SettingKey &setting : settings) {
        QJsonObject key{{QStringLiteral("key"), setting.key},
                        {QStringLiteral("secret"), setting.secret},
                        {QStringLiteral("check"), checkName(setting.check)}};
        if (!setting.control.isEmpty())
            key.insert(QStringLiteral("control"), setting.control);
        // An invalid default is left out rather than written as JSON null, since null would read
        // back as a valid QVariant and the new instance would then store something under the key.
        if (setting.defaultValue.isValid())
            key.insert(QStringLiteral("default"), QJsonValue::fromVariant(setting.defaultValue));
        keys.append(key);
    }
    return {{QStringLiteral("name"), name},
            {QStringLiteral("version"), version},
            {QStringLiteral("beta"), beta},
            {QStringLiteral("multipleInstances"), multipleInstances},
            {QStringLiteral("addressBook"), addressBook},
            {QStringLiteral("network"), network},
            {QStringLiteral("isAddressBook"), isAddressBook},
            {QStringLiteral("image"), image},
            {QStringLiteral("layout"), layout},
            {QStringLiteral("settings"), keys}};
}

// Starts from a default record and overwrites a field only when the JSON value has the expected
// type: "beta" given as the string "false" is ignored and beta stays true.
IntegrationTypeRecord IntegrationTypeRecord::FromMetadata(const QJsonObject &metadata)
{
    IntegrationTypeRecord record;
    const auto text = [&](const char *field, QString &value) {
        const QJsonValue v = metadata.value(QLatin1String(field));
        if (v.isString())
            value = v.toString();
    };
    const auto flag = [&](const char *field, bool &value) {
        const QJsonValue v = metadata.value(QLatin1String(field));
        if (v.isBool())
            value = v.toBool();
    };
    text("name", record.name);
    text("version", record.version);
    flag("beta", record.beta);
    flag("multipleInstances", record.multipleInstances);
    flag("addressBook", record.addressBook);
    flag("network", record.network);
    text("isAddressBook", record.isAddressBook);
    text("image", record.image);
    text("layout", record.layout);
    for (const QJsonValue &value : metadata.value(QLatin1String("settings")).toArray()) {
        const QJsonObject key = value.toObject();
        SettingKey setting;
        setting.key = key.value(QLatin1String("key")).toString();
        // A setting without a key could not be stored or looked up. Array entries that are not
        // objects end here too, because toObject() makes them empty.
        if (setting.key.isEmpty())
            continue;
        setting.control = key.value(QLatin1String("control")).toString();
        setting.secret = key.value(QLatin1String("secret")).toBool(false);
        setting.check = checkNamed(key.value(QLatin1String("check")).toString());
        if (key.contains(QLatin1String("default")))
            setting.defaultValue = key.value(QLatin1String("default")).toVariant();
        record.settings.append(setting);
    }
    return record;
}

} // namespace Qel

#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

namespace Qel {

// One key of a type's instance settings, as the type declares it: what the view shows
// it in, whether it is a secret, what a new instance stores and what a value must be.
struct SettingKey
{
    enum class Check {
        None,
        Url,  // an absolute http or https address with a host
        Flag, // a boolean: true/false, yes/no, on/off or 1/0
    };

    QString key;
    // The view's control bound to it (a QLineEdit, QCheckBox or QComboBox); empty for a
    // key no form field shows (XING's tokens, written by linking).
    QString control;
    // Kept in the credential store, never in the preferences.
    bool secret = false;
    // What a new instance stores; invalid when it stores nothing under the key.
    QVariant defaultValue;
    Check check = Check::None;

    static SettingKey Text(QString key, QString control) { return {std::move(key), std::move(control), false, QString(""), Check::None}; }
    static SettingKey Url(QString key, QString control) { return {std::move(key), std::move(control), false, QString(""), Check::Url}; }
    // A secret typed into a field starts empty, as the field does; one written by the
    // type itself (no control) starts unset.
    static SettingKey Secret(QString key, QString control = {})
    {
        QVariant start = control.isEmpty() ? QVariant() : QVariant(QString(""));
        return {std::move(key), std::move(control), true, std::move(start), Check::None};
    }
    static SettingKey Flag(QString key, QString control, bool value) { return {std::move(key), std::move(control), false, value, Check::Flag}; }
};

// Everything the system knows of an integration type before making it: its type-level
// answers, its image and layout, and its settings. Each type declares its record once
// (its static Record()); the type's static and virtual answers, the module metadata
// the build writes, the module loader and the handler all read it. The initialisers
// are the base type's answers, so a type that leaves one out gets the base's.
struct IntegrationTypeRecord
{
    QString name = QLatin1String("");              // GetIntegrationName
    QString version = QStringLiteral("0.0.0.0");   // IntegrationVersion: the host version it needs
    bool beta = true;                              // IsBeta
    bool multipleInstances = false;                // MultipleInstances
    bool addressBook = false;                      // AddressbookIntegration: a contact source
    // Its searches go over the network and end by [http] operationTimeoutSeconds, so a
    // search queued behind a hung one longer than that is not worth starting.
    bool network = false;
    QString isAddressBook = QStringLiteral("NO");  // GetIntegrationIsAddressBook ("YES" or "NO")
    QString image = {};                            // the logo's file in the library's images
    QString layout = {};                           // the settings view's layout (its class name)
    // The type's own settings keys, in form order. The instance's name and enabled flag
    // are every type's and are not listed.
    QList<SettingKey> settings = {};

    // Every key a save of the type's settings stores: QelIntegrationName, the type's
    // own keys, QelIntegrationEnabled.
    QStringList SettingsKeys() const;
    QStringList SecretKeys() const;
    // The declaration of `key`; null when the type has no such key.
    const SettingKey *Setting(const QString &key) const;

    // The name a new instance gets without one given: a single-instance type's is its
    // type name, any other's "<name> Integration", translated.
    QString DefaultInstanceName() const;
    // What a new instance stores before the user changes anything: its name (`name`,
    // else the default), every key with a default, and enabled.
    QVariantMap NewInstanceSettings(const QString &name = {}) const;

    // The record as module metadata, and back; a field missing from `metadata` keeps
    // the base's answer.
    QJsonObject ToMetadata() const;
    static IntegrationTypeRecord FromMetadata(const QJsonObject &metadata);
};

} // namespace Qel

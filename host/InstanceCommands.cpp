/*
 * Carries out the commands that list types and instances, add and remove an instance, and store,
 * clear or show its settings. An instance lives in two places that must agree: an entry in the
 * instance list, holding its type and GUID, and the settings kept under that GUID through
 * IntegrationSettings, which also deals with the credential store. Each command takes the parsed
 * command line, checks its arguments, and returns an exit status, going through usage() for wrong
 * arguments and failure() for work that could not be done. What a type allows, and which of its
 * keys are secret, comes from its record, so most commands fetch that before they touch settings.
 */
#include "host/Commands.h"
#include "host/CommandSupport.h"

#include "host/ContactOutput.h"
#include "host/Profile.h"

#include "core/IntegrationSettings.h"
#include "core/QelIntegrationsHandler.h"
#include "core/RequestTracker.h"
#include "core/SettingsKeys.h"
#include "core/Values.h"
#include "platform/Services.h"
#include "platform/SystemLog.h"
#include "platform/Terminal.h"

#include <QCommandLineParser>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QEventLoop>
#include <QTextStream>
#include <QTimer>
#include <QUrl>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>
#include <cstdio>
namespace Qel::Host {

// With --keys the answer is one type's keys and the function ends there, so --host-version is not
// looked at. Otherwise it joins the handler's list of names with the registered records to fill
// the table.
int types(Parsed &p)
{
    if (p.parser.isSet(QStringLiteral("keys"))) {
        const QString type = p.parser.value(QStringLiteral("keys"));
        const auto record = recordOfType(canonicalTypeName(type));
        if (!record)
            return usage(QStringLiteral("unknown type \"%1\"; qel types lists them").arg(type));
        QList<QStringList> rows;
        const QStringList secrets = record->SecretKeys();
        for (const QString &key : record->SettingsKeys())
            rows.append({key, secrets.contains(key) ? "yes (qel set GUID --secret KEY)" : "no"});
        out(FormatTable({"Key", "Secret"}, rows));
        return Success;
    }
    const QString hostVersion = p.parser.value(QStringLiteral("host-version"));
    // A version is numbers joined by dots ("2.5.0.0"), possibly followed by a text of
    // the host's own ("2.5.0.0 CeBit").
    static const QRegularExpression version(QStringLiteral("^\\d+(\\.\\d+)+(\\b.*)?$"));
    // Tests isSet rather than the text, so an option given with an empty value is refused here
    // instead of being taken below as "no limit". A lone "2" is refused too, because the pattern
    // needs at least one dot and number after the first.
    if (p.parser.isSet(QStringLiteral("host-version")) && !version.match(hostVersion).hasMatch())
        return usage(QStringLiteral("--host-version takes a version such as 2.5.0.0, not \"%1\"").arg(hostVersion));
    QStringList names = hostVersion.isEmpty() ? handler()->GetIntegrationNames()
                                              : handler()->GetIntegrationNamesByMaxVersion(hostVersion);
    // The types' own answers, as their modules declare them: nothing is loaded.
    QList<QStringList> rows;
    const QelIntegrationsHandler::TypeList registered = handler()->GetIntegrationTypes();
    // The outer loop runs over the names, so the rows keep the handler's order and a name without
    // a registered record gives no row.
    for (const QString &name : names) {
        for (const QelIntegrationsHandler::IntegrationType &type : registered) {
            if (type.record.name != name)
                continue;
            rows.append({name, type.record.addressBook ? "contact source" : "presence", type.record.multipleInstances ? "yes" : "no",
                         type.record.beta ? "yes" : "no", type.record.version});
            break;
        }
    }
    out(FormatTable({"Type", "Kind", "Several instances", "Beta", "Needs host"}, rows));
    return Success;
}

// Joins three sources per row: the instance list, the settings stored under the GUID, and the
// registered types. An entry that lacks one of the last two is still listed, with a note in its
// row, so it can be found and removed.
int instances(Parsed &)
{
    QList<QStringList> rows;
    for (const QVariant &value : InstanceEntries()) {
        const QVariantMap entry = value.toMap();
        const QString guid = entry.value(Keys::QelIntegrationID).toString();
        const QString type = entry.value(Keys::QelIntegrationName).toString();
        const auto stored = IntegrationSettings(*Services::current()).Read(guid, false);
        // Tells three cases apart: nothing stored under the GUID, settings stored but without the
        // enabled key, and a stored flag. The second counts as off, just as a stored false does.
        const QString enabled = !stored ? QStringLiteral("not configured")
            : !stored->contains(Keys::QelIntegrationEnabled)
            ? QStringLiteral("no (never saved)")
            : (stored->value(Keys::QelIntegrationEnabled).toBool() ? QStringLiteral("yes") : QStringLiteral("no"));
        const QString registered = handler()->GetIntegrationNames().contains(type) ? QString() : QStringLiteral(" (not registered)");
        rows.append({instanceName(guid, type), type + registered, guid, enabled});
    }
    // An empty list is a success. The hint goes through err(), so a script reading the output gets
    // no line that it could mistake for an instance.
    if (rows.isEmpty()) {
        err(QStringLiteral("qel: no instances configured (add one with qel add TYPE)\n"));
        return Success;
    }
    out(FormatTable({"Name", "Type", "GUID", "Enabled"}, rows));
    return Success;
}

// Stores the settings first and the list entry second, so the list never names an instance whose
// settings failed to save. On success the output is the bare GUID, ready to be passed to set or
// show.
int add(Parsed &p)
{
    if (p.positional.size() != 1)
        return usage(QStringLiteral("add needs exactly one TYPE"));
    // The type as the user typed it, in any case; stored as the type spells itself.
    const QString type = canonicalTypeName(p.positional.first());
    const auto record = recordOfType(type);
    if (!record)
        return usage(QStringLiteral("unknown type \"%1\"; qel types lists them").arg(type));
    // Checked before anything is written. The comparison is exact, which works because the type
    // was brought to its own spelling above.
    if (!record->multipleInstances) {
        for (const QVariant &value : InstanceEntries()) {
            const QVariantMap entry = value.toMap();
            if (entry.value(Keys::QelIntegrationName).toString() == type)
                return failure(QStringLiteral("only one %1 instance can be configured; it is %2")
                                   .arg(type, entry.value(Keys::QelIntegrationID).toString()));
        }
    }
    // This text is the link between both stores: the settings are kept under it and the list entry
    // carries it.
    const QString guid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // What the type's view stores for a new instance saved unchanged, with the name asked for.
    IntegrationSettings settings(*Services::current());
    const QVariantMap initial = record->NewInstanceSettings(p.parser.value(QStringLiteral("name")));
    // Nothing is stored yet under a fresh GUID, so a merge writes it all, and asks the
    // credential store only for the type's own secrets.
    const IntegrationSettings::WriteStatus status = settings.Merge(guid, initial);
    // True only if the new settings hold a secret with a value. A secret that is merely an empty
    // default loses nothing when the credential store is away, so no message is given then.
    const bool secretGiven = std::any_of(initial.keyValueBegin(), initial.keyValueEnd(), [](const auto &setting) {
        return IntegrationSettings::IsSecretKey(setting.first) && !setting.second.toString().isEmpty();
    });
    if (status == IntegrationSettings::WriteStatus::SecretNotSaved && secretGiven) {
        // The instance is there; its secrets can be given once the store is back.
        err(QStringLiteral("qel: the credential store is unavailable: no secret of the new instance was saved\n"));
    }
    // SecretNotSaved counts as saved, since the other settings were written. With NotSaved the
    // condition below stops at its first half: no list entry is appended, and the cleanup still
    // runs.
    const bool saved = status != IntegrationSettings::WriteStatus::NotSaved;
    if (!saved || !AppendInstanceEntry({{Keys::QelIntegrationName, type}, {Keys::QelIntegrationID, guid}})) {
        settings.Remove(guid, record->SecretKeys()); // no orphaned settings
        return failure(QStringLiteral("the instance could not be saved to %1 (see the system log)")
                           .arg(Services::current()->preferences->filePath()));
    }
    out(guid + QLatin1Char('\n'));
    return Success;
}

// Works in the order settings, then list entry. If the settings cannot be removed, the entry
// stays, so the same command can be repeated with the same GUID.
int removeInstance(Parsed &p)
{
    int status = Success;
    const auto entry = instanceArgument(p, "remove", status);
    // When no entry comes back, status holds the exit status to return. Once there is one, the
    // first positional argument is known to exist.
    if (!entry)
        return status;
    const QString guid = p.positional.first();
    // The type's own secrets; every type's where its module is missing here.
    const auto record = recordOfType(entry->value(Keys::QelIntegrationName).toString());
    const QStringList secrets = record ? record->SecretKeys() : IntegrationSettings::SecretKeys();
    if (!IntegrationSettings(*Services::current()).Remove(guid, secrets) || !RemoveInstanceEntry(guid))
        return failure(QStringLiteral("the instance could not be removed from %1 (see the system log)")
                           .arg(Services::current()->preferences->filePath()));
    return Success;
}

// Collects and checks every value first and writes them in a single Merge at the end, so one bad
// assignment, or a missing secret, leaves the stored settings as they were. Assignments and
// --secret can be given together.
int set(Parsed &p)
{
    const QString secretKey = p.parser.value(QStringLiteral("secret"));
    if (p.positional.isEmpty())
        return usage(QStringLiteral("set needs a GUID"));
    const QString guid = p.positional.first();
    const QStringList assignments = p.positional.mid(1);
    if (secretKey.isEmpty() && assignments.isEmpty())
        return usage(QStringLiteral("set needs KEY=VALUE or --secret KEY"));
    const auto entry = FindInstanceEntry(guid);
    if (!entry)
        return usage(QStringLiteral("no instance %1 (qel instances lists them)").arg(guid));

    // What the type declares of its keys; without it nothing says which are secrets.
    const QString type = entry->value(Keys::QelIntegrationName).toString();
    const auto record = recordOfType(type);
    if (!record)
        return failure(QStringLiteral("the type %1 of %2 is not available here (qel types lists those that are); "
                                      "nothing was stored")
                           .arg(TerminalSafe(type), guid));
    const QStringList known = record->SettingsKeys();
    const QStringList secrets = record->SecretKeys();

    IntegrationSettings settings(*Services::current());
    // Keyed by setting name, so when a key is given twice the last value wins: A=1 A=2 stores 2.
    QVariantMap values;
    for (const QString &assignment : assignments) {
        // Splits at the first equals sign, so a value may contain more of them: "Name=a=b" gives
        // position 4, key "Name" and value "a=b". Position -1 (no sign) and 0 (no key) are both
        // refused, while "Name=" passes with an empty value.
        const qsizetype eq = assignment.indexOf(QLatin1Char('='));
        if (eq <= 0)
            return usage(QStringLiteral("\"%1\" is not KEY=VALUE").arg(assignment));
        // Not trimmed for storing: " Name" and "Name" are different keys. Only the comparison with
        // the secrets ignores surrounding spaces and case.
        const QString key = assignment.left(eq);
        // " qelintegrationpassword" is a secret too, of this type or any other (every
        // registered type's are among them): a near-miss would land in the clear file.
        for (const QString &secret : IntegrationSettings::SecretKeys()) {
            if (key.trimmed().compare(secret, Qt::CaseInsensitive) == 0)
                return usage(QStringLiteral("%1 is a secret: give it with --secret %2, not on the command line")
                                 .arg(key.trimmed(), secret));
        }
        const QString text = assignment.mid(eq + 1);
        const SettingKey *declared = record->Setting(key);
        // The enabled key is a flag for every type, whether or not the type declares it. A key the
        // type does not declare has no record here and gets no check.
        const SettingKey::Check check = key == Keys::QelIntegrationEnabled ? SettingKey::Check::Flag
                                        : declared                         ? declared->check
                                                                           : SettingKey::Check::None;
        if (check == SettingKey::Check::Url) {
            const QUrl url(text);
            const QString scheme = url.scheme().toLower();
            // The host test catches what QUrl accepts as valid but is not a full address:
            // "crm.example.com" parses as a relative path, with neither scheme nor host. The text
            // is stored as typed, not as QUrl would rewrite it.
            if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
                return usage(QStringLiteral("%1 must be an absolute http or https address, such as https://crm.example.com/; "
                                            "\"%2\" is not")
                                 .arg(key, text));
            values.insert(key, text);
            continue;
        }
        // Stored as a real boolean, so "YES" and "1" both become true and are shown alike later.
        // An empty value is in neither list and is refused.
        if (check == SettingKey::Check::Flag) {
            static const QStringList yes{"true", "yes", "on", "1"};
            static const QStringList no{"false", "no", "off", "0"};
            if (!yes.contains(text.toLower()) && !no.contains(text.toLower()))
                return usage(QStringLiteral("%1 takes true or false (yes/no, on/off, 1/0)").arg(key));
            values.insert(key, yes.contains(text.toLower()));
            continue;
        }
        values.insert(key, typedValue(text));
    }
    // Keys of the host's own are kept, but a key the type never reads is most often a typo.
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (!known.contains(it.key()))
            err(QStringLiteral("qel: warning: %1 does not use %2 (stored all the same); its keys are %3\n")
                    .arg(type, it.key(), known.join(QStringLiteral(", "))));
    }
    // The key is checked against the type before the prompt, so nobody types a secret that would
    // then be refused. The match is exact, including case.
    if (!secretKey.isEmpty()) {
        if (!secrets.contains(secretKey))
            return usage(secrets.isEmpty() ? QStringLiteral("%1 is not a secret key: %2 keeps no secrets").arg(secretKey, type)
                                           : QStringLiteral("%1 is not a secret key of %2 (%3)")
                                                 .arg(secretKey, type, secrets.join(QStringLiteral(", "))));
        const std::optional<QString> secret = Terminal::ReadSecretLine(QStringLiteral("%1: ").arg(secretKey));
        // End of input and an empty line are treated alike. Returning here also drops the
        // assignments checked above, as nothing has been merged yet.
        if (!secret || secret->isEmpty())
            return failure(QStringLiteral("no value for %1 on standard input").arg(secretKey));
        values.insert(secretKey, *secret);
    }
    // Only the keys given are written, over what is stored at that moment.
    switch (settings.Merge(guid, values)) {
    case IntegrationSettings::WriteStatus::Saved:
        return Success;
    // A partial result: the clear settings stay written, yet the command fails so that a script
    // notices the missing secret.
    case IntegrationSettings::WriteStatus::SecretNotSaved:
        return failure(QStringLiteral("the credential store is unavailable: the secret was not saved (the other "
                                      "settings were)"));
    case IntegrationSettings::WriteStatus::NotSaved:
        break;
    }
    return failure(QStringLiteral("the settings could not be saved to %1 (see the system log)")
                       .arg(Services::current()->preferences->filePath()));
}

// Keys are passed on without a check against the type, so a mistyped key that set stored with a
// warning can be taken out again. The type's record is not needed either.
int unset(Parsed &p)
{
    if (p.positional.size() < 2)
        return usage(QStringLiteral("unset needs a GUID and at least one KEY"));
    const QString guid = p.positional.first();
    if (!FindInstanceEntry(guid))
        return usage(QStringLiteral("no instance %1 (qel instances lists them)").arg(guid));
    if (!IntegrationSettings(*Services::current()).Unset(guid, p.positional.mid(1)))
        return failure(QStringLiteral("the settings could not be changed in %1 (see the log lines above)")
                           .arg(Services::current()->preferences->filePath()));
    return Success;
}

// Prints the clear settings first, then one line for each secret the type declares, giving its
// state and never its value.
int show(Parsed &p)
{
    int status = Success;
    const auto entry = instanceArgument(p, "show", status);
    if (!entry)
        return status;
    const QString guid = p.positional.first();
    const QString type = entry->value(Keys::QelIntegrationName).toString();
    out(QStringLiteral("%1 (%2)\n").arg(guid, type));
    // The secrets this type keeps; a type without any never asks the credential store.
    const auto record = recordOfType(type);
    const QStringList secrets = record ? record->SecretKeys() : QStringList();
    // The result carries, besides the settings, whether the credential store could be reached.
    // Without that, a secret that could not be read would look like one that was never set.
    const auto stored = IntegrationSettings(*Services::current()).ReadWithStatus(guid, !secrets.isEmpty());
    if (!stored) {
        out(QStringLiteral("  no settings stored\n"));
        return Success;
    }
    for (auto it = stored->begin(); it != stored->end(); ++it) {
        // Asks whether the key is a secret at all, not just one of this type's, so a value left
        // under another type's secret key is not printed in clear.
        if (IntegrationSettings::IsSecretKey(it.key()))
            continue;
        out(QStringLiteral("  %1 = %2\n").arg(TerminalSafe(it.key()), TerminalSafe(FormatValue(it.value()))));
    }
    const bool unreachable = stored.storeUnreachable;
    // A secret found among the settings is reported as empty or set even if the store is
    // unreachable; only an absent one depends on that flag. The mask has a fixed length, so it
    // does not give away how long the secret is. If the type has no record here, the list is empty
    // and no secret lines appear.
    for (const QString &key : std::as_const(secrets)) {
        // An empty secret says only that it is empty; a set one is masked.
        const QString shown = stored->contains(key)
            ? (stored->value(key).toString().isEmpty() ? QStringLiteral("(empty)") : QStringLiteral("********"))
            : unreachable ? QStringLiteral("(unknown: the credential store is unreachable, no keyring answered on the Secret Service)")
                          : QStringLiteral("(not set)");
        out(QStringLiteral("  %1 = %2\n").arg(key, shown));
    }
    return Success;
}

} // namespace Qel::Host

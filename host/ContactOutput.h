#pragma once

#include "core/Contact.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace Qel::Host {

// One contact as delivered, with the instance that delivered it.
struct FoundContact
{
    Contact contact;
    QString instanceGUID;
    QString typeName;
    QString instanceName;
};

// `text` with every character a terminal would act on (controls, line separators,
// bidirectional overrides) replaced by U+FFFD.
QString TerminalSafe(const QString &text);
// Columns padded to their widest cell, one line per row; cells are made terminal-safe
// and cut to 40 characters.
QString FormatTable(const QStringList &header, const QList<QStringList> &rows);
// The contacts as a readable table, numbered from 1 (the numbers `qel pop` takes).
QString FormatContactTable(const QList<FoundContact> &found);
// One contact as the JSON object of a --json line (and the a{sv} of qel serve).
QJsonObject ContactJson(const FoundContact &found);
// One JSON object per contact and line: the Contact fields that are set, plus
// QelIntegrationID, QelIntegrationName (its type) and QelIntegrationInstanceName (the
// name the user gave it) of the delivering instance.
QString FormatJsonLines(const QList<FoundContact> &found);
// The first non-empty display name, else company, else e-mail, on one line and
// terminal-safe; "" when none.
QString BestDisplayName(const QList<FoundContact> &found);
// A stored setting as text: booleans as true/false, lists and dictionaries as JSON.
QString FormatValue(const QVariant &value);

} // namespace Qel::Host

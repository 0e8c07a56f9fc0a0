#pragma once

#include <QList>
#include <QMap>
#include <QString>

#include <memory>
#include <variant>

namespace Qel {

// A record as the partner API returns it: its type, its Id and a field map whose
// values are a text, the null marker or a nested record (a relationship field such as
// Account holding Account.Name).
struct SalesforceRecord
{
    struct Null
    {
        bool operator==(const Null &) const = default;
    };
    using Value = std::variant<QString, Null, std::shared_ptr<SalesforceRecord>>;

    QString type;
    QString Id;
    QMap<QString, Value> fields;

    // The text of a field; a null text when it is missing or not a text.
    QString text(const QString &field) const
    {
        const auto it = fields.constFind(field);
        if (it == fields.constEnd())
            return {};
        const QString *value = std::get_if<QString>(&*it);
        return value ? *value : QString();
    }
    bool isNull(const QString &field) const
    {
        const auto it = fields.constFind(field);
        return it != fields.constEnd() && std::holds_alternative<Null>(*it);
    }
};

using SalesforceRecords = QList<std::shared_ptr<SalesforceRecord>>;

} // namespace Qel

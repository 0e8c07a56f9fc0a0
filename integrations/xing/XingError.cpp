/*
 * Parses an answer's bytes, insists on the two identifying texts, then gathers the optional
 * reasons by field; failing either of the first two steps yields nothing.
 */
#include "integrations/xing/XingError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace Qel {

std::optional<XingError> XingError::errorWithJSONData(const QByteArray &data)
{
    QJsonParseError parse{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &parse);
    if (parse.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    if (!object.value(QLatin1String("error_name")).isString() || !object.value(QLatin1String("message")).isString())
        return std::nullopt;
    // An empty "errors" list gives an empty map; a missing or non-list one leaves this unset.
    std::optional<QMap<QString, QString>> errors;
    if (object.value(QLatin1String("errors")).isArray()) {
        errors.emplace();
        for (const QJsonValue &element : object.value(QLatin1String("errors")).toArray()) {
            // An element that is no object becomes an empty one here, so the check below skips it.
            const QJsonObject e = element.toObject();
            if (e.contains(QLatin1String("field")) && e.contains(QLatin1String("reason")))
                errors->insert(e.value(QLatin1String("field")).toVariant().toString(),
                               e.value(QLatin1String("reason")).toVariant().toString());
        }
    }
    return XingError(object.value(QLatin1String("error_name")).toString(), object.value(QLatin1String("message")).toString(),
                     errors);
}

} // namespace Qel

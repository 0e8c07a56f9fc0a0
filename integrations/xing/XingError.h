#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

namespace Qel {

// An error answer of the XING API: its identifier, its message and the reasons by field.
class XingError
{
public:
    XingError(QString errorName, QString errorMessage, std::optional<QMap<QString, QString>> errors)
        : errorName(std::move(errorName))
        , errorMessage(std::move(errorMessage))
        , errors(std::move(errors))
    {
    }

    // The error document in `data`; nothing when it is not JSON, not an object, or lacks
    // error_name or message. `errors` is set only when the document has an errors list.
    static std::optional<XingError> errorWithJSONData(const QByteArray &data);

    QString errorName;
    QString errorMessage;
    std::optional<QMap<QString, QString>> errors;
};

} // namespace Qel

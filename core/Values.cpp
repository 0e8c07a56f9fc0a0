/*
 * Decides by a variant's stored type, not by what QVariant could convert it to, so a list, a map
 * or an invalid value is false. IsNumberOne settles booleans and texts itself and leaves the type
 * check for the rest to BoolValue.
 */
#include "core/Values.h"

#include <QString>

namespace Qel::Values {

bool BoolValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return value.toLongLong() != 0;
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble() != 0.0;
    case QMetaType::QString: {
        const QString text = value.toString().trimmed();
        if (text.isEmpty())
            return false;
        const QChar first = text.front();
        if (first == QLatin1Char('Y') || first == QLatin1Char('y') || first == QLatin1Char('T')
            || first == QLatin1Char('t'))
            return true;
        bool ok = false;
        // The whole text must be an integer: "-2" is true, while "0", "1.5" and "on" are false.
        const long long n = text.toLongLong(&ok);
        return ok && n != 0;
    }
    default:
        return false;
    }
}

bool IsNumberOne(const QVariant &value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (value.typeId() == QMetaType::QString)
        return false;
    // BoolValue keeps non-numeric types out; a 2 passes it and fails the comparison.
    return BoolValue(value) && value.toDouble() == 1.0;
}

} // namespace Qel::Values

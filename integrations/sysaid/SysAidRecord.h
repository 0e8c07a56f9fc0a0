#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

namespace Qel {

// A record of the SysAid API: a type tag and an ordered list of text fields, each
// absent (a null text) or holding a text.
class SysAidRecord
{
public:
    virtual ~SysAidRecord() = default;

    // The API's name for the type ("login", "apiSysAidUser").
    virtual QString Tag() const = 0;
    // The type's own name, which also names its element when records are read.
    virtual QString TypeName() const = 0;
    // The fields, in declaration order.
    virtual const QStringList &FieldNames() const = 0;
    // A new, empty record of the same type.
    virtual std::unique_ptr<SysAidRecord> create() const = 0;

    QString value(const QString &field) const { return m_values.value(field); }
    void setValue(const QString &field, const QString &value) { m_values.insert(field, value); }

private:
    QMap<QString, QString> m_values;
};

} // namespace Qel

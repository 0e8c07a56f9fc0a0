/*
 * Describes the login record by its tag, type name and field names.
 */
#pragma once

#include "integrations/sysaid/SysAidRecord.h"

namespace Qel {

// The credentials of a SysAid login.
class SA_Login : public SysAidRecord
{
public:
    QString Tag() const override { return QStringLiteral("login"); }
    QString TypeName() const override { return QStringLiteral("SA_Login"); }
    const QStringList &FieldNames() const override
    {
        // Built once and kept for the whole run, so the returned reference stays valid after the
        // call.
        static const QStringList fields{QStringLiteral("accountId"), QStringLiteral("userName"),
                                        QStringLiteral("password")};
        return fields;
    }
    std::unique_ptr<SysAidRecord> create() const override { return std::make_unique<SA_Login>(); }
};

} // namespace Qel

/*
 * Describes a user record by its tag, type name and field names; the values are reached by name
 * through value().
 */
#pragma once

#include "integrations/sysaid/SysAidRecord.h"

namespace Qel {

// One SysAid user, with the 35 fields of the API's apiSysAidUser.
class SA_User : public SysAidRecord
{
public:
    QString Tag() const override { return QStringLiteral("apiSysAidUser"); }
    QString TypeName() const override { return QStringLiteral("SA_User"); }
    const QStringList &FieldNames() const override
    {
        // SysAidIntegration looks up "userName", "firstName", "lastName", "phone" and "cellphone"
        // by these exact spellings, so a name changed here must be changed there too.
        static const QStringList fields{
            "admin",     "agreement", "company",      "custInt1",         "custInt2",        "custList1",
            "custList2", "department", "disable",     "emailNotifications", "enableLoginToEup", "location",
            "manager",   "building",  "carNumber",    "cellphone",        "cubic",           "custNotes",
            "custText1", "custText2", "customDateFields", "customFields",  "displayName",     "email",
            "firstName", "floor",     "lastName",     "loginDomain",      "loginUser",       "notes",
            "phone",     "secondaryEmail", "sms",     "userManagerName",  "userName"};
        return fields;
    }
    // Makes a new, separate SA_User, which lets code that holds only a SysAidRecord create another
    // of the same type.
    std::unique_ptr<SysAidRecord> create() const override { return std::make_unique<SA_User>(); }
};

} // namespace Qel

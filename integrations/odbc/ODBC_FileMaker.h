#pragma once

#include "core/Contact.h"
#include "integrations/odbc/ODBC_PresetObj.h"

namespace Qel {

// The preset for a FileMaker Pro database, which can also show a contact's record in
// FileMaker Pro itself.
class ODBC_FileMaker : public ODBC_PresetObj
{
public:
    using ODBC_PresetObj::ODBC_PresetObj;
    static QString PresetName() { return QStringLiteral("FileMaker Pro"); }
    static bool IsBeta() { return true; }

    // Activates FileMaker Pro and shows the first record of its database "Contacts"
    // whose cell "First" is the contact's first name (FirstName()); logs "err" when the
    // script fails. The GUID is not used.
    void PopContact(const Contact &contact, const QString &uniqueID);

    // The first name of a contact: its display name up to the first space.
    static QString FirstName(const Contact &contact);
    static QString PopScript(const QString &firstName);
};

} // namespace Qel

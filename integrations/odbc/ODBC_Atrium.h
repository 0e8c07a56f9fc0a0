#pragma once

#include "integrations/odbc/ODBC_PresetObj.h"

namespace Qel {

// The preset for a Firebird database.
class ODBC_Atrium : public ODBC_PresetObj
{
public:
    using ODBC_PresetObj::ODBC_PresetObj;
    static QString PresetName() { return QStringLiteral("Firebird"); }
    static bool IsBeta() { return true; }
};

} // namespace Qel

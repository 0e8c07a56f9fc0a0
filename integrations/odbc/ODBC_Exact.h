#pragma once

#include "integrations/odbc/ODBC_PresetObj.h"

namespace Qel {

// The preset for a Microsoft SQL Server database.
class ODBC_Exact : public ODBC_PresetObj
{
public:
    using ODBC_PresetObj::ODBC_PresetObj;
    static QString PresetName() { return QStringLiteral("MSSQL"); }
    static bool IsBeta() { return true; }
};

} // namespace Qel

#pragma once

#include "integrations/odbc/ODBC_PresetObj.h"

namespace Qel {

// The preset for a FileFinder database.
class ODBC_FileFinder : public ODBC_PresetObj
{
public:
    using ODBC_PresetObj::ODBC_PresetObj;
    static QString PresetName() { return QStringLiteral("FileFinder"); }
    static bool IsBeta() { return true; }
};

} // namespace Qel

#pragma once

#include <QStringList>

namespace Qel {

// The catalogue of database presets.
class ODBC_Presets
{
public:
    // "Firebird", "MSSQL", "FileFinder", "FileMaker Pro".
    static QStringList ListPresets();
};

} // namespace Qel

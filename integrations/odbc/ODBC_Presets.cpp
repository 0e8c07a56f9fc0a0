/*
 * Lists the display names of the four concrete presets, asking each class so that a name is
 * spelled in one place.
 */
#include "integrations/odbc/ODBC_Presets.h"

#include "integrations/odbc/ODBC_Atrium.h"
#include "integrations/odbc/ODBC_Exact.h"
#include "integrations/odbc/ODBC_FileFinder.h"
#include "integrations/odbc/ODBC_FileMaker.h"

namespace Qel {

QStringList ODBC_Presets::ListPresets()
{
    return {ODBC_Atrium::PresetName(), ODBC_Exact::PresetName(), ODBC_FileFinder::PresetName(),
            ODBC_FileMaker::PresetName()};
}

} // namespace Qel

/*
 * Shows a contact in FileMaker Pro by building an AppleScript from the contact's first name and
 * running it.
 */
#include "integrations/odbc/ODBC_FileMaker.h"

#include "core/StringHelpers.h"
#include "platform/scripts/OsaScriptRunner.h"
#include "platform/ScriptRunner.h"
#include "platform/Services.h"
#include "platform/SystemLog.h"

namespace Qel {

QString ODBC_FileMaker::FirstName(const Contact &contact)
{
    const QString name = contact.ContactStr().trimmed();
    // Trimming comes first, since a leading space would be found at index 0 and leave an empty
    // name. " Anna Berg" becomes "Anna Berg", the space is at 4, and the result is "Anna"; a
    // single word is returned whole.
    const qsizetype space = name.indexOf(QLatin1Char(' '));
    return space < 0 ? name : name.left(space);
}

QString ODBC_FileMaker::PopScript(const QString &firstName)
{
    return QStringLiteral("tell application \"FileMaker Pro\"\n"
                          " activate\n"
                          " show (first record of database \"Contacts\" whose cell \"First\" = ")
        + AppleScriptStringLiteral(firstName) + QStringLiteral(")\nend tell");
}

void ODBC_FileMaker::PopContact(const Contact &contact, const QString &)
{
    if (Services::current()->scripts(OsaScriptRunner::Make)->Run(PopScript(FirstName(contact))).failed)
        SystemLog::Write(QStringLiteral("err"));
}

} // namespace Qel

// What the XING client reads of an answer, over arbitrary bytes: the error document,
// the user details' single display name, and every contact of a contacts page turned
// into a contact and matched against a term and a number.

#include "integrations/xing/Xing.h"
#include "integrations/xing/XingError.h"
#include "integrations/xing/XingIntegration.h"
#include "platform/Services.h"

#include <QDir>
#include <QJsonDocument>

#include <cstddef>
#include <cstdint>

using namespace Qel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static XingIntegration *integration = [] {
        Services::setCurrent(
            Services::make(QDir::temp().filePath(QStringLiteral("qel-fuzz-preferences.json")), InstallationConfig{}));
        return new XingIntegration();
    }();
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    (void)XingError::errorWithJSONData(bytes);
    const QVariant answer = QJsonDocument::fromJson(bytes).toVariant();
    (void)Xing::SingleDisplayName(answer.toMap());
    const QVariantList users = answer.toMap().value(QStringLiteral("contacts")).toMap().value(QStringLiteral("users")).toList();
    for (const QVariant &user : users) {
        Contact contact;
        integration->XingEntryToContact(user.toMap(), contact);
        (void)XingIntegration::ContactMatchesTerm(user, QStringLiteral("ann"));
        (void)XingIntegration::ContactMatchesPhone(user.toMap(), QStringLiteral("+49 30 1234567"));
    }
    return 0;
}

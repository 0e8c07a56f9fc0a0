#include "platform/CredentialStore.h"
#include "platform/secrets/SecretServiceCredentialStore.h"

#include <QObject>

namespace Qel {

// The Secret Service as the process's credential store, with libsecret and GLib loaded
// only by a process that reads or writes a secret.
class CredentialsModule : public QObject, public CredentialStoreModule
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qelintegration.Module/1" FILE "credentials_module.json")
    Q_INTERFACES(Qel::CredentialStoreModule)

public:
    std::shared_ptr<CredentialStore> MakeCredentialStore() override
    {
        return std::make_shared<SecretServiceCredentialStore>();
    }
};

} // namespace Qel

#include "CredentialsModule.moc"

#include "core/IntegrationModule.h"

#include <QObject>

// Defined nowhere: the module declares a type but cannot be loaded, as one built
// against a library this system lacks.
extern "C" void qel_test_defined_nowhere();

class BrokenModule : public QObject, public Qel::IntegrationModule
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qelintegration.Module/1" FILE "broken_module.json")
    Q_INTERFACES(Qel::IntegrationModule)

public:
    std::shared_ptr<Qel::QelIntegration> MakeIntegration(const QString &) override
    {
        qel_test_defined_nowhere();
        return nullptr;
    }
};

#include "BrokenModule.moc"

/*
 * Qt plug-in whose one factory method builds an address book feed from the books and time-out it
 * is given. Each call makes a separate feed, which lives as long as a caller holds it.
 */
#include "platform/addressbook/AddressBookFeed.h"
#include "platform/evolution/EvolutionAddressBookFeed.h"

#include <QObject>

namespace Qel {

class EvolutionModule : public QObject, public AddressBookFeedModule
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qelintegration.Module/1" FILE "evolution_module.json")
    Q_INTERFACES(Qel::AddressBookFeedModule)

public:
    std::shared_ptr<AddressBookFeed> MakeAddressBookFeed(const QStringList &books,
                                                         std::chrono::milliseconds timeout) override
    {
        return std::make_shared<EvolutionAddressBookFeed>(books, timeout);
    }
};

} // namespace Qel

#include "EvolutionModule.moc"

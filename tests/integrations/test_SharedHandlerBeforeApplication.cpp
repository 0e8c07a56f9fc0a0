// A host that asks for the handler before it makes its Qt application object, started
// with "-Beta": the handler still sees the argument. Run as
// "test_SharedHandlerBeforeApplication -Beta".

#include "integrations/BuiltInIntegrations.h"

#include "tests/support/TestServices.h"

#include <QCoreApplication>
#include <QTest>

using namespace Qel;

class TestSharedHandlerBeforeApplication : public QObject
{
    Q_OBJECT

public:
    explicit TestSharedHandlerBeforeApplication(QelIntegrationsHandler *handler) : m_handler(handler) {}

private slots:
    void betaModeFromTheProcessArguments()
    {
        QVERIFY(m_handler);
        QVERIFY(m_handler->IsBetaMode());
        QCOMPARE(m_handler, QelIntegrationsHandler::SharedIntegrationsHandler());
    }

private:
    QelIntegrationsHandler *m_handler;
};

int main(int argc, char **argv)
{
    QelTest::TestServices profile;
    QelIntegrationsHandler *handler = QelIntegrationsHandler::SharedIntegrationsHandler();
    QCoreApplication app(argc, argv);
    TestSharedHandlerBeforeApplication test(handler);
    // The test library must not take "-Beta" for one of its own options.
    return QTest::qExec(&test, QStringList{QCoreApplication::applicationFilePath()});
}

#include "test_SharedHandlerBeforeApplication.moc"

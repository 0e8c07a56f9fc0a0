// How a failure names an address: where it is, never what it carries.

#include "platform/FailureReport.h"

#include <QTest>
#include <QUrl>

using namespace Qel;

class TestFailureReport : public QObject
{
    Q_OBJECT

private slots:
    void addressesAreNamedWithoutTheirSecrets_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("named");
        QTest::newRow("user, password, query, fragment")
            << "https://ann:TOPSECRET@crm.example.com:8443/soap.php?token=QUERYSECRET#top"
            << "https://crm.example.com:8443/soap.php";
        QTest::newRow("a user alone") << "http://ann@127.0.0.1/x" << "http://127.0.0.1/x";
        QTest::newRow("nothing to drop") << "http://127.0.0.1:8080/sysaid/" << "http://127.0.0.1:8080/sysaid/";
        QTest::newRow("no host: a password would read as the path") << "ann:TOPSECRET@crm.example.com/x"
                                                                    << "(an address without a host)";
        QTest::newRow("does not parse") << "http://ann:TOPSECRET@[::1/x" << "(an address that cannot be read)";
    }
    void addressesAreNamedWithoutTheirSecrets()
    {
        QFETCH(QString, address);
        QFETCH(QString, named);
        QCOMPARE(FailureReport::Address(QUrl(address)), named);
    }
};

QTEST_GUILESS_MAIN(TestFailureReport)
#include "test_FailureReport.moc"

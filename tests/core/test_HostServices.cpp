/*
 * Checks two things a host gets from the core: translated phrases and the logo bytes of an
 * integration type. Both work through shared state: the language is set for the whole program, and
 * the image name travels to ImageType through a global variable. Each test therefore sets the
 * value it needs before it asks.
 */
#include "core/QelIntegration.h"
#include "core/Translations.h"
#include "platform/Services.h"

#include <QImage>
#include <QTemporaryDir>
#include <QTest>

using namespace Qel;

namespace {
// A type whose logo is the file named by the test row.
QString g_imageFile;
class ImageType : public QelIntegration
{
public:
    // Fills in the image name at each call, so the record follows whatever g_imageFile holds at
    // that moment. The record is mutable because this method is const.
    const IntegrationTypeRecord &TypeRecord() const override
    {
        m_record.image = g_imageFile;
        return m_record;
    }

private:
    mutable IntegrationTypeRecord m_record;
};
} // namespace

class TestHostServices : public QObject
{
    Q_OBJECT

private:
    // Holds the preferences file and deletes it with the test object, so it outlasts the test
    // functions.
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        // Runs once before the tests, which then share these services.
        Services::setCurrent(Services::make(m_dir.filePath("preferences.json"), InstallationConfig{}));
    }

    void germanCatalogue_data()
    {
        QTest::addColumn<QString>("phrase");
        QTest::addColumn<QString>("german");
        QTest::newRow("Enable") << "Enable" << "Aktivieren";
        QTest::newRow("Disable") << "Disable" << "Deaktivieren";
        QTest::newRow("Username") << "Username" << "Benutzername";
        QTest::newRow("Password") << "Password" << "Passwort";
        QTest::newRow("Security Token") << "Security Token" << "Sicherheitstoken";
        QTest::newRow("Account Id") << "Account Id" << "Konto-ID";
        QTest::newRow("Account Url") << "Account Url" << "Konto-URL";
        QTest::newRow("Unknown") << "Unknown" << "Unbekannt";
        QTest::newRow("Connected") << "Connected" << "Verbunden";
        QTest::newRow("Disconnected") << "Disconnected" << "Getrennt";
        QTest::newRow("display name") << "OS X Contacts" << "OS X Kontakte";
        QTest::newRow("product name stays") << "Salesforce" << "Salesforce";
        // A phrase the catalogue lacks comes back unchanged instead of empty.
        QTest::newRow("phrase without translation") << "Not in the catalogue" << "Not in the catalogue";
    }
    void germanCatalogue()
    {
        QFETCH(QString, phrase);
        QFETCH(QString, german);
        Translations::SetLanguage("de");
        QCOMPARE(Translations::Language(), QString("de"));
        QCOMPARE(Translations::TranslatePhrase(phrase), german);
        // Switching back must take effect at once. In English the phrase is its own translation,
        // so no second column is needed.
        Translations::SetLanguage("en");
        QCOMPARE(Translations::TranslatePhrase(phrase), phrase);
    }

    void neverNothing()
    {
        Translations::SetLanguage("fr"); // no catalogue: the English phrase
        QCOMPARE(Translations::TranslatePhrase("Enable"), QString("Enable"));
        // Even a null phrase gives a string that is not null.
        QVERIFY(!Translations::TranslatePhrase(QString()).isNull());
    }

    void integrationImages_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("readable");
        // The core holds the address book's logo; each module's own is checked with its type.
        QTest::newRow("addressbooklogo.png") << "addressbooklogo.png" << true;
        QTest::newRow("missing file") << "nothere.png" << false;
        // Differs from the first row only in its capitals, so the lookup must respect case on
        // every platform.
        QTest::newRow("wrong case") << "AddressBookLogo.png" << false;
        QTest::newRow("no file named") << "" << false;
    }
    void integrationImages()
    {
        QFETCH(QString, file);
        QFETCH(bool, readable);
        g_imageFile = file;
        const ImageType type;
        // The resource's encoded bytes, which a host decodes.
        const QByteArray bytes = type.TypeIntegrationImage();
        // A file that cannot be found gives an empty array, and the image decoded from it is null;
        // a readable one must also decode, not merely have bytes.
        QCOMPARE(!bytes.isEmpty(), readable);
        const QImage image = QImage::fromData(bytes);
        QCOMPARE(!image.isNull(), readable);
        if (readable)
            QCOMPARE(image.size(), QSize(128, 128));
    }
};

QTEST_MAIN(TestHostServices)
#include "test_HostServices.moc"

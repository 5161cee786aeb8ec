// The Minfos client factories: each service's end point from the base URL,
// the account and call time-out from the settings (the account's password
// enciphered there and never in a log line), and the account answering the
// server's authentication challenge.
#include "backend/settings/SettingsStore.h"
#include "backend/settings/StringCipher.h"
#include "minfos/ServiceProvider.h"
#include "minfos/soap/LegacyDataAccess.h"
#include "minfos/soap/Script.h"
#include "minfos/soap/SoapConnection.h"
#include "minfos/soap/wsdl_CustomerService.h"
#include "minfos/soap/wsdl_PharmacistService.h"
#include "minfos/soap/wsdl_PrescriberService.h"
#include "minfos/soap/wsdl_ProductService.h"
#include "tests/support/FakeSoapServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestMain.h"

#include <KDSoapClient/KDSoapClientInterface.h>

#include <QSettings>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;
using tvtest::FakeSoapServer;

namespace {

using EndPointOf = std::function<QString(const Minfos::ServiceProvider &)>;

template<auto factory>
EndPointOf endPointOf()
{
    return [](const Minfos::ServiceProvider &provider) {
        auto client = (provider.*factory)();
        // The factory has made the client interface; the end point is its.
        return client->clientInterface()->endPoint();
    };
}

const QByteArray getScriptsAction = "http://tempuri.org/IScriptService/GetScripts";
const QByteArray emptyScripts = "<GetScriptsResponse xmlns=\"http://tempuri.org/\"><GetScriptsResult/></GetScriptsResponse>";

} // namespace

Q_DECLARE_METATYPE(EndPointOf)

class TestServiceProvider : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QSettings> m_settings;

    Script::TNS__GetScriptsResponse probe(const Minfos::ServiceProvider &provider)
    {
        Script::ArrayOfint codes;
        codes.setInt({0});
        Script::GetScriptsRequest request;
        request.setScriptCodes(codes);
        Script::TNS__GetScripts parameters;
        parameters.setRequest(request);
        return provider.createScriptService()->getScripts(parameters);
    }

private Q_SLOTS:
    void init()
    {
        m_settings = tv::settings::open();
        m_settings->clear();
    }

    void endPoints_data()
    {
        QTest::addColumn<QString>("baseUrl");
        QTest::addColumn<EndPointOf>("endPointOf");
        QTest::addColumn<QString>("expected");
        using P = Minfos::ServiceProvider;
        const QString base = u"http://minfos.local:8080/Services"_s;
        QTest::newRow("LegacyDataAccess") << base << endPointOf<&P::createLegacyDataAccessService>()
                                          << base + u"/LegacyDataAccess/LegacyDataAccessService"_s;
        QTest::newRow("Customer") << base << endPointOf<&P::createCustomerService>() << base + u"/Customer/CustomerService"_s;
        QTest::newRow("Pharmacist") << base << endPointOf<&P::createPharmacistService>()
                                    << base + u"/Pharmacist/PharmacistService"_s;
        QTest::newRow("Prescriber") << base << endPointOf<&P::createPrescriberService>()
                                    << base + u"/Prescriber/PrescriberService"_s;
        QTest::newRow("Script") << base << endPointOf<&P::createScriptService>() << base + u"/Script/ScriptService"_s;
        QTest::newRow("Product") << base << endPointOf<&P::createProductService>() << base + u"/Product/ProductService"_s;
        // Nothing trimmed or checked, and never the built-in address.
        QTest::newRow("empty base") << QString() << endPointOf<&P::createScriptService>() << u"/Script/ScriptService"_s;
        QTest::newRow("base with a slash") << u"http://h/"_s << endPointOf<&P::createScriptService>()
                                           << u"http://h//Script/ScriptService"_s;
    }

    void endPoints()
    {
        QFETCH(QString, baseUrl);
        QFETCH(EndPointOf, endPointOf);
        QFETCH(QString, expected);
        Minfos::ServiceProvider provider(m_settings.get());
        provider.setBaseUrl(baseUrl);

        QCOMPARE(endPointOf(provider), expected);
    }

    void timeout_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("expected");
        QTest::newRow("not set") << QVariant() << 30000;
        QTest::newRow("set") << QVariant(1500) << 1500;
        QTest::newRow("zero would wait for ever") << QVariant(0) << 30000;
        QTest::newRow("negative") << QVariant(-1) << 30000;
        QTest::newRow("not a number") << QVariant(u"soon"_s) << 30000;
    }

    void timeout()
    {
        QFETCH(QVariant, stored);
        QFETCH(int, expected);
        if (stored.isValid())
            m_settings->setValue(QLatin1StringView(Minfos::soapkeys::timeout), stored);
        Minfos::ServiceProvider provider(m_settings.get());

        QCOMPARE(provider.createScriptService()->clientInterface()->timeout(), expected);
        QCOMPARE(provider.createLegacyDataAccessService()->clientInterface()->timeout(), expected);
        QCOMPARE(provider.createProductService()->clientInterface()->soapVersion(), KDSoapClientInterface::SOAP1_1);
    }

    // The server challenges the first request; the client answers with the
    // account, the built-in one unless the settings hold another.
    void account_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("stored");
        QTest::newRow("built-in account") << u"KTW38264"_s << u"Tq8mRz4LwK9sVb6NcXa3"_s << false;
        QTest::newRow("account from the settings") << u"pharmacy7"_s << u"n3w:Pa55 word"_s << true;
    }

    void account()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, stored);
        if (stored) {
            m_settings->setValue(QLatin1StringView(Minfos::soapkeys::user), user);
            m_settings->setValue(QLatin1StringView(Minfos::soapkeys::password), encryptString(password));
        }
        FakeSoapServer server;
        server.requireAccount(user, password);
        server.setReply(getScriptsAction, FakeSoapServer::envelope(emptyScripts));
        Minfos::ServiceProvider provider(m_settings.get());
        provider.setBaseUrl(server.baseUrl());
        tvtest::LogCapture log;

        const auto response = probe(provider);

        QVERIFY(response.hasValueForGetScriptsResult());
        const auto requests = server.requests();
        QCOMPARE(requests.size(), 2);
        QVERIFY(requests[0].authorization.isEmpty());
        QCOMPARE(requests[1].authorization, "Basic " + (user + u':' + password).toUtf8().toBase64());
        QVERIFY(!m_settings->value(QLatin1StringView(Minfos::soapkeys::password)).toString().contains(password));
        QVERIFY(!log.lines().join(u'\n').contains(password));
    }

    void refusedAccountFails()
    {
        FakeSoapServer server;
        server.requireAccount(u"KTW38264"_s, u"another"_s);
        server.setReply(getScriptsAction, FakeSoapServer::envelope(emptyScripts));
        Minfos::ServiceProvider provider(m_settings.get());
        provider.setBaseUrl(server.baseUrl());
        tvtest::LogCapture log;

        const auto response = probe(provider);

        QVERIFY(!response.hasValueForGetScriptsResult());
        QVERIFY(!log.lines().join(u'\n').contains(u"Tq8mRz4LwK9sVb6NcXa3"_s));
    }
};

TV_TEST_MAIN(TestServiceProvider)
#include "tst_serviceprovider.moc"

// Coverage-guided fuzzing of the Minfos SOAP replies as the generated clients
// read them: the input is the content of a SOAP 1.1 body, and every operation
// of the six services reads it as its reply, sent by the tests' SOAP service
// on loopback (KDSoap reads only what its own network access manager
// fetches). KDSoap's reading of the envelope is fuzzed with the generated
// code. Besides crashing, hanging or tripping a sanitizer, the run fails when
// a call ends without its done or error signal.
#include "tests/support/FakeSoapServer.h"
#include "tests/support/FuzzApplication.h"

#include "minfos/soap/wsdl_CustomerService.h"
#include "minfos/soap/wsdl_LegacyDataAccessService.h"
#include "minfos/soap/wsdl_PharmacistService.h"
#include "minfos/soap/wsdl_PrescriberService.h"
#include "minfos/soap/wsdl_ProductService.h"
#include "minfos/soap/wsdl_ScriptService.h"

#include <QEventLoop>

#include <cstdint>
#include <cstdlib>

namespace {

// Runs one asynchronous call to its end: its done or its error signal.
const QByteArray actions[] = {
    "http://tempuri.org/ICustomerService/GetCustomers",
    "http://tempuri.org/ILegacyDataAccessService/LegacyFindRecords",
    "http://tempuri.org/IPharmacistService/GetPharmacists",
    "http://tempuri.org/IPrescriberService/GetPrescribers",
    "http://tempuri.org/IProductService/GetProducts",
    "http://tempuri.org/IProductService/GetProductsByMnpns",
    "http://tempuri.org/IScriptService/GetScripts",
    "http://tempuri.org/IScriptService/SearchForScriptsByDispenseDate",
};

tvtest::FakeSoapServer &server()
{
    static tvtest::FakeSoapServer server;
    return server;
}

template<typename Client, typename Parameters, typename Response>
void call(Client &client, void (Client::*start)(const Parameters &), void (Client::*done)(const Response &),
          void (Client::*error)(const KDSoapMessage &))
{
    QEventLoop loop;
    bool ended = false;
    QObject::connect(&client, done, &loop, [&](const Response &) {
        ended = true;
        loop.quit();
    });
    QObject::connect(&client, error, &loop, [&](const KDSoapMessage &) {
        ended = true;
        loop.quit();
    });
    (client.*start)(Parameters());
    if (!ended)
        loop.exec();
    if (!ended)
        std::abort();
}

template<typename Client>
Client &client()
{
    static Client client;
    static const bool configured = [] {
        client.setEndPoint(server().baseUrl() + QStringLiteral("/Minfos"));
        client.setSoapVersion(KDSoapClientInterface::SOAP1_1);
        return true;
    }();
    (void)configured;
    return client;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    tvtest::startFuzzApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto reply = tvtest::FakeSoapServer::envelope(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    for (const QByteArray &action : actions)
        server().setReply(action, reply);
    server().clearRequests();

    using namespace Script;
    call(client<ScriptService>(), &ScriptService::asyncGetScripts, &ScriptService::getScriptsDone,
         &ScriptService::getScriptsError);
    call(client<ScriptService>(), &ScriptService::asyncSearchForScriptsByDispenseDate,
         &ScriptService::searchForScriptsByDispenseDateDone, &ScriptService::searchForScriptsByDispenseDateError);
    using Legacy::LegacyDataAccessService;
    call(client<LegacyDataAccessService>(), &LegacyDataAccessService::asyncLegacyFindRecords,
         &LegacyDataAccessService::legacyFindRecordsDone, &LegacyDataAccessService::legacyFindRecordsError);
    using Customer::CustomerService;
    call(client<CustomerService>(), &CustomerService::asyncGetCustomers,
         &CustomerService::getCustomersDone, &CustomerService::getCustomersError);
    using Pharmacist::PharmacistService;
    call(client<PharmacistService>(), &PharmacistService::asyncGetPharmacists,
         &PharmacistService::getPharmacistsDone, &PharmacistService::getPharmacistsError);
    using Prescriber::PrescriberService;
    call(client<PrescriberService>(), &PrescriberService::asyncGetPrescribers,
         &PrescriberService::getPrescribersDone, &PrescriberService::getPrescribersError);
    using Product::ProductService;
    call(client<ProductService>(), &ProductService::asyncGetProducts, &ProductService::getProductsDone,
         &ProductService::getProductsError);
    call(client<ProductService>(), &ProductService::asyncGetProductsByMnpns,
         &ProductService::getProductsByMnpnsDone, &ProductService::getProductsByMnpnsError);
    return 0;
}

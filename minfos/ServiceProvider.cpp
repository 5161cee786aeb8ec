#include "minfos/ServiceProvider.h"

#include "minfos/soap/LegacyDataAccess.h"
#include "minfos/soap/Script.h"
#include "minfos/soap/SoapConnection.h"
#include "minfos/soap/wsdl_CustomerService.h"
#include "minfos/soap/wsdl_PharmacistService.h"
#include "minfos/soap/wsdl_PrescriberService.h"
#include "minfos/soap/wsdl_ProductService.h"

#include <QSettings>

namespace Minfos {

ServiceProvider::ServiceProvider(QSettings *settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
{
}

ServiceProvider::~ServiceProvider() = default;

void ServiceProvider::setBaseUrl(const QString &baseUrl)
{
    m_baseUrl = baseUrl;
}

QString ServiceProvider::baseUrl() const
{
    return m_baseUrl;
}

std::unique_ptr<Legacy::LegacyDataAccessService> ServiceProvider::createLegacyDataAccessService() const
{
    return SoapConnection::fromSettings(*m_settings, m_baseUrl)
        .create<Legacy::LegacyDataAccessService>(u"LegacyDataAccess/LegacyDataAccessService");
}

std::unique_ptr<Customer::CustomerService> ServiceProvider::createCustomerService() const
{
    return SoapConnection::fromSettings(*m_settings, m_baseUrl).create<Customer::CustomerService>(u"Customer/CustomerService");
}

std::unique_ptr<Pharmacist::PharmacistService> ServiceProvider::createPharmacistService() const
{
    return SoapConnection::fromSettings(*m_settings, m_baseUrl)
        .create<Pharmacist::PharmacistService>(u"Pharmacist/PharmacistService");
}

std::unique_ptr<Prescriber::PrescriberService> ServiceProvider::createPrescriberService() const
{
    return SoapConnection::fromSettings(*m_settings, m_baseUrl)
        .create<Prescriber::PrescriberService>(u"Prescriber/PrescriberService");
}

std::unique_ptr<Script::ScriptService> ServiceProvider::createScriptService() const
{
    return SoapConnection::fromSettings(*m_settings, m_baseUrl).create<Script::ScriptService>(u"Script/ScriptService");
}

std::unique_ptr<Product::ProductService> ServiceProvider::createProductService() const
{
    return SoapConnection::fromSettings(*m_settings, m_baseUrl).create<Product::ProductService>(u"Product/ProductService");
}

} // namespace Minfos

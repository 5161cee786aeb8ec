#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QSettings;

namespace Legacy { class LegacyDataAccessService; }
namespace Customer { class CustomerService; }
namespace Pharmacist { class PharmacistService; }
namespace Prescriber { class PrescriberService; }
namespace Script { class ScriptService; }
namespace Product { class ProductService; }

namespace Minfos {

// Makes the Minfos service clients for the integration. Each factory gives
// a new client without a parent that the caller owns: its end point is the
// base URL, "/" and the service's path; it speaks SOAP 1.1 with the account
// and the call time-out read from the settings at that moment. Main thread.
class ServiceProvider : public QObject
{
    Q_OBJECT
public:
    // The settings object stays the caller's and must outlive the provider.
    explicit ServiceProvider(QSettings *settings, QObject *parent = nullptr);
    ~ServiceProvider() override;

    void setBaseUrl(const QString &baseUrl);
    QString baseUrl() const;

    std::unique_ptr<Legacy::LegacyDataAccessService> createLegacyDataAccessService() const;
    std::unique_ptr<Customer::CustomerService> createCustomerService() const;
    std::unique_ptr<Pharmacist::PharmacistService> createPharmacistService() const;
    std::unique_ptr<Prescriber::PrescriberService> createPrescriberService() const;
    std::unique_ptr<Script::ScriptService> createScriptService() const;
    std::unique_ptr<Product::ProductService> createProductService() const;

private:
    QSettings *m_settings;
    QString m_baseUrl;
};

} // namespace Minfos

#pragma once

#include "tests/support/FakeHttpServer.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace tvtest {

// The Fred cloud's TPI interface on 127.0.0.1: a FakeHttpServer that knows
// the paths of the three operations the Fred NXT client sends, where the
// client's address setting must point, the orders, drugs and vendors that the
// Fred NXT Office integration reads, and the recorded replies of the cloud
// kept as fixtures (tests/data/frednxt/<endpoint>_<case>.json,
// tests/data/frednxtoffice/<endpoint>_<case>.json).
class FakeFredCloud : public FakeHttpServer
{
    Q_OBJECT
public:
    static inline const QString patientsPath = QStringLiteral("/tpi/v1.2/Patients");
    static inline const QString scriptsByDispensedDatePath = QStringLiteral("/tpi/v1.2/DispenseScripts/PII/DispensedDate");
    static inline const QString scriptsByModifiedDatePath = QStringLiteral("/tpi/v1.2/DispenseScripts/PII");

    static inline const QString ordersPath = QStringLiteral("/tpi/v1.2/Orders");
    // The paths as the server sees them, percent-encoding undone.
    static QString drugPath(const QString &barcode);
    static QString vendorPath(const QString &code);

    explicit FakeFredCloud(QObject *parent = nullptr);

    // Standing 200 replies: for each barcode (code) of the object, its value
    // as the JSON body.
    void setDrugs(const QJsonObject &byBarcode);
    void setVendors(const QJsonObject &byCode);
    // How many GET requests reached the path so far.
    int gets(const QString &path) const;

    // "http://127.0.0.1:<port>", the cloud's address without a path.
    QString address() const;
    // The address of the TPI interface, what the client's requests start with.
    QString tpiBaseUrl() const;

    // A fixture by name, e.g. "patients_full" or "frednxtoffice/orders_mixed"
    // (a name without a folder is one of the Fred NXT client's); empty when
    // there is none.
    static QByteArray fixture(const QString &name);
    // A 200 reply with the fixture as its JSON body.
    static Reply fixtureReply(const QString &name);
};

} // namespace tvtest

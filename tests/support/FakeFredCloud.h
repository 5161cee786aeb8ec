#pragma once

#include "tests/support/FakeHttpServer.h"

#include <QByteArray>
#include <QString>

namespace tvtest {

// The Fred cloud's TPI interface on 127.0.0.1: a FakeHttpServer that knows
// the paths of the three operations the Fred NXT client sends, where the
// client's address setting must point, and the recorded replies of the cloud
// kept as fixtures (tests/data/frednxt/<endpoint>_<case>.json).
class FakeFredCloud : public FakeHttpServer
{
    Q_OBJECT
public:
    static inline const QString patientsPath = QStringLiteral("/tpi/v1.2/Patients");
    static inline const QString scriptsByDispensedDatePath = QStringLiteral("/tpi/v1.2/DispenseScripts/PII/DispensedDate");
    static inline const QString scriptsByModifiedDatePath = QStringLiteral("/tpi/v1.2/DispenseScripts/PII");

    explicit FakeFredCloud(QObject *parent = nullptr);

    // "http://127.0.0.1:<port>", the cloud's address without a path.
    QString address() const;
    // The address of the TPI interface, what the client's requests start with.
    QString tpiBaseUrl() const;

    // A fixture by name, e.g. "patients_full"; empty when there is none.
    static QByteArray fixture(const QString &name);
    // A 200 reply with the fixture as its JSON body.
    static Reply fixtureReply(const QString &name);
};

} // namespace tvtest

#pragma once

#include "partners/corumclear/ClearConnect.h"
#include "partners/dbframe/SqlServerPartnerApi.h"

#include <QMap>
#include <QString>

// The Corum Clear dispensing system: scripts only, read from the view
// Tolvane.Prescriptions of its SQL Server database. Scripts are wanted from
// construction on and no switch of theirs is stored; invoices never.
//
// Every connection test first asks Corum's ClearConnect program for the
// current connection details; what it answers replaces the stored settings.
// The test runs on the calling (main) thread and blocks it: for at most the
// ClearConnect time-out (30 s), up to 1 s for the partner mutex and the
// 2-second connection and login time-outs.
//
// A poll runs its database work on Qt's global thread pool with a copy of
// the connection settings taken when it starts, holding the partner mutex
// while it uses the connection "CORUM CLEAR DRIVER". The test takes the
// mutex too before it uses that name; should a worker keep it for longer
// than a second, the test goes on under a name of its own.
class CorumClearApi : public dbframe::SqlServerPartnerApi
{
    Q_OBJECT

public:
    explicit CorumClearApi(QObject *parent = nullptr);

    // Reads the connection settings and the enabled switch, writing back
    // what it read; an enabled integration then tests its partner at once.
    void loadSettings() override;
    QCoro::Task<ScriptsResult> getScripts(tip::GetScriptsArguments arguments) override;
    // Takes ClearConnect's details, then counts the prescriptions; the
    // outcome is in error(), empty when it passed.
    bool testConnection() override;
    QString identifier() const override;

    // Runs ClearConnect with the access code and returns its pairs; empty
    // when it gave none.
    QMap<QString, QString> fetchClearConnectDetails() const;
    // The ClearConnect program and its time-out; the installed one by default.
    void setClearConnect(const corumclear::ClearConnect &clearConnect) { m_clearConnect = clearConnect; }

    static QString connectionName() { return QStringLiteral("CORUM CLEAR DRIVER"); }
    // The test's connection while a worker holds the partner mutex.
    static QString busyTestConnectionName() { return QStringLiteral("CORUM CLEAR DRIVER (test)"); }

private:
    void takeClearConnectDetails();

    corumclear::ClearConnect m_clearConnect;
};

// A database partner's connection: what the main thread builds of it reads
// no setting, and the trust in the server's certificate is read where the
// connection opens, on the worker's thread, as the setting says then. Read
// on the main thread, it waited for the settings file whenever another
// thread was writing the mark to it.
#include "backend/odbc/MSODBCClient.h"
#include "partners/dbframe/PartnerConnection.h"
#include "tests/support/TestMain.h"

#include <QSettings>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>

namespace {

void storeTrust(const QVariant &trust)
{
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tolvane Technology"),
                       QStringLiteral("Quellmark"));
    if (trust.isValid())
        settings.setValue(QStringLiteral("TrustMSSQLServerCertificate"), trust);
    else
        settings.remove(QStringLiteral("TrustMSSQLServerCertificate"));
}

} // namespace

class TestPartnerConnection : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void theTrustIsReadWhereTheConnectionOpens_data()
    {
        QTest::addColumn<QVariant>("whenBuilt");
        QTest::addColumn<QVariant>("whenOpened");
        QTest::addColumn<QString>("trust");
        QTest::newRow("never set") << QVariant() << QVariant() << QStringLiteral("yes");
        QTest::newRow("not trusted") << QVariant(false) << QVariant(false) << QStringLiteral("no");
        QTest::newRow("trusted once built") << QVariant(false) << QVariant(true) << QStringLiteral("yes");
        QTest::newRow("no longer trusted once built") << QVariant() << QVariant(false) << QStringLiteral("no");
    }

    void theTrustIsReadWhereTheConnectionOpens()
    {
        QFETCH(QVariant, whenBuilt);
        QFETCH(QVariant, whenOpened);
        QFETCH(QString, trust);
        storeTrust(whenBuilt);
        const MSODBCClient client;
        const tip::SqlDatabaseConfig config = dbframe::PartnerConnection::config(
            client, QStringLiteral("partner-connection-test"),
            {QStringLiteral("host"), QStringLiteral("db"), QStringLiteral("user"), QStringLiteral("pw")});
        QVERIFY2(!config.connectionString.contains(QLatin1String("TrustServerCertificate")),
                 qPrintable(config.connectionString));
        storeTrust(whenOpened);
        const QString opened = QtConcurrent::run([&config] {
                                   QString name = dbframe::PartnerConnection::open(config).databaseName();
                                   dbframe::PartnerConnection::remove(config.connectionName);
                                   return name;
                               }).result();
        QCOMPARE(opened, client.driverPart() + QStringLiteral("TrustServerCertificate=%1;Server=host;Database=db;UID=user;"
                                                              "PWD=pw;")
                                                   .arg(trust));
    }
};

TV_TEST_MAIN(TestPartnerConnection)
#include "tst_partnerconnection.moc"

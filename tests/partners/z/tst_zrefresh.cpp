// The day in the login password and the time of the daily login, as the local
// zone moves them. The process runs once on UTC, once east of it (UTC+10) and
// once west (UTC-5); each run checks the rows of its own zone. Catches a
// password made from the local date, and a daily login armed for a moment
// that has passed (which Qt refuses, ending the daily login for good).
#include "backend/settings/SettingsStore.h"
#include "backend/settings/StringCipher.h"
#include "network/Manager.h"
#include "partners/z/ZApi.h"
#include "partners/z/ZApiSettings.h"
#include "tests/support/Await.h"
#include "tests/support/FakeZOffice.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestMain.h"

#include <QTimeZone>

using tvtest::FakeZOffice;

namespace {

int localOffset()
{
    return QDateTime(QDate(2024, 5, 1), QTime(12, 0), QTimeZone::UTC).toLocalTime().offsetFromUtc();
}

QDateTime utc(int day, int hour, int minute = 0, int second = 0)
{
    return QDateTime(QDate(2024, 5, day), QTime(hour, minute, second), QTimeZone::UTC);
}

} // namespace

class TestZRefresh : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        tv::settings::open()->clear();
        network::currentManager = std::make_unique<network::Manager>();
    }

    void cleanup() { network::currentManager.reset(); }

    void runsInAKnownZone()
    {
        const QList<int> known{0, 10 * 3600, -5 * 3600};
        QVERIFY2(known.contains(localOffset()), qPrintable(QString::number(localOffset())));
    }

    void dailyLogin_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QDate>("passwordDay");
        QTest::addColumn<QString>("in");
        QTest::addColumn<int>("interval");
        const int hour = 3600 * 1000;
        switch (localOffset()) {
        case 0:
            QTest::newRow("noon") << utc(1, 12) << QDate(2024, 5, 1) << "12 hours 00 minutes and 03 seconds"
                                  << 12 * hour + 3000;
            QTest::newRow("just before midnight") << utc(1, 23, 59, 30) << QDate(2024, 5, 1)
                                                  << "00 hours 00 minutes and 33 seconds" << 33000;
            break;
        case 10 * 3600:
            // 08:00 on 1 May locally is still 30 April in UTC; the target is
            // midnight UTC after the local date, more than a day away.
            QTest::newRow("08:00 local") << QDateTime(QDate(2024, 4, 30), QTime(22, 0), QTimeZone::UTC) << QDate(2024, 4, 30)
                                         << "02 hours 00 minutes and 03 seconds" << 26 * hour + 3000;
            QTest::newRow("12:00 local") << utc(1, 2) << QDate(2024, 5, 1) << "22 hours 00 minutes and 03 seconds"
                                         << 22 * hour + 3000;
            break;
        case -5 * 3600:
            // 20:00 on 1 May locally is 01:00 on 2 May in UTC: midnight UTC
            // after the local date passed an hour ago, so the next one counts.
            QTest::newRow("20:00 local") << utc(2, 1) << QDate(2024, 5, 2) << "23 hours 00 minutes and 03 seconds"
                                         << 23 * hour + 3000;
            QTest::newRow("10:00 local") << utc(1, 15) << QDate(2024, 5, 1) << "09 hours 00 minutes and 03 seconds"
                                         << 9 * hour + 3000;
            break;
        default:
            QTest::newRow("unknown zone") << QDateTime() << QDate() << QString() << -1;
        }
    }

    void dailyLogin()
    {
        QFETCH(QDateTime, now);
        QFETCH(QDate, passwordDay);
        QFETCH(QString, in);
        QFETCH(int, interval);
        QVERIFY(now.isValid());

        FakeZOffice server;
        QVERIFY(server.listen());
        server.setAccount(QStringLiteral("KEY-9"), ZApiSettings::partnerKey(*tv::settings::open()));
        // The server takes only the password of this UTC day.
        server.setDay(passwordDay);
        auto settings = tv::settings::open();
        settings->setValue(ZApiSettings::urlStringKey, server.address());
        settings->setValue(ZApiSettings::accessKeyKey, encryptString(QStringLiteral("KEY-9")));
        settings->setValue(ZApiSettings::encipheredKey, true);
        settings->setValue(ZApiSettings::enabledKey, true);

        tvtest::LogCapture log;
        ZApi z;
        z.setClock([now] { return now; });
        z.loadSettings();
        QVERIFY(tvtest::waitUntil([&] { return !z.error().isEmpty() || z.isActive(); }));
        QCOMPARE(z.error(), QString());
        QVERIFY(z.isActive());
        QCOMPARE(z.tokenDate(), passwordDay);

        QVERIFY(z.refreshTimer()->isActive());
        QCOMPARE(z.refreshTimer()->interval(), interval);
        const QString line = QStringLiteral("ZApi::startRefreshTokenTimer \"Today's token will be refreshed in %1\"")
                                 .arg(in);
        // Armed at start and again by the login, at the same fixed time.
        QCOMPARE(log.messages(QStringLiteral("default")).filter(QStringLiteral("startRefreshTokenTimer")),
                 (QStringList{line, line}));
    }
};

TV_TEST_MAIN(TestZRefresh)
#include "tst_zrefresh.moc"

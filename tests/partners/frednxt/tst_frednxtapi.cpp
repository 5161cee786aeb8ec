// Fred NXT's extractions against the fake Fred cloud, run on pool threads as
// the handler runs them. Catches the wrong request for an initial or a later
// upload, monthly parts that skip or repeat a stretch of the window, records
// lost, reordered or written after their file moved on, a file handed on
// after a failed request, a request that hangs the extraction, calls that
// overlap, an access key kept or logged in the clear, and switches or bus
// answers that need the partner.
#include "backend/settings/SettingsStore.h"
#include "frednxt/client/Dispatcher.h"
#include "frednxt/client/FredNxtSettings.h"
#include "frednxt/models/FredDispensePlusTPI_Integration_Api_V1_1_Models_Patient.h"
#include "frednxt/models/FredDispensePlusTPI_Integration_Api_V1_2_Models_Script.h"
#include "cloud/pyxora/IntegrationManager.h"
#include "integration/handler/IntegrationHandler.h"
#include "network/Manager.h"
#include "partners/frednxt/FredNxtApi.h"
#include "tests/support/Await.h"
#include "tests/support/BusTerminal.h"
#include "tests/support/FakeFredCloud.h"
#include "tests/support/JsonArrayFile.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFuture>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

using namespace std::chrono_literals;
using tvtest::FakeFredCloud;
using Reply = tvtest::FakeHttpServer::Reply;
using Patient = FredDispensePlus::FredDispensePlusTPI_Integration_Api_V1_1_Models_Patient;
using Script = FredDispensePlus::FredDispensePlusTPI_Integration_Api_V1_2_Models_Script;
using Window = QList<std::pair<QString, QString>>;

namespace {

const QString accessKey = QStringLiteral("brantic-key-5e81d2");
const QString token = QStringLiteral("upload-token-3");

QJsonObject fixtureRecord(const QString &name)
{
    return QJsonDocument::fromJson(FakeFredCloud::fixture(name)).array().first().toObject();
}

// Records told apart by one text field.
QJsonArray records(const QString &fixture, const QString &field, const QStringList &values)
{
    QJsonArray array;
    for (const QString &value : values) {
        QJsonObject record = fixtureRecord(fixture);
        record.insert(field, value);
        array.append(record);
    }
    return array;
}

QJsonArray patients(const QStringList &names)
{
    return records(QStringLiteral("patients_full"), QStringLiteral("LastName"), names);
}

QJsonArray scripts(const QStringList &descriptions)
{
    return records(QStringLiteral("dispensescripts_full"), QStringLiteral("Description"), descriptions);
}

Reply served(const QJsonArray &array)
{
    return Reply{.body = QJsonDocument(array).toJson(QJsonDocument::Compact)};
}

// What the client's models make of the records: the file's records.
template<typename Model>
QJsonArray asModels(const QJsonArray &array)
{
    QJsonArray converted;
    for (const QJsonValue &value : array) {
        Model model;
        model.fromJsonObject(value.toObject());
        converted.append(model.asJsonObject());
    }
    return converted;
}

QString fileOf(const QString &kind)
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/frednxt_initialBuffer")
           + kind + QStringLiteral(".json");
}

// The buffer file as Qt and Python read it; a marker when either cannot.
QJsonArray parsedFile(const QString &kind)
{
    return tvtest::parsedJsonArrayFile(fileOf(kind)).value_or(QJsonArray{QStringLiteral("<unreadable>")});
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

QDateTime at(int year, int month, int day, int hour = 10)
{
    return QDateTime(QDate(year, month, day), QTime(hour, 0));
}

} // namespace

class TestFredNxtApi : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeFredCloud> m_cloud;
    std::unique_ptr<FredNxtApi> m_api;
    std::unique_ptr<tvtest::BusTerminal> m_terminal;

    // On a pool thread, as the handler's analytics job runs them; false when
    // the extraction did not end in time.
    bool extract(const QString &kind, const QDateTime &from, const QDateTime &to, bool isInitialUpload)
    {
        FredNxtApi *api = m_api.get();
        QFuture<void> future = QtConcurrent::run([api, kind, from, to, isInitialUpload] {
            if (kind == QLatin1String("Patient"))
                api->extractPatientData(from, to, isInitialUpload, nullptr, token);
            else
                api->extractScriptData(from, to, isInitialUpload, nullptr, token);
        });
        return tvtest::waitUntil([&future] { return future.isFinished(); }, 30s);
    }

    Window scriptWindows() const
    {
        Window windows;
        for (const auto &request : m_cloud->requests()) {
            if (request.path != FakeFredCloud::scriptsByDispensedDatePath
                && request.path != FakeFredCloud::scriptsByModifiedDatePath)
                continue;
            windows.append({request.query.queryItemValue(QStringLiteral("fromDate"), QUrl::FullyDecoded),
                            request.query.queryItemValue(QStringLiteral("toDate"), QUrl::FullyDecoded)});
        }
        return windows;
    }

    static bool settled()
    {
        return tvtest::waitUntil([] { return !FredDispensePlus::Dispatcher::instance()->isProcessing(); }, 20s);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
        // Several pool threads even on a machine with one core.
        QThreadPool::globalInstance()->setMaxThreadCount(std::max(4, QThreadPool::globalInstance()->maxThreadCount()));
    }

    void init()
    {
        tv::settings::open()->clear();
        m_cloud = std::make_unique<FakeFredCloud>();
        QVERIFY(m_cloud->listen());
        tv::settings::open()->setValue(FredDispensePlus::FredNxtSettings::baseUrlKey, m_cloud->address());
        m_api = std::make_unique<FredNxtApi>();
        m_api->loadSettings();
        m_api->setFredNxtApiBranticAccessKey(accessKey);
        m_api->setRequestWait(20s);
    }

    // The handlers made here made a cloud analytics link, which outlives
    // them; it goes while the event loop is still there for its timers.
    void cleanupTestCase()
    {
        PyxoraCloud::retireAnalyticsLink();
    }

    void cleanup()
    {
        QVERIFY(settled());
        m_api.reset();
        m_cloud.reset();
        m_terminal.reset();
        network::currentManager.reset();
    }

    // An initial upload: every patient and the history by dispensed date; a
    // later one: the patients changed since the window's start and the
    // scripts changed within the window. Both carry the pharmacy's key.
    void uploadsAskForTheirWindow_data()
    {
        QTest::addColumn<bool>("initial");
        QTest::addColumn<QString>("scriptsPath");
        QTest::addColumn<QString>("modifiedSince"); // "-": no filter
        QTest::newRow("initial") << true << FakeFredCloud::scriptsByDispensedDatePath << "-";
        QTest::newRow("later") << false << FakeFredCloud::scriptsByModifiedDatePath << "2024-03-01T10:00:00";
    }

    void uploadsAskForTheirWindow()
    {
        QFETCH(bool, initial);
        QFETCH(QString, scriptsPath);
        QFETCH(QString, modifiedSince);
        QVERIFY(extract(QStringLiteral("Patient"), at(2024, 3, 1), at(2024, 3, 20), initial));
        QVERIFY(extract(QStringLiteral("Script"), at(2024, 3, 1), at(2024, 3, 20), initial));
        const auto requests = m_cloud->requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[0].path, FakeFredCloud::patientsPath);
        if (modifiedSince == QLatin1String("-"))
            QVERIFY(!requests[0].query.hasQueryItem(QStringLiteral("modifiedDateTime")));
        else
            QCOMPARE(requests[0].query.queryItemValue(QStringLiteral("modifiedDateTime"), QUrl::FullyDecoded), modifiedSince);
        QCOMPARE(requests[1].path, scriptsPath);
        QCOMPARE(requests[1].query.queryItemValue(QStringLiteral("isHospitalOrFacilityPatient")), QStringLiteral("None"));
        for (const auto &request : requests)
            QCOMPARE(request.header("FredApiKey"), accessKey.toUtf8());
        QCOMPARE(scriptWindows(), (Window{{"2024-03-01T10:00:00", "2024-03-20T10:00:00"}}));
    }

    // Parts share their bounds, end at the window's end, and the cursor
    // moves on by calendar months from its own last value.
    void scriptWindowInMonthlyParts_data()
    {
        QTest::addColumn<QDateTime>("from");
        QTest::addColumn<QDateTime>("to");
        QTest::addColumn<Window>("parts");
        QTest::newRow("1 January to 15 March")
            << at(2023, 1, 1) << at(2023, 3, 15)
            << Window{{"2023-01-01T10:00:00", "2023-02-01T10:00:00"},
                      {"2023-02-01T10:00:00", "2023-03-01T10:00:00"},
                      {"2023-03-01T10:00:00", "2023-03-15T10:00:00"}};
        QTest::newRow("1 January to 1 March")
            << at(2023, 1, 1) << at(2023, 3, 1)
            << Window{{"2023-01-01T10:00:00", "2023-02-01T10:00:00"},
                      {"2023-02-01T10:00:00", "2023-03-01T10:00:00"},
                      {"2023-03-01T10:00:00", "2023-03-01T10:00:00"}};
        QTest::newRow("from 31 January")
            << at(2023, 1, 31) << at(2023, 4, 30)
            << Window{{"2023-01-31T10:00:00", "2023-02-28T10:00:00"},
                      {"2023-02-28T10:00:00", "2023-03-28T10:00:00"},
                      {"2023-03-28T10:00:00", "2023-04-28T10:00:00"},
                      {"2023-04-28T10:00:00", "2023-04-30T10:00:00"}};
        QTest::newRow("from 31 January, leap year")
            << at(2024, 1, 31) << at(2024, 3, 31)
            << Window{{"2024-01-31T10:00:00", "2024-02-29T10:00:00"},
                      {"2024-02-29T10:00:00", "2024-03-29T10:00:00"},
                      {"2024-03-29T10:00:00", "2024-03-31T10:00:00"}};
        QTest::newRow("one instant") << at(2024, 5, 5) << at(2024, 5, 5)
                                     << Window{{"2024-05-05T10:00:00", "2024-05-05T10:00:00"}};
        QTest::newRow("start after end") << at(2024, 5, 6) << at(2024, 5, 5) << Window{};
    }

    void scriptWindowInMonthlyParts()
    {
        QFETCH(QDateTime, from);
        QFETCH(QDateTime, to);
        QFETCH(Window, parts);
        m_cloud->setStanding("GET", FakeFredCloud::scriptsByModifiedDatePath, served(scripts({"a"})));
        QSignalSpy complete(m_api.get(), &IntegrationApi::writeToFileComplete);
        QVERIFY(extract(QStringLiteral("Script"), from, to, false));
        QCOMPARE(scriptWindows(), parts);
        QCOMPARE(complete.count(), 1);
        const QJsonArray file = parsedFile(QStringLiteral("Script"));
        QCOMPARE(file.size(), parts.size());
        if (!parts.isEmpty())
            QCOMPARE(file.first().toObject().value(QStringLiteral("Description")).toString(), QStringLiteral("a"));
        if (parts.isEmpty())
            QCOMPARE(contents(fileOf(QStringLiteral("Script"))), QByteArray("[]"));
    }

    // Exactly the served records, in the served order, each as the client's
    // model has it; the finished file is announced with its names, the
    // window's end, the upload's kind and token.
    void filesHoldTheServedRecords()
    {
        const QJsonArray people = patients({"Zed", "Amy", "Kim"});
        m_cloud->enqueue("GET", FakeFredCloud::patientsPath, served(people));
        const QJsonArray january = scripts({"j2", "j1"});
        const QJsonArray february = scripts({});
        const QJsonArray march = scripts({"m3", "m1", "m2"});
        for (const QJsonArray &part : {january, february, march})
            m_cloud->enqueue("GET", FakeFredCloud::scriptsByDispensedDatePath, served(part));
        QSignalSpy complete(m_api.get(), &IntegrationApi::writeToFileComplete);
        QSignalSpy failed(m_api.get(), &IntegrationApi::writeToFileFailed);

        QVERIFY(extract(QStringLiteral("Patient"), at(2024, 1, 1), at(2024, 3, 15), true));
        QVERIFY(extract(QStringLiteral("Script"), at(2024, 1, 1), at(2024, 3, 15), true));

        QCOMPARE(failed.count(), 0);
        QCOMPARE(parsedFile(QStringLiteral("Patient")), asModels<Patient>(people));
        QJsonArray all = january;
        for (const QJsonArray &part : {february, march})
            for (const QJsonValue &record : part)
                all.append(record);
        QCOMPARE(parsedFile(QStringLiteral("Script")), asModels<Script>(all));
        // The wire's own spelling of two patient keys stays.
        const QJsonObject first = parsedFile(QStringLiteral("Patient")).first().toObject();
        QVERIFY(first.contains(QStringLiteral("FacililityId")));
        QVERIFY(first.contains(QStringLiteral("IsHospitalorFacilityPatient")));

        QCOMPARE(complete.count(), 2);
        const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QCOMPARE(complete[0], (QVariantList{fileOf(QStringLiteral("Patient")),
                                            appData + QStringLiteral("/frednxt_initialBufferPatient.gzip"),
                                            at(2024, 3, 15), true, QStringLiteral("patient"), QStringLiteral("frednxt"),
                                            token}));
        QCOMPARE(complete[1], (QVariantList{fileOf(QStringLiteral("Script")),
                                            appData + QStringLiteral("/frednxt_initialBufferScript.gzip"),
                                            at(2024, 3, 15), true, QStringLiteral("script"), QStringLiteral("frednxt"),
                                            token}));
    }

    // A failed patient request leaves the file unfinished and says so; the
    // next extraction starts it afresh.
    void failedPatientRequestFinishesNothing()
    {
        m_cloud->enqueue("GET", FakeFredCloud::patientsPath, Reply{.status = 500, .body = "{}"});
        QSignalSpy complete(m_api.get(), &IntegrationApi::writeToFileComplete);
        QSignalSpy failed(m_api.get(), &IntegrationApi::writeToFileFailed);
        tvtest::LogCapture log;
        QVERIFY(extract(QStringLiteral("Patient"), at(2024, 2, 1), at(2024, 2, 2), false));
        QCOMPARE(complete.count(), 0);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed[0][1].toString(), QStringLiteral("patient"));
        QCOMPARE(contents(fileOf(QStringLiteral("Patient"))), QByteArray("["));
        const QStringList errors =
            log.messages(QStringLiteral("default")).filter(FredNxtApi::patientsLabel + QStringLiteral("  Error getting scripts from: "));
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().contains(QStringLiteral("Todate:")), qPrintable(errors.first()));

        const QJsonArray people = patients({"Bea"});
        m_cloud->enqueue("GET", FakeFredCloud::patientsPath, served(people));
        QVERIFY(extract(QStringLiteral("Patient"), at(2024, 2, 1), at(2024, 2, 2), false));
        QCOMPARE(complete.count(), 1);
        QCOMPARE(parsedFile(QStringLiteral("Patient")), asModels<Patient>(people));
    }

    // A failed month: the others are still asked for, but the file is not
    // handed on as whole.
    void failedScriptPartFailsTheFile()
    {
        m_cloud->enqueue("GET", FakeFredCloud::scriptsByModifiedDatePath, served(scripts({"a"})));
        m_cloud->enqueue("GET", FakeFredCloud::scriptsByModifiedDatePath, Reply{.status = 503, .body = "{}"});
        m_cloud->enqueue("GET", FakeFredCloud::scriptsByModifiedDatePath, served(scripts({"c"})));
        QSignalSpy complete(m_api.get(), &IntegrationApi::writeToFileComplete);
        QSignalSpy failed(m_api.get(), &IntegrationApi::writeToFileFailed);
        tvtest::LogCapture log;
        QVERIFY(extract(QStringLiteral("Script"), at(2024, 1, 1), at(2024, 3, 15), false));
        QCOMPARE(scriptWindows().size(), 3);
        QCOMPARE(complete.count(), 0);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed[0], (QVariantList{fileOf(QStringLiteral("Script")), QStringLiteral("script"),
                                          QStringLiteral("frednxt")}));
        QCOMPARE(log.messages(QStringLiteral("default")).filter(FredNxtApi::modifiedLabel).size(), 1);
    }

    // Extraction after extraction from changing pool threads: one request at
    // a time, rejected ones sent again in between, none left waiting.
    void hundredExtractionsOneRequestAtATime()
    {
        m_cloud->setStanding("GET", FakeFredCloud::patientsPath, served(patients({"p"})));
        m_cloud->setStanding("GET", FakeFredCloud::scriptsByModifiedDatePath, served(scripts({"s"})));
        m_cloud->setLatency(2ms);
        QSignalSpy complete(m_api.get(), &IntegrationApi::writeToFileComplete);
        int expectedRequests = 0;
        for (int i = 0; i < 100; ++i) {
            const QString kind = i % 2 ? QStringLiteral("Script") : QStringLiteral("Patient");
            if (i % 5 == 3) {
                // Twice rejected, the third time answered.
                const QString path = i % 2 ? FakeFredCloud::scriptsByModifiedDatePath : FakeFredCloud::patientsPath;
                for (int rejection = 0; rejection < 2; ++rejection)
                    m_cloud->enqueue("GET", path, Reply{.status = 401, .body = "{}"});
                expectedRequests += 2;
            }
            QVERIFY2(extract(kind, at(2024, 6, 1), at(2024, 6, 2), false), qPrintable(QString::number(i)));
            ++expectedRequests;
        }
        QCOMPARE(complete.count(), 100);
        QCOMPARE(m_cloud->requests().size(), expectedRequests);
        QCOMPARE(m_cloud->maxInFlight(), 1);
    }

    // A request that outlasts the wait fails the extraction, which does not
    // hang; its late answer writes nothing into the file.
    void unansweredRequestEndsTheWait()
    {
        m_api->setRequestWait(300ms);
        Reply late = served(patients({"late"}));
        late.delay = 1500ms;
        m_cloud->enqueue("GET", FakeFredCloud::patientsPath, late);
        QSignalSpy failed(m_api.get(), &IntegrationApi::writeToFileFailed);
        tvtest::LogCapture log;
        QVERIFY(extract(QStringLiteral("Patient"), at(2024, 2, 1), at(2024, 2, 2), false));
        QCOMPARE(failed.count(), 1);
        QCOMPARE(log.messages(QStringLiteral("default")).filter(FredNxtApi::patientsLabel + QStringLiteral("    TIME OUT")).size(), 1);
        QVERIFY(settled());
        QTest::qWait(50);
        QCOMPARE(contents(fileOf(QStringLiteral("Patient"))), QByteArray("["));
    }

    // The program ends (its integration handler goes) while the handler's
    // extraction thread runs Fred NXT's patient step, whose request the main
    // thread makes and answers: the Fred cloud answers within a second, but
    // only once the main thread reads it. The handler goes within a bound
    // far below the request's wait; it does not hold the main thread until
    // that wait runs out (sixteen minutes by default, once for every request
    // of the step and of every month of a script history). The step's wait
    // ends as the handler goes, so the step is over and the integration goes
    // with the handler.
    void theHandlerGoesWhileAnExtractionWaitsForItsRequest()
    {
        constexpr auto requestWait = 60s;
        constexpr auto bound = 20s;
        IntegrationHandler::Setup setup;
        setup.makeIntegrations = [](IntegrationHandler *handler) {
            return QList<IntegrationHandler::Published>{{QStringLiteral("FredNxtApi"), new FredNxtApi(handler)}};
        };
        setup.connectionsCount = [] { return 0; };
        auto handler = std::make_unique<IntegrationHandler>(nullptr, nullptr, setup);
        auto *api = qobject_cast<FredNxtApi *>(handler->integrations().value(QStringLiteral("frednxt")).data());
        QVERIFY(api);
        api->setEnabled(true);
        api->setRequestWait(requestWait);
        Reply answer = served(patients({"Ann"}));
        answer.delay = 1s;
        m_cloud->enqueue("GET", FakeFredCloud::patientsPath, answer);
        handler->extractAnalyticsData(QStringLiteral("frednxt"), at(2024, 2, 1), at(2024, 2, 2), false, token);
        QVERIFY(tvtest::waitUntil([this] {
            const auto requests = m_cloud->requests();
            return std::any_of(requests.cbegin(), requests.cend(), [](const auto &request) {
                return request.path == FakeFredCloud::patientsPath;
            });
        }));

        const QPointer<FredNxtApi> gone(api);
        QElapsedTimer going;
        going.start();
        handler.reset();
        const qint64 took = going.elapsed();
        QVERIFY2(took < std::chrono::milliseconds(bound).count(),
                 qPrintable(QStringLiteral("the handler took %1 ms to go").arg(took)));
        QVERIFY2(gone.isNull(), "the step still waited when the handler went");
    }

    // The key is stored enciphered, a key from an earlier version in the
    // clear is read and enciphered, and no log line of an extraction shows it.
    void accessKeyStaysSecret()
    {
        QSignalSpy changed(m_api.get(), &FredNxtApi::fredNxtBranticAccessKeyChanged);
        m_api->setFredNxtApiBranticAccessKey(accessKey);
        QCOMPARE(changed.count(), 1); // also when unchanged
        QCOMPARE(m_api->fredNxtBranticAccessKey(), accessKey);
        QCOMPARE(m_api->property("fredNxtBranticAccessKey").toString(), accessKey);
        tv::settings::open()->sync();
        QVERIFY(!contents(tvtest::TestEnvironment::instance()->settingsFile()).contains(accessKey.toUtf8()));

        tvtest::LogCapture log;
        m_cloud->setStanding("GET", FakeFredCloud::patientsPath, Reply{.status = 401, .body = "{}"});
        QVERIFY(extract(QStringLiteral("Patient"), at(2024, 2, 1), at(2024, 2, 2), true));
        QVERIFY(!log.lines().isEmpty());
        for (const QString &line : log.lines())
            QVERIFY2(!line.contains(accessKey), qPrintable(line));
        QVERIFY(settled());

        const QString legacy = QStringLiteral("legacy-plain-key-77");
        {
            auto settings = tv::settings::open();
            settings->remove(FredNxtApi::accessKeyEncipheredKey);
            settings->setValue(FredNxtApi::accessKeyKey, legacy);
        }
        FredNxtApi earlier;
        earlier.loadSettings();
        QCOMPARE(earlier.fredNxtBranticAccessKey(), legacy);
        tv::settings::open()->sync();
        QVERIFY(!contents(tvtest::TestEnvironment::instance()->settingsFile()).contains(legacy.toUtf8()));
        QCOMPARE(FredNxtApi().fredNxtBranticAccessKey(), legacy);
    }

    // Switching on activates without a request and the bus hears it; the
    // timed polls succeed with nothing.
    void switchedOnWithoutThePartner()
    {
        network::currentManager = std::make_unique<network::Manager>();
        m_terminal = std::make_unique<tvtest::BusTerminal>();
        QVERIFY(m_terminal->start());
        FredNxtApi api; // a listener on the bus that now exists
        api.loadSettings();
        QVERIFY(!api.isActive());
        tvtest::LogCapture log;
        api.setEnabled(true);
        QVERIFY(api.isActive());
        QCOMPARE(log.messages(QStringLiteral("default")), QStringList{QStringLiteral("FRED NXT integration activated")});
        m_terminal->say(network::DataType::FredNxtIsEnabled, QString());
        QVERIFY(m_terminal->waitFor(network::DataType::FredNxtEnabled));
        QCOMPARE(m_terminal->messages(network::DataType::FredNxtEnabled), QStringList{QStringLiteral("true")});

        const auto scriptsPoll = tvtest::await(api.getScripts({at(2024, 1, 1), at(2024, 1, 2)}));
        QVERIFY(scriptsPoll && scriptsPoll->index() == 1);
        QVERIFY(std::get<1>(*scriptsPoll).prescriptions.isEmpty());
        const auto invoicesPoll = tvtest::await(api.getInvoices({at(2024, 1, 1), at(2024, 1, 2)}));
        QVERIFY(invoicesPoll && invoicesPoll->index() == 1);
        QVERIFY(std::get<1>(*invoicesPoll).invoices.isEmpty());
        QVERIFY(m_cloud->requests().isEmpty());
    }
};

TV_TEST_MAIN(TestFredNxtApi)
#include "tst_frednxtapi.moc"

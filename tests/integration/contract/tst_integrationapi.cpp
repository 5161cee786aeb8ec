// What the handler and QML rely on in every integration: the four switches and
// their change signals (also for an unchanged value), activation through the
// connection test, the base polls that count as success with nothing found,
// and a file finished on a pool thread reaching the handler on the main thread.
#include "tests/integration/contract/FakeIntegration.h"
#include "tests/support/Await.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

// Each slot builds its own FakeIntegration, so no switch, count or connection carries over from
// one test to the next. The tests look at it from three sides: through its setters and getters,
// through the meta-object that QML reads, and through an IntegrationApi reference as a caller
// holding the base type would. The last test adds a second thread and follows one file from the
// buffer calls through writeToFileComplete to dataExtractionComplete.
class TestIntegrationApi : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The row name is data too: the test picks the setter and getter by it, while the column holds
    // only the signal name. A name the test does not compare with falls through to the invoices
    // switch, so a new row needs its own branch in both lambdas.
    void switchesStartOffAndSignalEverySet_data()
    {
        QTest::addColumn<QByteArray>("signal");
        QTest::newRow("active") << QByteArray("activeChanged");
        QTest::newRow("enabled") << QByteArray("enabledChanged");
        QTest::newRow("prescriptions") << QByteArray("prescriptionsEnabledChanged");
        QTest::newRow("invoices") << QByteArray("invoicesEnabledChanged");
    }

    void switchesStartOffAndSignalEverySet()
    {
        QFETCH(QByteArray, signal);
        const QByteArray tag = QTest::currentDataTag();

        FakeIntegration integration;
        const auto set = [&](bool on) {
            if (tag == "active")
                integration.setActive(on);
            else if (tag == "enabled")
                integration.setEnabled(on);
            else if (tag == "prescriptions")
                integration.setPrescriptionsEnabled(on);
            else
                integration.setInvoicesEnabled(on);
        };
        const auto get = [&] {
            return tag == "active"          ? integration.isActive()
                   : tag == "enabled"       ? integration.isEnabled()
                   : tag == "prescriptions" ? integration.isPrescriptionsEnabled()
                                            : integration.isInvoicesEnabled();
        };
        // indexOfSignal wants the normalised signature, so "activeChanged" is looked up as
        // "activeChanged()". It returns -1 for an unknown signal, which is caught before the index
        // is used.
        const int index = integration.metaObject()->indexOfSignal(signal + "()");
        QVERIFY(index >= 0);
        // The signal is known only at run time, so the spy takes a QMetaMethod instead of a member
        // pointer.
        QSignalSpy spy(&integration, integration.metaObject()->method(index));

        QCOMPARE(get(), false);
        set(false); // unchanged, still announced
        QCOMPARE(spy.count(), 1);
        set(true);
        QCOMPARE(get(), true);
        set(true);
        // One signal for the first set(false) and one for each set(true), the second of which
        // changed nothing: 1 + 2 = 3.
        QCOMPARE(spy.count(), 3);
        set(false);
        QCOMPARE(get(), false);
        QCOMPARE(spy.count(), 4);

        // No switch moves another.
        const int others = int(integration.isActive()) + int(integration.isEnabled())
                           + int(integration.isPrescriptionsEnabled()) + int(integration.isInvoicesEnabled());
        // The switch under test is off again by now, so a sum of 0 means that all four are off.
        QCOMPARE(others, 0);
    }

    // QML sees active read-only and enabled writable through the setter
    // (overrides included), with the signals in their published order.
    void qmlSeesTheSwitchesAndTheFileSignals()
    {
        FakeIntegration integration;
        // The base's own meta-object is used, so that nothing a subclass declares enters the
        // counts and indexes below.
        const QMetaObject *meta = &IntegrationApi::staticMetaObject;

        const QMetaProperty active = meta->property(meta->indexOfProperty("active"));
        QVERIFY(active.isValid());
        QVERIFY(!active.isWritable());
        QCOMPARE(active.notifySignal().name(), QByteArray("activeChanged"));
        // setProperty returns false for a declared property without a setter and leaves the value
        // alone.
        QVERIFY(!integration.setProperty("active", true));
        QCOMPARE(integration.isActive(), false);

        QSignalSpy enabledChanged(&integration, &IntegrationApi::enabledChanged);
        QVERIFY(integration.setProperty("enabled", true));
        QCOMPARE(integration.isEnabled(), true);
        QCOMPARE(enabledChanged.count(), 1);
        // propertyCount includes inherited properties such as objectName; taking off the offset
        // leaves the three that IntegrationApi declares itself.
        QCOMPARE(meta->propertyCount() - meta->propertyOffset(), 3);
        // What the polls wait for or gave up, told by the handler: read only.
        const QMetaProperty missing = meta->property(meta->indexOfProperty("missingRecords"));
        QVERIFY(missing.isValid());
        QVERIFY(!missing.isWritable());
        QCOMPARE(missing.notifySignal().name(), QByteArray("missingRecordsChanged"));
        QSignalSpy missingChanged(&integration, &IntegrationApi::missingRecordsChanged);
        integration.setMissingRecords(QStringLiteral("Given up, never returned by the partner: a-9"));
        integration.setMissingRecords(QStringLiteral("Given up, never returned by the partner: a-9"));
        // Unlike the switches, this text is announced only when it changes: two equal sets give
        // one signal.
        QCOMPARE(missingChanged.count(), 1);
        QCOMPARE(integration.property("missingRecords").toString(),
                 QStringLiteral("Given up, never returned by the partner: a-9"));

        // moc numbers signals in the order of their declaration, so a signal inserted or moved in
        // the base shifts the entries after it and fails here. The signatures are in normalised
        // form, without spaces, const or references.
        const QList<QByteArray> expected{
            "activeChanged()",
            "enabledChanged()",
            "prescriptionsEnabledChanged()",
            "invoicesEnabledChanged()",
            "missingRecordsChanged()",
            "writeToFileComplete(QString,QString,QDateTime,bool,QString,QString,QString)",
            "dataExtractionComplete(QString,QString,QDateTime,bool,QString,QString,QString)",
        };
        for (int i = 0; i < expected.size(); ++i) {
            const QMetaMethod method = meta->method(meta->methodOffset() + i);
            QCOMPARE(method.methodSignature(), expected[i]);
            QCOMPARE(method.methodType(), QMetaMethod::Signal);
        }
        const QList<QByteArray> parameters{"fileName", "fileNameZip", "dateTime", "isInitialUpload",
                                           "fileType", "dispensingName", "token"};
        // Offset 6 is the seventh entry above, dataExtractionComplete. QML handlers can use these
        // parameter names, so renaming one can break them.
        QCOMPARE(meta->method(meta->methodOffset() + 6).parameterNames(), parameters);
        // Signals only: no slots or invokables on the base.
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
            QCOMPARE(meta->method(i).methodType(), QMetaMethod::Signal);
    }

    void tryActivateFollowsTheConnectionTest()
    {
        FakeIntegration integration;
        QSignalSpy activeChanged(&integration, &IntegrationApi::activeChanged);
        IntegrationApi &api = integration;

        QCOMPARE(api.tryActivate(), false);
        QCOMPARE(api.isActive(), false);
        integration.reachable = true;
        QCOMPARE(api.tryActivate(), true);
        QCOMPARE(api.isActive(), true);
        integration.reachable = false;
        QCOMPARE(api.tryActivate(), false);
        QCOMPARE(integration.connectionTests, 3);
        // One signal for each attempt, including the first, which found the integration inactive
        // and left it so.
        QCOMPARE(activeChanged.count(), 3);
    }

    void basePollsSucceedWithNothing()
    {
        FakeIntegration integration;
        IntegrationApi &api = integration;
        const QDateTime from(QDate(2024, 1, 1), QTime(0, 0));
        const QDateTime to = from.addDays(1);

        const auto scripts = tvtest::await(api.getScripts({from, to}));
        QVERIFY(scripts.has_value());
        // Index 1 is the complete result; std::get below would throw if the variant held another
        // alternative.
        QCOMPARE(scripts->index(), 1u);
        QVERIFY(std::get<tip::ScriptsCompleteResult>(*scripts).prescriptions.isEmpty());

        const auto invoices = tvtest::await(api.getInvoices({from, to}));
        QVERIFY(invoices.has_value());
        QCOMPARE(invoices->index(), 1u);
        QVERIFY(std::get<tip::InvoicesCompleteResult>(*invoices).invoices.isEmpty());
    }

    void baseHooksWriteNothing()
    {
        FakeIntegration integration;
        QSignalSpy done(&integration, &IntegrationApi::writeToFileComplete);
        const QString folder = tvtest::TestEnvironment::instance()->appDataLocation();
        // The folder may already hold files, so the listing is compared with the one from before
        // the hooks and not with an empty list.
        const QStringList before = QDir(folder).entryList(QDir::Files);
        integration.loadSettings();
        integration.extractPatientData({}, {}, true, nullptr, QString());
        integration.extractScriptData({}, {}, true, nullptr, QString());
        integration.extractPosData({}, {}, true, nullptr, QString());
        QCOMPARE(done.count(), 0);
        QCOMPARE(QDir(folder).entryList(QDir::Files), before);
        QCOMPARE(integration.isEnabled(), false);
    }

    // The hooks finish their files on a pool thread; the handler hears of each
    // one on the integration's own thread, with the file's seven values.
    void aFileFinishedOnAPoolThreadReachesTheMainThread()
    {
        FakeIntegration integration;
        const QString folder = tvtest::TestEnvironment::instance()->appDataLocation();
        QFile file(folder + QStringLiteral("/corumlots_initialBufferScript.json"));
        QFile twin(folder + QStringLiteral("/corumlots_initialBufferScript.gzip"));
        const QDateTime when(QDate(2024, 5, 6), QTime(7, 8, 9), QTimeZone::UTC);

        // The pool thread writes finishedOn before the job ends and this thread reads it only
        // after that, so it needs no lock.
        QThread *finishedOn = nullptr;
        QThread *relayedOn = nullptr;
        QVariantList relayed;
        // A direct connection runs the lambda on the emitting thread, which is what finishedOn has
        // to record. The default type would queue it to the integration's thread.
        connect(&integration, &IntegrationApi::writeToFileComplete, &integration,
                [&] { finishedOn = QThread::currentThread(); }, Qt::DirectConnection);
        // With this object as context the lambda runs on the main thread, so relayedOn and relayed
        // are touched only there.
        connect(&integration, &IntegrationApi::dataExtractionComplete, this,
                [&](QString fileName, QString fileNameZip, QDateTime dateTime, bool isInitialUpload, QString fileType,
                    QString dispensingName, QString token) {
                    relayedOn = QThread::currentThread();
                    relayed = {fileName, fileNameZip, dateTime, isInitialUpload, fileType, dispensingName, token};
                });

        // The job holds references to locals of this function, so it has to end before they go.
        // The && chain keeps the order reset, append, finalise and stops at the first step that
        // fails, which makes the result false.
        QFuture<bool> job = QtConcurrent::run([&] {
            return integration.resetBufferFile(&file)
                   && integration.appendObjectToBufferFile(QJsonObject{{QStringLiteral("n"), 1}}, &file)
                   && integration.finaliseBufferFile(QStringLiteral("script"), when, true, &file, &twin,
                                                     QStringLiteral("tok"));
        });
        QVERIFY(tvtest::waitUntil([&] { return job.isFinished(); }));
        QVERIFY(job.result());
        QVERIFY(finishedOn != nullptr);
        QVERIFY(finishedOn != QThread::currentThread());

        // The relay may still be waiting in the event queue when the job has ended, so it gets a
        // wait of its own.
        QVERIFY(tvtest::waitUntil([&] { return relayedOn != nullptr; }));
        QCOMPARE(relayedOn, QThread::currentThread());
        // The values stand in the order of the signal's parameters. "corumlots" is not passed to
        // finaliseBufferFile as an argument of its own, unlike the type, time, flag and token.
        QCOMPARE(relayed, (QVariantList{file.fileName(), twin.fileName(), when, true, QStringLiteral("script"),
                                        QStringLiteral("corumlots"), QStringLiteral("tok")}));
    }
};

// The Q_OBJECT class is defined in a .cpp file, so moc's output has to be included after it.
TV_TEST_MAIN(TestIntegrationApi)
#include "tst_integrationapi.moc"

// The Minfos supplier cache and the reading of legacy records: the SUPPLIER
// request for the configured pharmacy, a supplier kept under the code it was
// asked for with its values trimmed, an unknown code or a failed call that
// stores nothing and is asked for again, field names matched exactly, and a
// look-up on another thread while a fetch is under way.
#include "backend/settings/SettingsStore.h"
#include "minfos/LegacyRecords.h"
#include "minfos/ServiceProvider.h"
#include "minfos/SupplierStorage.h"
#include "tests/support/Await.h"
#include "tests/support/FakeSoapServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MinfosClient.h"
#include "tests/support/MinfosReplies.h"
#include "tests/support/SoapXml.h"
#include "tests/support/TestMain.h"

#include <QSettings>
#include <QThreadPool>

#include <atomic>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;
using tvtest::FakeSoapServer;
using tvtest::LegacyFields;
namespace minfosAction = tvtest::minfosAction;

namespace {

// Blanks surround supcode, name and postcode so that trimming shows. The record's own supcode,
// SIGMA once trimmed, differs from the SIG that the tests ask for. "Name" comes after "name" with
// another value, so matching without regard to letter case and keeping the last hit would yield
// "not the name".
const LegacyFields sigma{
    {u"phcode"_s, u"042"_s},        {u"supcode"_s, u" SIGMA "_s},      {u"name"_s, u"  Sigma Pharmaceuticals "_s},
    {u"street"_s, u"1 Main St"_s},  {u"street2"_s, u"Unit 4"_s},       {u"suburb"_s, u"Clayton"_s},
    {u"state"_s, u"VIC"_s},         {u"postcode"_s, u"3168 "_s},       {u"phone"_s, u"03 9000 0000"_s},
    {u"name2"_s, u"Sigma"_s},       {u"Name"_s, u"not the name"_s},
};

Legacy::Q1__Record legacyRecord(const LegacyFields &namesAndValues)
{
    Legacy::Q1__Record record;
    record.setFields(Minfos::fieldArray(namesAndValues));
    return record;
}

} // namespace

// QTest passes its data columns through Qt's meta-type system, and nothingStored_data() has a
// Reply as a column.
Q_DECLARE_METATYPE(tvtest::FakeSoapServer::Reply)

class TestSupplierStorage : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakeSoapServer> m_server;
    std::unique_ptr<QSettings> m_settings;
    // Holds the plain pointer of m_settings, so it must be gone before init() puts other settings
    // in their place.
    std::unique_ptr<Minfos::ServiceProvider> m_provider;

    // Builds the provider on first use, not in init(), so that a test can write its settings
    // beforehand. Later calls within a test reach the same provider and so the same cache, which
    // the tests on repeated look-ups rely on.
    Minfos::SupplierStorage &storage()
    {
        if (!m_provider) {
            m_provider = std::make_unique<Minfos::ServiceProvider>(m_settings.get());
            m_provider->setBaseUrl(m_server->baseUrl());
        }
        return *m_provider->supplierStorage();
    }

private Q_SLOTS:
    void init()
    {
        m_server = std::make_unique<FakeSoapServer>();
        m_settings = tv::settings::open();
        // Without this, the pharmacy code 042 written by request() could still be there in
        // nothingStored(), which expects the default 001.
        m_settings->clear();
    }

    void cleanup()
    {
        // The provider goes first, while the server it talks to and the settings it points to
        // still exist.
        m_provider.reset();
        m_server.reset();
    }

    void request()
    {
        // Has to come before the first storage() call, which builds the provider from these
        // settings.
        m_settings->setValue(u"Integration/minfosPharmacyCode"_s, u"042"_s);
        m_server->setReply(minfosAction::findRecords, tvtest::legacyRecordsReply({sigma}));

        QVERIFY(storage().contains(u"SIG"_s));

        tvtest::compareOnlyRequest(*m_server, "/LegacyDataAccess/LegacyDataAccessService", minfosAction::findRecords,
                                   u"LegacyFindRecords_supplier.xml"_s);
    }

    // Kept under the code asked for, not under the record's own; fetched
    // once.
    void storedUnderRequestedKey()
    {
        m_server->setReply(minfosAction::findRecords, tvtest::legacyRecordsReply({sigma}));
        tvtest::LogCapture log;
        // Starts as true so that the check below proves contains() cleared it. On the second call
        // it is already false, and the check there shows that a hit in the cache leaves it so.
        bool failed = true;

        QVERIFY(storage().contains(u"SIG"_s, &failed));

        QVERIFY(!failed);
        const Minfos::SupplierRecord s = storage().supplier(u"SIG"_s);
        QCOMPARE(s.phcode, u"042"_s);
        QCOMPARE(s.supcode, u"SIGMA"_s);
        QCOMPARE(s.name, u"Sigma Pharmaceuticals"_s);
        QCOMPARE(s.street, u"1 Main St"_s);
        QCOMPARE(s.street2, u"Unit 4"_s);
        QCOMPARE(s.suburb, u"Clayton"_s);
        QCOMPARE(s.state, u"VIC"_s);
        QCOMPARE(s.postcode, u"3168"_s);
        QCOMPARE(s.phone, u"03 9000 0000"_s);
        QCOMPARE(s.name2, u"Sigma"_s);
        // supplier() only looks in the cache: a code not held gives an empty record and sends
        // nothing, which the single request counted below confirms.
        QVERIFY(storage().supplier(u"SIGMA"_s).name.isEmpty());
        QVERIFY(storage().contains(u"SIG"_s, &failed));
        QVERIFY(!failed);
        QCOMPARE(m_server->requests().size(), 1);
        // One START and COMPLETE pair for two contains() calls: the second was answered without
        // another insert.
        QCOMPARE(log.messages(u"default"_s), (QStringList{u"Minfos::SupplierStorage::_insert(SIG)    START"_s,
                                                          u"Minfos::SupplierStorage::_insert(SIG)    COMPLETE"_s}));
    }

    void nothingStored_data()
    {
        // "failed" separates an answer that holds no supplier, which is no failure, from a call
        // that went wrong. contains() returns false for both, so the flag is the caller's one way
        // to tell them apart here.
        QTest::addColumn<FakeSoapServer::Reply>("reply");
        QTest::addColumn<bool>("failed");
        QTest::newRow("unknown code") << tvtest::legacyRecordsReply({}) << false;
        QTest::newRow("record without fields") << tvtest::legacyRecordsReply({std::nullopt}) << false;
        QTest::newRow("fault") << FakeSoapServer::fault(u"s:Server"_s, u"Table locked"_s) << true;
        QTest::newRow("HTTP error") << FakeSoapServer::httpError(503) << true;
    }

    void nothingStored()
    {
        QFETCH(FakeSoapServer::Reply, reply);
        QFETCH(bool, failed);
        m_server->setReply(minfosAction::findRecords, reply);
        tvtest::LogCapture log;
        // Starts as the opposite of what is expected, so a flag left untouched fails the
        // comparison in every row.
        bool fetchFailed = !failed;

        QVERIFY(!storage().contains(u"ZZZ"_s, &fetchFailed));

        QCOMPARE(fetchFailed, failed);
        // COMPLETE is logged after a fault or an HTTP error too, so it marks the end of the
        // attempt and not its success.
        QCOMPARE(log.messages(u"default"_s), (QStringList{u"Minfos::SupplierStorage::_insert(ZZZ)    START"_s,
                                                          u"Minfos::SupplierStorage::_insert(ZZZ)    COMPLETE"_s}));
        QVERIFY(storage().supplier(u"ZZZ"_s).supcode.isEmpty());
        // The pharmacy code defaults to the first pharmacy's.
        QCOMPARE(tvtest::elementTexts(m_server->requests().value(0).body, u"Value"),
                 (QStringList{u"001"_s, u"ZZZ"_s, u"001"_s, u"ZZZ"_s}));
        // Asked for again next time.
        QVERIFY(!storage().contains(u"ZZZ"_s));
        // One request for each of the two contains() calls; the supplier() call between them added
        // none.
        QCOMPARE(m_server->requests().size(), 2);
    }

    void findField_data()
    {
        QTest::addColumn<LegacyFields>("fields");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("foundName");
        QTest::addColumn<QString>("value");
        // Two fields share the name prod_no. The first wins and loses its tab, blank and line
        // break, giving 7500; the 1 is never returned.
        const LegacyFields product{{u"name"_s, u" Panadol "_s}, {u"prod_no"_s, u"\t7500 \n"_s}, {u"prod_no"_s, u"1"_s}};
        QTest::newRow("the first of its name, trimmed") << product << u"prod_no"_s << u"prod_no"_s << u"7500"_s;
        QTest::newRow("letter case counts") << product << u"Prod_No"_s << QString() << QString();
        QTest::newRow("blanks count") << product << u"prod_no "_s << QString() << QString();
        QTest::newRow("no fields") << LegacyFields{} << u"prod_no"_s << QString() << QString();
    }

    void findField()
    {
        QFETCH(LegacyFields, fields);
        QFETCH(QString, name);
        QFETCH(QString, foundName);
        QFETCH(QString, value);

        const Legacy::Q1__Field field = Minfos::findField(legacyRecord(fields), name);

        // A field that is not found comes back with an empty name and value. QString treats null
        // and empty as equal, so either passes here.
        QCOMPARE(field.name(), foundName);
        QCOMPARE(field.value(), value);
    }

    // A look-up on another thread that starts while the main thread waits
    // for the server waits for the fetch and finds the supplier it brought.
    void lookupWaitsForFetch()
    {
        // Also publishes the result: the worker writes "seen" before it sets this, and the main
        // thread reads "seen" only after finding it true.
        std::atomic<bool> done = false;
        std::optional<Minfos::SupplierRecord> seen;
        // Fetched on the main thread, since storage() builds the provider without any locking and
        // must not be called from the pool.
        Minfos::SupplierStorage *cache = &storage();
        // Runs when the request has arrived, thus while contains() below is still waiting for its
        // answer. The look-up is queued before the reply is returned.
        m_server->setHandler(minfosAction::findRecords, [&, cache](const FakeSoapServer::Request &) {
            QThreadPool::globalInstance()->start([&, cache] {
                seen = cache->supplier(u"SIG"_s);
                done = true;
            });
            return tvtest::legacyRecordsReply({sigma});
        });

        QVERIFY(storage().contains(u"SIG"_s));

        QVERIFY(tvtest::waitUntil([&] { return done.load(); }));
        QCOMPARE(seen->name, u"Sigma Pharmaceuticals"_s);
    }
};

TV_TEST_MAIN(TestSupplierStorage)
#include "tst_supplierstorage.moc"

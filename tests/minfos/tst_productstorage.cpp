// The Minfos product cache: when a product counts as expired, what a look-up
// that misses fetches and what it tells of a failed fetch, the MNPN index
// when two products share an MNPN, the TPP taken from the AMT references,
// the record lifetime, and look-ups from two threads while one of them waits
// for the Minfos server.
#include "backend/settings/SettingsStore.h"
#include "minfos/ProductStorage.h"
#include "minfos/ServiceProvider.h"
#include "minfos/soap/Product.h"
#include "minfos/soap/SoapConnection.h"
#include "tests/support/Await.h"
#include "tests/support/FakeSoapServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MinfosClient.h"
#include "tests/support/MinfosReplies.h"
#include "tests/support/TestMain.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QSettings>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <memory>
#include <optional>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using tvtest::FakeProduct;
using tvtest::FakeSoapServer;
namespace minfosAction = tvtest::minfosAction;

namespace {

const QDateTime start = QDateTime(QDate(2026, 3, 2), QTime(9, 30));

const FakeProduct amoxil{.code = 55012,
                         .mnpn = 77001,
                         .drugSchedule = 4,
                         .name = u"AMOXIL 500MG CAP 20"_s,
                         .quantityPerPackage = 20,
                         .references = {{u"MPUU"_s, u"1001"_s}, {u" TPP "_s, u"1002"_s}, {u"tpp"_s, u"1003"_s}}};

Minfos::ProductRecord record(int prodNo, int mnpn, const QDateTime &expiry, const QString &name = QString())
{
    return Minfos::ProductRecord{.prodNo = prodNo, .mnpn = mnpn, .drugSchedule = 2, .name = name,
                                 .tpp = u"9"_s, .quantityPerPackage = 1, .expiry = expiry};
}

Product::Product productWith(const QList<std::pair<QString, QString>> &references)
{
    QList<Product::AMTReference> list;
    for (const auto &[set, conceptCode] : references) {
        Product::AMTReference reference;
        reference.setReferenceSet(set);
        reference.setConceptCode(conceptCode);
        list << reference;
    }
    Product::ArrayOfAMTReference array;
    array.setAMTReference(list);
    Product::Product product;
    product.setAMTReferences(array);
    return product;
}

bool isEmptyRecord(const Minfos::ProductRecord &r)
{
    return r.prodNo == -1 && r.mnpn == -1 && r.drugSchedule == -1 && r.name.isEmpty() && r.tpp.isEmpty()
        && r.quantityPerPackage == -1 && !r.expiry.isValid();
}

} // namespace

class TestProductStorage : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakeSoapServer> m_server;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<Minfos::ServiceProvider> m_provider;
    QDateTime m_now;

    // A provider on the fake server, its clock at m_now; made after the
    // test has written the settings it reads.
    Minfos::ProductStorage &storage()
    {
        if (!m_provider) {
            m_provider = std::make_unique<Minfos::ServiceProvider>(m_settings.get());
            m_provider->setBaseUrl(m_server->baseUrl());
            m_provider->setClock([this] { return m_now; });
        }
        return *m_provider->productStorage();
    }

private Q_SLOTS:
    void init()
    {
        m_server = std::make_unique<FakeSoapServer>();
        m_settings = tv::settings::open();
        m_settings->clear();
        m_now = start;
    }

    void cleanup()
    {
        m_provider.reset();
        m_server.reset();
    }

    void freshness_data()
    {
        QTest::addColumn<qint64>("expiresInMs");
        QTest::addColumn<bool>("fresh");
        QTest::newRow("expiry equal to now is fresh") << qint64(0) << true;
        QTest::newRow("expiry later") << qint64(1) << true;
        QTest::newRow("expiry a millisecond ago") << qint64(-1) << false;
    }

    void freshness()
    {
        QFETCH(qint64, expiresInMs);
        QFETCH(bool, fresh);
        storage().insert(record(55012, 77001, start.addMSecs(expiresInMs)));
        tvtest::LogCapture log;

        QCOMPARE(storage()._containsFresh(55012), fresh);
        QCOMPARE(storage()._containsFreshMnpn(77001), fresh);

        // An expired product leaves the cache and the index.
        QCOMPARE(storage().product(55012).prodNo, fresh ? 55012 : -1);
        QCOMPARE(storage().productFromMnpn(77001).prodNo, fresh ? 55012 : -1);
        QCOMPARE(log.messages(u"default"_s).contains(u"Minfos::ProductStorage::_remove    Removed existing mapping "
                                                     "mnpn->prodno: 77001->55012"_s),
                 !fresh);
        QVERIFY(m_server->requests().isEmpty());
    }

    // contains and containsMnpn on a product that is fresh, expired or not
    // cached, with the server answering with the product, without it, with
    // a fault or with an HTTP error.
    void fetchOnMiss_data()
    {
        QTest::addColumn<bool>("byMnpn");
        QTest::addColumn<QString>("cached"); // "fresh", "expired" or "no"
        QTest::addColumn<QString>("server"); // "has it", "lacks it", "fault", "HTTP error"
        QTest::addColumn<bool>("found");
        QTest::addColumn<bool>("failed");
        for (const bool byMnpn : {false, true}) {
            const char *const way = byMnpn ? "by MNPN" : "by product number";
            const auto row = [&](const char *name) -> QTestData & {
                return QTest::addRow("%s, %s", way, name) << byMnpn;
            };
            row("fresh: no request") << u"fresh"_s << u"has it"_s << true << false;
            row("expired, still served: fetched again") << u"expired"_s << u"has it"_s << true << false;
            row("not cached, served") << u"no"_s << u"has it"_s << true << false;
            row("expired, no longer served") << u"expired"_s << u"lacks it"_s << false << false;
            row("not cached, fault") << u"no"_s << u"fault"_s << false << true;
            row("expired, HTTP error") << u"expired"_s << u"HTTP error"_s << false << true;
        }
    }

    void fetchOnMiss()
    {
        QFETCH(bool, byMnpn);
        QFETCH(QString, cached);
        QFETCH(QString, server);
        QFETCH(bool, found);
        QFETCH(bool, failed);
        const QByteArray action = byMnpn ? minfosAction::getProductsByMnpns : minfosAction::getProducts;
        if (server == u"has it")
            m_server->setHandler(action, tvtest::productCatalogue({amoxil}, byMnpn));
        else if (server == u"lacks it")
            m_server->setReply(action, tvtest::productsReply({}, byMnpn));
        else if (server == u"fault")
            m_server->setReply(action, FakeSoapServer::fault(u"s:Server"_s, u"Product store offline"_s));
        else
            m_server->setReply(action, FakeSoapServer::httpError(503));
        if (cached != u"no")
            storage().insert(record(55012, 77001, cached == u"fresh" ? start : start.addSecs(-1), u"OLD NAME"_s));
        tvtest::LogCapture log;
        bool fetchFailed = !failed;

        const bool result = byMnpn ? storage().containsMnpn(77001, &fetchFailed)
                                   : storage().contains(55012, &fetchFailed);

        QCOMPARE(result, found);
        QCOMPARE(fetchFailed, failed);
        const QStringList messages = log.messages(u"default"_s);
        const QString missed = byMnpn
            ? u"Minfos::ProductStorage::containsMnpn    mnpn 77001 is not found in the cache. This is not supposed to happen"_s
            : u"Minfos::ProductStorage::contains    prodno 55012 is not found in the cache. This is not supposed to happen"_s;
        if (cached == u"fresh") {
            QVERIFY(m_server->requests().isEmpty());
            QVERIFY(!messages.contains(missed));
            QCOMPARE(storage().product(55012).name, u"OLD NAME"_s);
            return;
        }
        QVERIFY(messages.contains(missed));
        tvtest::compareOnlyRequest(*m_server, "/Product/ProductService", action,
                                   byMnpn ? u"GetProductsByMnpns_mnpns.xml"_s : u"GetProducts_oneCode.xml"_s);
        const Minfos::ProductRecord p = byMnpn ? storage().productFromMnpn(77001) : storage().product(55012);
        if (found) {
            // The server's record, fresh for one day from now.
            QCOMPARE(p.prodNo, 55012);
            QCOMPARE(p.mnpn, 77001);
            QCOMPARE(p.drugSchedule, 4);
            QCOMPARE(p.name, u"AMOXIL 500MG CAP 20"_s);
            QCOMPARE(p.tpp, u"1002"_s);
            QCOMPARE(p.quantityPerPackage, 20);
            QCOMPARE(p.expiry, start.addSecs(86400));
            QVERIFY(messages.contains(u"Minfos::ProductStorage::_insert%1    Found #products: 1"_s.arg(
                byMnpn ? u"Mnpn(77001)"_s : u"(55012)"_s)));
        } else {
            QVERIFY(isEmptyRecord(p));
        }
    }

    void emptyRecord()
    {
        storage().insert(record(55012, 77001, start));

        QVERIFY(isEmptyRecord(storage().productFromMnpn(77002)));
        QVERIFY(isEmptyRecord(storage().product(55013)));
    }

    // The index keeps the product inserted last; dropping the earlier one
    // still erases the MNPN's entry.
    void twoProductsOneMnpn()
    {
        storage().insert(record(1, 7, start, u"first"_s));
        storage().insert(record(2, 7, start, u"second"_s));
        QCOMPARE(storage().productFromMnpn(7).name, u"second"_s);
        tvtest::LogCapture log;

        storage()._remove(1);

        QVERIFY(isEmptyRecord(storage().productFromMnpn(7)));
        QCOMPARE(storage().product(2).name, u"second"_s);
        QCOMPARE(log.messages(u"default"_s),
                 QStringList{u"Minfos::ProductStorage::_remove    Removed existing mapping mnpn->prodno: 7->1"_s});
        log.clear();
        storage()._remove(1); // no longer cached: nothing happens
        QVERIFY(log.messages(u"default"_s).isEmpty());
    }

    void tpp_data()
    {
        using References = QList<std::pair<QString, QString>>;
        QTest::addColumn<References>("references");
        QTest::addColumn<QString>("tpp");
        QTest::newRow("spaced and capitalised") << References{{u"MPUU"_s, u"1"_s}, {u" TPP "_s, u"2"_s}} << u"2"_s;
        QTest::newRow("the first of two") << References{{u"tpp"_s, u"3"_s}, {u"TPP"_s, u"4"_s}} << u"3"_s;
        QTest::newRow("concept code kept as sent") << References{{u"Tpp"_s, u" 5 "_s}} << u" 5 "_s;
        QTest::newRow("no TPP reference") << References{{u"TPUU"_s, u"6"_s}, {u"tp p"_s, u"7"_s}} << QString();
        QTest::newRow("no references") << References{} << QString();
    }

    void tpp()
    {
        using References = QList<std::pair<QString, QString>>;
        QFETCH(References, references);
        QFETCH(QString, tpp);

        QCOMPARE(Minfos::ProductRecord::fromProduct(productWith(references)).tpp, tpp);
    }

    void recordLifetime_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<qint64>("lifetime");
        QTest::newRow("not set: one day") << QVariant() << qint64(86400);
        QTest::newRow("an hour") << QVariant(3600) << qint64(3600);
        QTest::newRow("not a number: expires at once") << QVariant(u"long"_s) << qint64(0);
    }

    void recordLifetime()
    {
        QFETCH(QVariant, stored);
        QFETCH(qint64, lifetime);
        if (stored.isValid())
            m_settings->setValue(u"Integration/MinfosProductRecordTTL"_s, stored);
        m_server->setHandler(minfosAction::getProducts, tvtest::productCatalogue({amoxil}));
        storage();
        // Read when the provider was made, not again.
        m_settings->setValue(u"Integration/MinfosProductRecordTTL"_s, 5);

        QVERIFY(storage().contains(55012));

        QCOMPARE(storage().product(55012).expiry, start.addSecs(lifetime));
    }

    // A look-up on another thread that starts while the main thread waits
    // for the server on a miss waits for that fetch, and then finds the
    // product it brought.
    void lookupWaitsForFetch()
    {
        std::atomic<bool> done = false;
        std::optional<Minfos::ProductRecord> seen; // written by the pool thread before `done`
        Minfos::ProductStorage *cache = &storage();
        const auto catalogue = tvtest::productCatalogue({amoxil});
        m_server->setHandler(minfosAction::getProducts, [&, cache, catalogue](const FakeSoapServer::Request &request) {
            QThreadPool::globalInstance()->start([&, cache] {
                seen = cache->product(55012);
                done = true;
            });
            return catalogue(request);
        });

        QVERIFY(storage().contains(55012));

        QVERIFY(tvtest::waitUntil([&] { return done.load(); }));
        QCOMPARE(seen->prodNo, 55012);
        QCOMPARE(seen->name, u"AMOXIL 500MG CAP 20"_s);
    }

    // Look-ups on a pool thread while the main thread fills and reads the
    // cache: every one finds the product it looks for, whole.
    void lookupsFromTwoThreads()
    {
        storage().insert(record(1, 10, start.addSecs(60), u"steady"_s));
        std::atomic<bool> stop = false;
        std::atomic<int> wrong = 0;
        std::atomic<int> rounds = 0;
        Minfos::ProductStorage *cache = &storage();
        QThreadPool::globalInstance()->start([&, cache] {
            while (!stop) {
                if (!cache->contains(1) || cache->product(1).name != u"steady" || cache->productFromMnpn(10).prodNo != 1)
                    ++wrong;
                ++rounds;
            }
        });

        for (int i = 2; i < 1000; ++i) {
            storage().insert(record(i, 10 + i, start.addSecs(60), u"p%1"_s.arg(i)));
            QVERIFY(storage().contains(i));
            QCOMPARE(storage().productFromMnpn(10 + i).prodNo, i);
        }
        QVERIFY(tvtest::waitUntil([&] { return rounds.load() > 0; }));
        stop = true;
        QThreadPool::globalInstance()->waitForDone();

        QCOMPARE(wrong.load(), 0);
        QVERIFY(m_server->requests().isEmpty());
    }

    // A server that never answers holds a miss up for the call time-out
    // only: the look-up then reports a failed fetch, and the main thread's
    // timers run late by no more than that.
    void silentServer()
    {
        m_settings->setValue(QLatin1StringView(Minfos::soapkeys::timeout), 300);
        m_server->setReply(minfosAction::getProducts, FakeSoapServer::silence());
        storage();
        QElapsedTimer sinceBeat;
        qint64 longestGap = 0;
        int beats = 0;
        QTimer heartbeat;
        heartbeat.setInterval(20);
        connect(&heartbeat, &QTimer::timeout, this, [&] {
            longestGap = std::max(longestGap, sinceBeat.restart());
            ++beats;
        });
        std::optional<bool> found;
        bool failed = false;
        sinceBeat.start();
        heartbeat.start();
        QTimer::singleShot(50, this, [&] { found = storage().contains(55012, &failed); });

        QVERIFY(tvtest::waitUntil([&] { return found.has_value(); }));
        // The first beat after the call measures the gap it made.
        const int beatsBefore = beats;
        QVERIFY(tvtest::waitUntil([&] { return beats > beatsBefore; }));

        QVERIFY(!*found);
        QVERIFY(failed);
        QVERIFY(isEmptyRecord(storage().product(55012)));
        // Generous for a loaded machine, far below the default time-out.
        QVERIFY2(longestGap < 300 + 9000, qPrintable(u"longest gap %1 ms"_s.arg(longestGap)));
    }
};

TV_TEST_MAIN(TestProductStorage)
#include "tst_productstorage.moc"

// compressFile must write exactly what zlib writes for the same settings, in
// either framing, for every way the input can end against the 8 kB read block;
// and when anything goes wrong it must say so and leave no archive behind that
// looks finished.
#include "tests/support/TestMain.h"
#include "backend/compress/compressFile.h"

#include <QDir>
#include <QFile>
#include <QFuture>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <zlib.h>

#include <array>
#include <csignal>
#include <optional>

#include <sys/resource.h>

namespace {

constexpr int ZlibMode = 0;
constexpr int GzipMode = 1;

// Analytics-style records, repetitive like the real exports, with a run of raw
// random bytes now and then so deflate also has to emit stored-looking blocks.
QByteArray jsonLike(qsizetype size, quint32 seed)
{
    static const std::array<const char *, 6> names{"Aalto", "Brennan", "Castellanos", "Dube", "Eriksen", "Farouk"};
    static const std::array<const char *, 4> kinds{"dispense", "return", "stock", "order"};
    QRandomGenerator rng(seed);
    QByteArray out("[");
    out.reserve(size + 512);
    for (int record = 0; out.size() < size; ++record) {
        out += QStringLiteral(R"({"id":%1,"type":"%2","patient":"%3","qty":%4,"price":%5.%6,"note":")")
                   .arg(record)
                   .arg(QLatin1StringView(kinds[rng.bounded(int(kinds.size()))]))
                   .arg(QLatin1StringView(names[rng.bounded(int(names.size()))]))
                   .arg(rng.bounded(1, 500))
                   .arg(rng.bounded(10000))
                   .arg(rng.bounded(100), 2, 10, QLatin1Char('0'))
                   .toUtf8();
        if (record % 16 == 7) {
            for (int i = 0; i < 300; ++i)
                out += char(rng.bounded(256));
        }
        out += "\"},\n";
    }
    out.truncate(size);
    return out;
}

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QRandomGenerator rng(seed);
    QByteArray out(size, Qt::Uninitialized);
    for (char &c : out)
        c = char(rng.bounded(256));
    return out;
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.flush();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Run
{
    bool ok = false;
    QByteArray output;
    QString failure;
};

Run run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(120000))
        return {false, {}, program + QStringLiteral(" did not run: ") + process.errorString()};
    Run result;
    result.output = process.readAllStandardOutput();
    result.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!result.ok)
        result.failure = program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

// The reference: Python's binding to the system zlib, fed the whole file at once.
Run zlibReference(const QString &path, int level, int windowBits)
{
    static const QString script = QStringLiteral(
        "import sys, zlib\n"
        "data = open(sys.argv[1], 'rb').read()\n"
        "c = zlib.compressobj(int(sys.argv[2]), zlib.DEFLATED, int(sys.argv[3]), 8)\n"
        "sys.stdout.buffer.write(c.compress(data) + c.flush())\n");
    return run(QStringLiteral("python3"),
               {QStringLiteral("-c"), script, path, QString::number(level), QString::number(windowBits)});
}

// Inflates one complete stream and nothing else: a truncated stream or bytes
// after its end (an old file that was appended to) both count as failure.
std::optional<QByteArray> inflateAll(const QByteArray &compressed, int windowBits)
{
    z_stream stream{};
    if (inflateInit2(&stream, windowBits) != Z_OK)
        return std::nullopt;
    const auto end = qScopeGuard([&] { inflateEnd(&stream); });
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(compressed.data()));
    stream.avail_in = uInt(compressed.size());
    QByteArray out;
    std::array<char, 65536> buffer;
    int status = Z_OK;
    do {
        stream.next_out = reinterpret_cast<Bytef *>(buffer.data());
        stream.avail_out = uInt(buffer.size());
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END)
            return std::nullopt;
        out.append(buffer.data(), qsizetype(buffer.size() - stream.avail_out));
    } while (status != Z_STREAM_END);
    if (stream.avail_in != 0)
        return std::nullopt;
    return out;
}

} // namespace

class TestCompressFile : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString path(const QString &name) const { return m_dir.filePath(name); }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void matchesZlib_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("zlibLevel");
        QTest::addColumn<QByteArray>("magic");

        const QByteArray gzipMagic("\x1f\x8b\x08", 3);
        const QByteArray zlibBest("\x78\xda", 2);
        const QByteArray zlibDefault("\x78\x9c", 2);

        // The read block is 8192 bytes: the stream must be finished whether the
        // input ends inside a block, on its boundary, or is empty.
        QTest::newRow("gzip empty") << QByteArray() << GzipMode << 9 << 9 << gzipMagic;
        QTest::newRow("gzip 8191") << jsonLike(8191, 1) << GzipMode << 9 << 9 << gzipMagic;
        QTest::newRow("gzip 8192") << jsonLike(8192, 2) << GzipMode << 9 << 9 << gzipMagic;
        QTest::newRow("gzip 8193") << jsonLike(8193, 3) << GzipMode << 9 << 9 << gzipMagic;
        QTest::newRow("gzip 3 x 8192") << jsonLike(3 * 8192, 4) << GzipMode << 9 << 9 << gzipMagic;
        QTest::newRow("gzip 3 MB json") << jsonLike(3 * 1024 * 1024 + 17, 5) << GzipMode << 9 << 9 << gzipMagic;
        QTest::newRow("gzip 300 kB random") << randomBytes(300 * 1024, 6) << GzipMode << 9 << 9 << gzipMagic;
        QTest::newRow("zlib level 9") << jsonLike(100000, 7) << ZlibMode << 9 << 9 << zlibBest;
        QTest::newRow("zlib empty") << QByteArray() << ZlibMode << 9 << 9 << zlibBest;
        QTest::newRow("level 12 is 9") << jsonLike(100000, 8) << GzipMode << 12 << 9 << gzipMagic;
        QTest::newRow("level -5 is default") << jsonLike(100000, 9) << ZlibMode << -5 << -1 << zlibDefault;
        QTest::newRow("level 0 stores") << jsonLike(20000, 10) << GzipMode << 0 << 0 << gzipMagic;
    }

    void matchesZlib()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, mode);
        QFETCH(int, level);
        QFETCH(int, zlibLevel);
        QFETCH(QByteArray, magic);

        const QString source = path(QStringLiteral("source.json"));
        const QString destination = path(QStringLiteral("source.json.gzip"));
        QVERIFY(writeFile(source, content));
        QFile::remove(destination);

        QCOMPARE(compressFile(source, destination, level, mode), 0);
        const QByteArray compressed = readFile(destination);
        QVERIFY(compressed.startsWith(magic));

        const int windowBits = mode == GzipMode ? 31 : 15;
        const std::optional<QByteArray> restored = inflateAll(compressed, windowBits);
        QVERIFY(restored);
        QCOMPARE(restored->size(), content.size());
        QVERIFY(*restored == content);

        const Run reference = zlibReference(source, zlibLevel, windowBits);
        QVERIFY2(reference.ok, qPrintable(reference.failure));
        QCOMPARE(compressed.size(), reference.output.size());
        QVERIFY(compressed == reference.output);

        if (mode == GzipMode) {
            const Run check = run(QStringLiteral("gzip"), {QStringLiteral("-t"), destination});
            QVERIFY2(check.ok, qPrintable(check.failure));
        }
    }

    void replacesExistingDestination()
    {
        const QString source = path(QStringLiteral("small.json"));
        const QString destination = path(QStringLiteral("small.json.gzip"));
        const QByteArray content = jsonLike(5000, 11);
        QVERIFY(writeFile(source, content));
        // Longer than the new archive, so leftovers of it would show after the stream.
        const QByteArray previous = randomBytes(200000, 12);
        QVERIFY(writeFile(destination, previous));
        // Someone still reading the previous archive, an upload say.
        QFile reader(destination);
        QVERIFY(reader.open(QIODevice::ReadOnly));

        QTest::ignoreMessage(QtDebugMsg, "Cleaned Up zip file");
        QCOMPARE(compressFile(source, destination, 9, GzipMode), 0);
        QVERIFY(reader.readAll() == previous);

        const QByteArray compressed = readFile(destination);
        const std::optional<QByteArray> restored = inflateAll(compressed, 31);
        QVERIFY(restored);
        QVERIFY(*restored == content);
        const Run check = run(QStringLiteral("gzip"), {QStringLiteral("-t"), destination});
        QVERIFY2(check.ok, qPrintable(check.failure));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("destination");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QRegularExpression>("message");
        QTest::addColumn<bool>("destinationKept");

        const auto exactly = [](const QString &text) {
            return QRegularExpression(QRegularExpression::anchoredPattern(QRegularExpression::escape(text)));
        };
        const auto naming = [](const QString &text) {
            return QRegularExpression(QRegularExpression::escape(text));
        };
        const QString source = path(QStringLiteral("input.json"));

        const QString unreachable = path(QStringLiteral("no-such-folder/out.gzip"));
        QTest::newRow("destination folder missing")
            << source << unreachable << GzipMode
            << exactly(QStringLiteral("Error Opening Output File: ") + unreachable) << false;

        const QString missing = path(QStringLiteral("missing.json"));
        QTest::newRow("source missing")
            << missing << path(QStringLiteral("kept1.gzip")) << GzipMode << naming(missing) << true;

        // Opening a folder as a file is refused, so it is caught before the
        // destination is touched.
        QTest::newRow("source is a folder")
            << m_dir.path() << path(QStringLiteral("kept2.gzip")) << GzipMode << naming(m_dir.path()) << true;

        QTest::newRow("mode 2") << source << path(QStringLiteral("kept3.gzip")) << 2
                                << naming(QStringLiteral("mode 2")) << true;
        QTest::newRow("mode -1") << source << path(QStringLiteral("kept4.gzip")) << -1
                                 << naming(QStringLiteral("mode -1")) << true;

        // Compressing a file onto itself would first wipe the data to be read.
        QTest::newRow("destination is the source") << source << source << GzipMode << naming(source) << true;

        // Opens fine but every read fails (page 0 is never mapped): the error
        // surfaces only after the destination has been replaced.
        QTest::newRow("source read fails")
            << QStringLiteral("/proc/self/mem") << path(QStringLiteral("gone.gzip")) << GzipMode
            << naming(QStringLiteral("Error Reading Input File: /proc/self/mem")) << false;
    }

    void failures()
    {
        QFETCH(QString, source);
        QFETCH(QString, destination);
        QFETCH(int, mode);
        QFETCH(QRegularExpression, message);
        QFETCH(bool, destinationKept);

        QVERIFY(writeFile(path(QStringLiteral("input.json")), jsonLike(50000, 13)));
        if (destination != source && QFileInfo::exists(QFileInfo(destination).path()))
            QVERIFY(writeFile(destination, "previous archive"));
        const QByteArray before = readFile(destination);

        QTest::ignoreMessage(QtDebugMsg, message);
        QCOMPARE(compressFile(source, destination, 9, mode), -1);

        if (destinationKept) {
            QVERIFY(QFile::exists(destination));
            QCOMPARE(readFile(destination), before);
        } else {
            QVERIFY(!QFile::exists(destination));
        }
    }

    // A full disk, made real with the file size limit: whether the write fails
    // midway or only the very last byte does not fit, the call fails and
    // removes the partial archive.
    void writeFailureRemovesPartialArchive_data()
    {
        QTest::addColumn<qint64>("limitFromEnd");
        QTest::newRow("midway") << qint64(-600000);
        QTest::newRow("last byte") << qint64(-1);
    }

    void writeFailureRemovesPartialArchive()
    {
        QFETCH(qint64, limitFromEnd);

        const QString source = path(QStringLiteral("incompressible.bin"));
        const QString destination = path(QStringLiteral("incompressible.bin.gzip"));
        QVERIFY(writeFile(source, randomBytes(1024 * 1024, 14)));
        QCOMPARE(compressFile(source, destination, 9, GzipMode), 0);
        const qint64 fullSize = QFileInfo(destination).size();

        rlimit saved{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved;
        limited.rlim_cur = rlim_t(fullSize + limitFromEnd);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
        const auto restoreLimit = [&] {
            setrlimit(RLIMIT_FSIZE, &saved);
            std::signal(SIGXFSZ, oldHandler);
        };
        const auto restoreOnExit = qScopeGuard(restoreLimit);

        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Error Writing Output File: ")));
        const int result = compressFile(source, destination, 9, GzipMode);
        restoreLimit();

        QCOMPARE(result, -1);
        QVERIFY(!QFile::exists(destination));
    }

    // The real caller hands files to Qt's global pool, several at a time.
    void concurrentCallsStayIndependent()
    {
        constexpr int Jobs = 8;
        QList<QByteArray> contents;
        QList<QFuture<int>> futures;
        for (int i = 0; i < Jobs; ++i) {
            contents << jsonLike(400000 + i * 9000, 100 + i);
            const QString source = path(QStringLiteral("parallel%1.json").arg(i));
            QVERIFY(writeFile(source, contents.last()));
            QFile::remove(source + QStringLiteral(".gzip"));
        }
        for (int i = 0; i < Jobs; ++i) {
            const QString source = path(QStringLiteral("parallel%1.json").arg(i));
            futures << QtConcurrent::run(QThreadPool::globalInstance(), &compressFile, source,
                                         source + QStringLiteral(".gzip"), 9, i % 2 ? GzipMode : ZlibMode);
        }
        for (int i = 0; i < Jobs; ++i) {
            QCOMPARE(futures[i].result(), 0);
            const QString source = path(QStringLiteral("parallel%1.json").arg(i));
            const int windowBits = i % 2 ? 31 : 15;
            const QByteArray compressed = readFile(source + QStringLiteral(".gzip"));
            const Run reference = zlibReference(source, 9, windowBits);
            QVERIFY2(reference.ok, qPrintable(reference.failure));
            QVERIFY2(compressed == reference.output, qPrintable(QStringLiteral("job %1").arg(i)));
        }
    }
};

TV_TEST_MAIN(TestCompressFile)
#include "tst_compressfile.moc"

// The value helpers that every generated model converts its fields with, and
// the file element: which JSON each kind accepts, what it makes of it, the
// date-time round trip through UTC, the text helpers of URL parameters, and
// saving and loading a file.
#include "tests/support/LogCapture.h"
#include "tests/support/TestMain.h"
#include "cloud/runtime/HttpFileElement.h"
#include "cloud/runtime/ValueHelpers.h"

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimeZone>

namespace {
// Default settings, shared by the date-time checks.
const restruntime::DateTimeSettings iso;

QJsonValue json(const char *text)
{
    // A JSON value from its text ("undefined" for a missing key).
    if (qstrcmp(text, "undefined") == 0)
        return QJsonValue(QJsonValue::Undefined);
    // The text is wrapped in brackets because a document is read as an array or object: "42"
    // becomes "[42]" and element 0 is the number. Malformed text gives an empty array, whose
    // element 0 is undefined, so a typo in a row would look like a missing key.
    return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().at(0);
}
} // namespace

// Every reading test follows one pattern: the field starts with a recognisable value, the helper
// converts into it, and both the returned flag and the field are checked. This shows whether a
// rejected input left the field alone or overwrote it.
class TestValueHelpers : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Being accepted does not mean being converted. Scalars that are not whole numbers within 32
    // bits are accepted and store 0, while null, missing, array and object are refused and leave
    // the starting 99 in place.
    void intAcceptsAnyScalar_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<qint32>("value");
        QTest::newRow("whole number") << QByteArray("42") << true << 42;
        QTest::newRow("negative") << QByteArray("-7") << true << -7;
        // The digits are not parsed: the result is 0, not 12.
        QTest::newRow("string of digits") << QByteArray("\"12\"") << true << 0;
        QTest::newRow("fraction") << QByteArray("2.5") << true << 0;
        // This is 2 to the power 32, beyond the range of qint32.
        QTest::newRow("too big for 32 bits") << QByteArray("4294967296") << true << 0;
        QTest::newRow("boolean") << QByteArray("true") << true << 0;
        QTest::newRow("null") << QByteArray("null") << false << 99;
        QTest::newRow("missing") << QByteArray("undefined") << false << 99;
        QTest::newRow("array") << QByteArray("[1]") << false << 99;
        QTest::newRow("object") << QByteArray("{}") << false << 99;
    }
    void intAcceptsAnyScalar()
    {
        QFETCH(QByteArray, input);
        QFETCH(bool, accepted);
        QFETCH(qint32, value);
        // A value that no accepted row expects, so an untouched field is told apart from one set
        // to 0.
        qint32 field = 99;
        QCOMPARE(restruntime::fromJsonValue(field, json(input.constData())), accepted);
        QCOMPARE(field, value);
    }

    // For rejected rows the value column holds what the field contains afterwards, which is
    // usually its starting value: -1, "old", false or 2000-01-01.
    void otherKindsAcceptOnlyTheirOwn_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("value");
        QTest::newRow("double from number") << "double" << QByteArray("3") << true << "3";
        // Unlike the integer helper, this one refuses a string outright.
        QTest::newRow("double from string") << "double" << QByteArray("\"3\"") << false << "-1";
        QTest::newRow("double from null") << "double" << QByteArray("null") << false << "-1";
        QTest::newRow("string from string") << "string" << QByteArray("\"Añna\"") << true << "Añna";
        QTest::newRow("string from true") << "string" << QByteArray("true") << true << "true";
        QTest::newRow("string from false") << "string" << QByteArray("false") << true << "false";
        QTest::newRow("string from 0.1") << "string" << QByteArray("0.1") << true << "0.1";
        // Numbers become text with six significant digits, so 12345678 loses its last digits. Long
        // numeric identifiers sent as JSON numbers do not survive in a string field.
        QTest::newRow("string from big number") << "string" << QByteArray("12345678") << true << "1.23457e+07";
        QTest::newRow("string from object") << "string" << QByteArray("{}") << false << "old";
        QTest::newRow("string from null") << "string" << QByteArray("null") << false << "old";
        QTest::newRow("bool from true") << "bool" << QByteArray("true") << true << "true";
        QTest::newRow("bool from number") << "bool" << QByteArray("1") << false << "false";
        QTest::newRow("bool from text") << "bool" << QByteArray("\"true\"") << false << "false";
        QTest::newRow("date leap day") << "date" << QByteArray("\"2024-02-29\"") << true << "2024-02-29";
        // A string that is no real date is refused but still overwrites the field with an invalid
        // date, whose text is empty. A value that is not a string, as in the last row, leaves the
        // field as it was.
        QTest::newRow("date 30 February") << "date" << QByteArray("\"2024-02-30\"") << false << "";
        QTest::newRow("date month 13") << "date" << QByteArray("\"2024-13-01\"") << false << "";
        QTest::newRow("date from number") << "date" << QByteArray("20240229") << false << "2000-01-01";
    }
    void otherKindsAcceptOnlyTheirOwn()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, input);
        QFETCH(bool, accepted);
        QFETCH(QString, value);
        const QJsonValue in = json(input.constData());
        // The type of the local field selects the overload under test, so each kind needs its own
        // branch; whatever is not named here is treated as a date.
        if (kind == QLatin1String("double")) {
            double field = -1;
            QCOMPARE(restruntime::fromJsonValue(field, in), accepted);
            QCOMPARE(QString::number(field), value);
        } else if (kind == QLatin1String("string")) {
            QString field = QStringLiteral("old");
            QCOMPARE(restruntime::fromJsonValue(field, in), accepted);
            QCOMPARE(field, value);
        } else if (kind == QLatin1String("bool")) {
            bool field = false;
            QCOMPARE(restruntime::fromJsonValue(field, in), accepted);
            QCOMPARE(field ? QStringLiteral("true") : QStringLiteral("false"), value);
        } else {
            QDate field(2000, 1, 1);
            QCOMPARE(restruntime::fromJsonValue(field, in), accepted);
            QCOMPARE(field.toString(Qt::ISODate), value);
        }
    }

    void writtenValues()
    {
        QCOMPARE(restruntime::toJsonValue(QDate(2024, 2, 29)), QJsonValue(QStringLiteral("2024-02-29")));
        // An invalid date is written as an empty string, not as null.
        QCOMPARE(restruntime::toJsonValue(QDate()), QJsonValue(QString()));
        QCOMPARE(restruntime::toJsonValue(qint32(-3)), QJsonValue(-3));
        QCOMPARE(restruntime::toJsonValue(2.5), QJsonValue(2.5));
        QCOMPARE(restruntime::toJsonValue(false), QJsonValue(false));
        QCOMPARE(restruntime::toJsonValue(QStringLiteral("x")), QJsonValue(QStringLiteral("x")));
    }

    // The test runs ten hours ahead of UTC (TZ=AEST-10).
    void dateTimesTravelInUtcWithoutMilliseconds()
    {
        const QDateTime local(QDate(2024, 5, 1), QTime(13, 0, 0, 456));
        // Guards the zone the test depends on: 36000 seconds are ten hours. With another zone the
        // fixed times below would fail for a less obvious reason.
        QCOMPARE(local.offsetFromUtc(), 36000);
        const QJsonValue written = restruntime::toJsonValue(local, iso);
        // 13:00 local less ten hours is 03:00 UTC, and the 456 milliseconds are dropped.
        QCOMPARE(written, QJsonValue(QStringLiteral("2024-05-01T03:00:00Z")));
        QCOMPARE(restruntime::toJsonValue(QDateTime(), iso), QJsonValue(QString()));

        QDateTime read;
        QVERIFY(restruntime::fromJsonValue(read, written, iso));
        // Reading converts back to local time, so callers get 13:00 again, though without the lost
        // milliseconds.
        QCOMPARE(read.timeSpec(), Qt::LocalTime);
        QCOMPARE(read.time(), QTime(13, 0));
        QCOMPARE(read.date(), QDate(2024, 5, 1));

        // 03:00 at +02:00 is 01:00 UTC, which is 11:00 local. Milliseconds are kept when reading,
        // even though writing leaves them out.
        QVERIFY(restruntime::fromJsonValue(read, json("\"2024-05-01T03:00:00.250+02:00\""), iso));
        QCOMPARE(read.time(), QTime(11, 0, 0, 250));
        QVERIFY(restruntime::fromJsonValue(read, json("\"2024-05-01T03:00:00\""), iso)); // no zone: local
        QCOMPARE(read.time(), QTime(3, 0));
        QVERIFY(!restruntime::fromJsonValue(read, json("\"yesterday\""), iso));
        // Unreadable text replaces the earlier good value with an invalid one, so a caller cannot
        // count on the old time after a failure.
        QVERIFY(!read.isValid());
        QVERIFY(!restruntime::fromJsonValue(read, json("17"), iso));

        // URL parameters get the same UTC text as JSON.
        QCOMPARE(restruntime::toStringValue(local, iso), QStringLiteral("2024-05-01T03:00:00Z"));
    }

    // Here value is what the field ends up as and exact is what the call returns. Only lower-case
    // "true" and "false" return true; other text still sets the field, to false for "0", empty
    // text and "FALSE", and to true for "TRUE" and "yes".
    void textHelpers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("value");
        QTest::addColumn<bool>("exact");
        QTest::newRow("true") << "true" << true << true;
        QTest::newRow("false") << "false" << false << true;
        QTest::newRow("TRUE") << "TRUE" << true << false;
        QTest::newRow("FALSE") << "FALSE" << false << false;
        QTest::newRow("0") << "0" << false << false;
        QTest::newRow("empty") << "" << false << false;
        QTest::newRow("yes") << "yes" << true << false;
    }
    void textHelpers()
    {
        QFETCH(QString, text);
        QFETCH(bool, value);
        QFETCH(bool, exact);
        // Starting from the opposite value proves that the field is written even when the call
        // returns false.
        bool field = !value;
        QCOMPARE(restruntime::fromStringValue(text, field), exact);
        QCOMPARE(field, value);
        QString copy;
        // For strings the returned flag only says whether the text was non-empty.
        QCOMPARE(restruntime::fromStringValue(text, copy), !text.isEmpty());
        QCOMPARE(copy, text);
        QCOMPARE(restruntime::toStringValue(value), value ? QStringLiteral("true") : QStringLiteral("false"));
    }

    void fileElementSavesAndLoads()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("reply.bin"));
        {
            // The inner scope closes this file, and so flushes it, before the element writes to
            // the same path. Its 1000 bytes are far longer than the new content, so any leftover
            // would show.
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write(QByteArray(1000, 'x'));
        }
        restruntime::HttpFileElement element;
        QVERIFY(element.saveToFile(QStringLiteral("v"), path, QStringLiteral("r.bin"), QStringLiteral("a/b"), "new"));
        QCOMPARE(element.variable_name, QStringLiteral("v"));
        QCOMPARE(element.local_filename, path);
        QCOMPARE(element.request_filename, QStringLiteral("r.bin"));
        QCOMPARE(element.mime_type, QStringLiteral("a/b"));
        // Reads from local_filename, which the save has just set.
        QCOMPARE(element.loadFromFile(), QByteArray("new")); // replaced whole, not overwritten in place

        tvtest::LogCapture capture;
        // The parent directory does not exist, and saving does not create it.
        const QString nowhere = dir.filePath(QStringLiteral("missing/reply.bin"));
        QVERIFY(!element.saveToFile(QString(), nowhere, QString(), QString(), "data"));
        // The failed save has still switched the element to the new path, as the second message
        // shows. Empty bytes are all the caller gets, so the log alone tells a failed load from an
        // empty file.
        QCOMPARE(element.loadFromFile(), QByteArray());
        QCOMPARE(capture.messages(QStringLiteral("default")),
                 (QStringList{QStringLiteral("Error creating file ") + nowhere, QStringLiteral("Error opening file ") + nowhere}));
    }
};

TV_TEST_MAIN(TestValueHelpers)
#include "tst_valuehelpers.moc"

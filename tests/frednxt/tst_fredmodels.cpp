// The Fred cloud's JSON models: every value type's conversion, the set and
// valid flags, the exact wire keys of every model (misspellings included),
// and whole records that must come back out as they went in.
#include "tests/support/FakeFredCloud.h"
#include "tests/support/TestMain.h"
#include "frednxt/models/FredDispensePlusHelpers.h"
#include "frednxt/models/FredDispensePlusNXT_Integration_Patients_Api_V1_1_Models_Patient.h"
#include "frednxt/models/FredDispensePlusNXT_Integration_Scripts_Api_V1_1_Models_Script.h"
#include "frednxt/models/FredDispensePlusTPI_Integration_Api_Models_Product.h"
#include "frednxt/models/FredDispensePlusTPI_Integration_Api_V1_1_Models_Patient.h"
#include "frednxt/models/FredDispensePlusTPI_Integration_Api_V1_1_Models_Prescriber.h"
#include "frednxt/models/FredDispensePlusTPI_Integration_Api_V1_2_Models_Script.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <functional>

using namespace FredDispensePlus;
using TpiPatient = FredDispensePlusTPI_Integration_Api_V1_1_Models_Patient;
using NxtPatient = FredDispensePlusNXT_Integration_Patients_Api_V1_1_Models_Patient;
using TpiScript = FredDispensePlusTPI_Integration_Api_V1_2_Models_Script;
using NxtScript = FredDispensePlusNXT_Integration_Scripts_Api_V1_1_Models_Script;
using Product = FredDispensePlusTPI_Integration_Api_Models_Product;
using Prescriber = FredDispensePlusTPI_Integration_Api_V1_1_Models_Prescriber;

namespace {

// JSON text with sorted keys: numbers compare by how they are written.
QByteArray text(const QJsonValue &value)
{
    // A JSON document holds only an array or an object at its top, so a bare value is wrapped
    // first. An Undefined value becomes null inside an array, so it comes out as [null] and two
    // failed conversions compare equal.
    return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
}

// Exact digits survive here, so 9007199254740993 and 9007199254740992 differ as text even where a
// comparison as doubles would call them the same.
QByteArray text(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Bytes that do not parse to an array of objects give an empty object rather than an error. An
// empty record would also come back equal to an empty result, which is why several tests check the
// number of keys as well.
QJsonObject firstRecord(const QString &fixture)
{
    const QByteArray bytes = tvtest::FakeFredCloud::fixture(fixture);
    return QJsonDocument::fromJson(bytes).array().first().toObject();
}

// Malformed text also gives an empty object without any failure, so a typing slip in a literal
// shows up only through the comparison that uses it.
QJsonObject parse(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

// Converts one JSON value into a T; gives whether that worked and, if so,
// how the value is written back.
template<typename T>
std::pair<bool, QJsonValue> convert(const QJsonValue &json)
{
    // Value-initialised, so a number starts at 0 and a bool at false instead of holding garbage.
    T value{};
    const bool ok = fromJsonValue(value, json);
    return {ok, ok ? toJsonValue(value) : QJsonValue(QJsonValue::Undefined)};
}

// Rows of test data can carry a type only as text, so this maps the name to the matching template
// instance. A new type needs a branch here before a row can use it.
std::pair<bool, QJsonValue> convertAs(const QString &type, const QJsonValue &json)
{
    if (type == u"QString")
        return convert<QString>(json);
    if (type == u"qint32")
        return convert<qint32>(json);
    if (type == u"qint64")
        return convert<qint64>(json);
    if (type == u"double")
        return convert<double>(json);
    if (type == u"bool")
        return convert<bool>(json);
    if (type == u"QDateTime")
        return convert<QDateTime>(json);
    // qFatal does not return, so no result is needed after it; a misspelt type name in a row
    // aborts the run instead of failing one row.
    qFatal("unknown type %s", qPrintable(type));
}

// Reads an object into a fresh model of the named kind and writes it back.
QJsonObject roundTrip(const QString &model, const QJsonObject &json)
{
    // A generic lambda taking the model by value: each call passes a newly built one, so nothing
    // from an earlier read can leak into the result. A key the model does not know, or a value it
    // refuses, is simply absent from what is returned.
    auto through = [&json]<typename M>(M m) {
        m.fromJsonObject(json);
        return m.asJsonObject();
    };
    if (model == u"TpiPatient")
        return through(TpiPatient());
    if (model == u"NxtPatient")
        return through(NxtPatient());
    if (model == u"TpiScript")
        return through(TpiScript());
    if (model == u"NxtScript")
        return through(NxtScript());
    if (model == u"Product")
        return through(Product());
    if (model == u"Prescriber")
        return through(Prescriber());
    qFatal("unknown model %s", qPrintable(model));
}

// Taking these seven keys from a full script record of 91 leaves the 84 that the NXT model writes
// back. A key added to only one of the two script models has to be reflected here.
const QStringList scriptKeysOnlyTpiHas = {
    QStringLiteral("PatientCity"),        QStringLiteral("HcpPrescriberCode"),     QStringLiteral("PrescriberCity"),
    QStringLiteral("AustRNumber"),        QStringLiteral("IsContinuedDispensing"), QStringLiteral("PreviousSupplyRxNumber"),
    QStringLiteral("EScript")};

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data fills the table for the
// slot of the same name, which then runs once per row. The tests build their own models and share
// no members, so their order does not matter.
class TestFredModels : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void valueConversions_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QJsonValue>("json");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QJsonValue>("written");

        // A missing key reads as Undefined, which is distinct from an explicit null; both have to
        // be refused.
        const QJsonValue none(QJsonValue::Undefined);
        const QJsonValue null(QJsonValue::Null);
        // The parameter types turn ints, bools, strings and arrays into QJsonValue before they are
        // streamed. Qt Test requires the streamed type to match the column, so a plain int sent to
        // the "json" column would be rejected.
        auto row = [](const char *name, const char *type, QJsonValue json, bool ok, QJsonValue written) {
            QTest::newRow(name) << QString::fromLatin1(type) << json << ok << written;
        };
        row("string: text", "QString", QStringLiteral("Bondi"), true, QStringLiteral("Bondi"));
        row("string: true", "QString", true, true, QStringLiteral("true"));
        row("string: false", "QString", false, true, QStringLiteral("false"));
        row("string: 12", "QString", 12, true, QStringLiteral("12"));
        // A number becomes text with six significant digits: 12 fits and stays "12", while 1234567
        // needs seven and turns into exponent form, losing its last digit.
        row("string: 1234567 to six digits", "QString", 1234567, true, QStringLiteral("1.23457e+06"));
        row("string: missing", "QString", none, false, none);
        row("string: null", "QString", null, false, none);
        row("string: array", "QString", QJsonArray{1}, false, none);
        row("string: object", "QString", QJsonObject{}, false, none);

        row("int32: 2", "qint32", 2, true, 2);
        // For 32-bit integers any bool, number or string counts as converted, and whatever is not
        // a whole number in range yields 0. The caller therefore cannot tell such a 0 from a real
        // one.
        row("int32: 2.5 gives 0", "qint32", 2.5, true, 0);
        row("int32: string 3 gives 0", "qint32", QStringLiteral("3"), true, 0);
        row("int32: bool gives 0", "qint32", true, true, 0);
        row("int32: beyond 32 bits gives 0", "qint32", qint64(1) << 32, true, 0);
        row("int32: null", "qint32", null, false, none);
        row("int32: missing", "qint32", none, false, none);
        row("int32: array", "qint32", QJsonArray{}, false, none);

        // This is 2^53 + 1, which a double cannot represent, so going through a double anywhere
        // would change the last digit.
        row("int64: above 2^53 keeps every digit", "qint64", qint64(9007199254740993), true, qint64(9007199254740993));
        // Unlike the 32-bit conversion, this one parses strings: "42" gives 42 here, whereas "3"
        // gives 0 there.
        row("int64: numeric string", "qint64", QStringLiteral("42"), true, 42);
        row("int64: letters give 0", "qint64", QStringLiteral("abc"), true, 0);
        row("int64: null", "qint64", null, false, none);
        row("int64: object", "qint64", QJsonObject{}, false, none);

        row("double: 2.5", "double", 2.5, true, 2.5);
        row("double: integer 5 is 5.0", "double", 5, true, 5.0);
        // Doubles and bools accept only their own JSON type, so a numeric string fails outright
        // instead of becoming 0.
        row("double: numeric string", "double", QStringLiteral("10"), false, none);
        row("double: bool", "double", true, false, none);
        row("double: null", "double", null, false, none);

        row("bool: true", "bool", true, true, true);
        row("bool: string", "bool", QStringLiteral("true"), false, none);
        row("bool: number", "bool", 1, false, none);

        // Date-times are written in ISO form to whole seconds and keep their kind of zone: no
        // suffix, Z or an explicit offset.
        row("date-time: local stays local", "QDateTime", QStringLiteral("2024-03-01T09:30:00"), true,
            QStringLiteral("2024-03-01T09:30:00"));
        row("date-time: UTC loses milliseconds", "QDateTime", QStringLiteral("2024-03-01T09:30:00.250Z"), true,
            QStringLiteral("2024-03-01T09:30:00Z"));
        row("date-time: offset kept", "QDateTime", QStringLiteral("2024-03-01T09:30:00.250+10:00"), true,
            QStringLiteral("2024-03-01T09:30:00+10:00"));
        // Only ISO text is accepted; empty text, other date orders and plain numbers all fail.
        row("date-time: empty", "QDateTime", QStringLiteral(""), false, none);
        row("date-time: day/month/year", "QDateTime", QStringLiteral("01/03/2024"), false, none);
        row("date-time: number", "QDateTime", 20240301, false, none);
    }

    void valueConversions()
    {
        QFETCH(QString, type);
        QFETCH(QJsonValue, json);
        QFETCH(bool, ok);
        QFETCH(QJsonValue, written);
        const auto [converted, out] = convertAs(type, json);
        QCOMPARE(converted, ok);
        // For a refused value both sides are Undefined and so have the same text; the check of the
        // flag above is what tells a refusal from a success.
        QCOMPARE(text(out), text(written));
    }

    void failedConversionsKeepTheValue()
    {
        // This local hides the text() helper inside the function, so the checks here compare
        // values directly.
        QString text = QStringLiteral("kept");
        QVERIFY(!fromJsonValue(text, QJsonValue(QJsonValue::Null)));
        QCOMPARE(text, QStringLiteral("kept"));
        double number = 1.5;
        QVERIFY(!fromJsonValue(number, QJsonValue(QStringLiteral("2"))));
        QCOMPARE(number, 1.5);
        // A date-time string that does not parse still replaces the value.
        QDateTime when = QDateTime::currentDateTime();
        // The variable starts out valid, so finding it invalid afterwards proves that the failed
        // read overwrote it. Code that needs the old date after a failure must keep its own copy.
        QVERIFY(!fromJsonValue(when, QJsonValue(QStringLiteral("01/03/2024"))));
        QVERIFY(!when.isValid());
        QCOMPARE(toStringValue(QStringLiteral("a b")), QStringLiteral("a b"));
    }

    void aFreshModelIsEmpty()
    {
        const Prescriber prescriber;
        QVERIFY(!prescriber.isSet());
        // Valid and set are separate: a model that has read nothing is valid, yet counts as unset
        // and writes an empty object.
        QVERIFY(prescriber.isValid());
        QVERIFY(prescriber.asJsonObject().isEmpty());
        QVERIFY(!Product().isSet());
        QVERIFY(Product().asJsonObject().isEmpty());
    }

    void flagsFollowEachRead()
    {
        Prescriber prescriber;
        // The number 12 for a text field is accepted and comes back as "12", so the type on the
        // wire may change in a round trip.
        prescriber.fromJsonObject(parse(R"({"Status":"Active","LastName":"Ng","Suburb":12})"));
        QVERIFY(prescriber.Status.isSet && prescriber.Status.isValid);
        QCOMPARE(prescriber.asJsonObject(),
                 parse(R"({"Status":"Active","LastName":"Ng","Suburb":"12"})"));

        // A later read without the key, or with null, leaves the old value unset.
        prescriber.fromJsonObject(parse(R"({"LastName":null})"));
        // Each read updates the flags of all fields, including those whose keys are absent, so
        // nothing from the earlier record is written out again.
        QVERIFY(!prescriber.Status.isSet && !prescriber.Status.isValid);
        QVERIFY(!prescriber.LastName.isSet);
        // The stale value stays in memory; only the flag says whether it counts, so check isSet
        // before using value.
        QCOMPARE(prescriber.Status.value, QStringLiteral("Active"));
        QVERIFY(!prescriber.isSet());
        QVERIFY(prescriber.asJsonObject().isEmpty());
        QVERIFY(prescriber.isValid());

        // A value of an unusable type is dropped; the record is still accepted.
        prescriber.fromJsonObject(parse(R"({"Id":[1],"PrescriberNumber":"2345678","Status":"A"})"));
        // Id is an array and is left out, while PrescriberNumber arrives as a string and is
        // written as a number.
        QCOMPARE(prescriber.asJsonObject(), parse(R"({"PrescriberNumber":2345678,"Status":"A"})"));
    }

    // One field is enough to make the whole model count as set, and no defaults are written for
    // the others.
    void onlyStatusSetWritesOneMember()
    {
        Prescriber prescriber;
        prescriber.fromJsonObject(parse(R"({"Status":"Retired"})"));
        QVERIFY(prescriber.isSet());
        QCOMPARE(prescriber.asJsonObject(), parse(R"({"Status":"Retired"})"));
        NxtScript script;
        script.fromJsonObject(parse(R"({"Repeats":3})"));
        QVERIFY(script.isSet());
        QCOMPARE(script.asJsonObject(), parse(R"({"Repeats":3})"));
    }

    void textThatIsNoObjectLeavesEverythingUnset_data()
    {
        QTest::addColumn<QString>("json");
        QTest::newRow("not JSON") << QStringLiteral("{\"Status\":");
        QTest::newRow("array") << QStringLiteral(R"([{"Status":"A"}])");
        QTest::newRow("empty") << QString();
    }

    void textThatIsNoObjectLeavesEverythingUnset()
    {
        QFETCH(QString, json);
        Prescriber prescriber;
        // The model is filled first, so the check below shows that the flags were cleared and not
        // merely never raised.
        prescriber.fromJson(QStringLiteral(R"({"Status":"A"})"));
        QVERIFY(prescriber.isSet());
        // Text that yields no object acts like an object without keys: no error is raised, and
        // every field becomes unset.
        prescriber.fromJson(json);
        QVERIFY(!prescriber.isSet());
    }

    void textIsReadUpToTheFirstNul()
    {
        TpiScript script;
        // The NUL is appended as a QChar so that it is really part of the string. Were the whole
        // string parsed, the trailing garbage would make it invalid JSON and Repeats would be
        // lost.
        script.fromJson(QStringLiteral("{\"Repeats\":2}") + QChar(0) + QStringLiteral("garbage"));
        QCOMPARE(script.asJsonObject(), parse(R"({"Repeats":2})"));
    }

    // Both patient models must return the same 47-key record. The NXT script is not in the table
    // because it drops seven keys of the script fixture; scriptModelsDifferInSevenKeys covers it.
    void wholeRecordsRoundTrip_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<int>("keys");
        QTest::newRow("TPI patient") << QStringLiteral("TpiPatient") << QStringLiteral("patients_full") << 47;
        QTest::newRow("NXT patient") << QStringLiteral("NxtPatient") << QStringLiteral("patients_full") << 47;
        QTest::newRow("TPI script") << QStringLiteral("TpiScript") << QStringLiteral("dispensescripts_full") << 91;
        QTest::newRow("product") << QStringLiteral("Product") << QStringLiteral("products_full") << 20;
        QTest::newRow("prescriber") << QStringLiteral("Prescriber") << QStringLiteral("prescribers_full") << 17;
    }

    void wholeRecordsRoundTrip()
    {
        QFETCH(QString, model);
        QFETCH(QString, fixture);
        QFETCH(int, keys);
        const QJsonObject record = firstRecord(fixture);
        // Guards the fixture itself: were it cut down, the comparison below could still pass while
        // covering fewer keys.
        QCOMPARE(record.size(), keys);
        const QJsonObject out = roundTrip(model, record);
        // Comparing the full text catches a lost key, an extra one, a different spelling and a
        // changed value type at once.
        QCOMPARE(text(out), text(record));
    }

    void copiesAndTextRoundTrip()
    {
        const QJsonObject record = firstRecord(QStringLiteral("dispensescripts_full"));
        TpiScript script;
        script.fromJsonObject(record);
        // Copy construction and then assignment, so both must carry all values and flags for the
        // text to match the record.
        const TpiScript copy = script;
        TpiScript assigned;
        assigned = copy;
        QCOMPARE(text(assigned.asJsonObject()), text(record));

        // Models write indented text; it reads back to the same record.
        const QString json = assigned.asJson();
        QCOMPARE(json.toUtf8(), QJsonDocument(record).toJson(QJsonDocument::Indented));
        TpiScript again;
        again.fromJson(json);
        QCOMPARE(text(again.asJsonObject()), text(record));

        // The bare base keeps what it is given and writes it compactly.
        FredDispensePlusObject base;
        // The keys are given as b, a and come back as a, b, since QJsonObject keeps them sorted.
        // Even after this read the base does not count as set.
        base.fromJson(QStringLiteral(R"({"b": 1, "a": [true]})"));
        QCOMPARE(base.asJson(), QStringLiteral(R"({"a":[true],"b":1})"));
        QVERIFY(!base.isSet());
    }

    void scriptModelsDifferInSevenKeys()
    {
        const QJsonObject tpi = firstRecord(QStringLiteral("dispensescripts_full"));
        QJsonObject expected = tpi;
        for (const QString &key : scriptKeysOnlyTpiHas)
            expected.remove(key);
        // Removing an absent key does nothing, so 91 - 7 = 84 also proves that the fixture really
        // holds all seven.
        QCOMPARE(expected.size(), 84);
        QCOMPARE(text(roundTrip(QStringLiteral("NxtScript"), tpi)), text(expected));
    }

    void wireKeysAreTheCloudsOwn_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("read");
        // Patients spell this key with a small o and scripts with a capital one, and each model
        // reads only its own form. Tidying a spelling in a model would silently drop the field.
        QTest::newRow("patient: lower-case o") << QStringLiteral("TpiPatient") << QStringLiteral("IsHospitalorFacilityPatient") << true;
        QTest::newRow("patient: upper-case O") << QStringLiteral("TpiPatient") << QStringLiteral("IsHospitalOrFacilityPatient") << false;
        QTest::newRow("NXT patient: upper-case O") << QStringLiteral("NxtPatient") << QStringLiteral("IsHospitalOrFacilityPatient") << false;
        QTest::newRow("patient: FacililityId") << QStringLiteral("TpiPatient") << QStringLiteral("FacililityId") << true;
        QTest::newRow("patient: FacilityId") << QStringLiteral("TpiPatient") << QStringLiteral("FacilityId") << false;
        QTest::newRow("script: upper-case O") << QStringLiteral("TpiScript") << QStringLiteral("IsHospitalOrFacilityPatient") << true;
        QTest::newRow("script: lower-case o") << QStringLiteral("TpiScript") << QStringLiteral("IsHospitalorFacilityPatient") << false;
        QTest::newRow("NXT script: lower-case o") << QStringLiteral("NxtScript") << QStringLiteral("IsHospitalorFacilityPatient") << false;
        QTest::newRow("NXT script: no EScript") << QStringLiteral("NxtScript") << QStringLiteral("EScript") << false;
    }

    void wireKeysAreTheCloudsOwn()
    {
        QFETCH(QString, model);
        QFETCH(QString, key);
        QFETCH(bool, read);
        // The string "1" is accepted by text and integer fields but refused by double, bool and
        // date-time ones, so a row for a key of those types would need another value.
        const QJsonObject out = roundTrip(model, QJsonObject{{key, QStringLiteral("1")}});
        QCOMPARE(out.contains(key), read);
        // For a key that is not read the output must be entirely empty, so the value cannot have
        // landed under another name either.
        QCOMPARE(out.isEmpty(), !read);
    }

    void patientSpecifics()
    {
        // Four rules in one record: Id keeps all digits above 2^53, DateOfBirth loses its .500,
        // MedChartEndDate is not ISO and disappears, and StoreNumber is a text field that shortens
        // a number to six digits.
        const QJsonObject in = parse(R"({"Id": 9007199254740993, "DateOfBirth": "1950-07-04T00:00:00.500",
                                        "MedChartEndDate": "04/07/2025", "StoreNumber": 1234567})");
        const QJsonObject expected = parse(R"({"Id": 9007199254740993, "DateOfBirth": "1950-07-04T00:00:00",
                                              "StoreNumber": "1.23457e+06"})");
        QCOMPARE(text(roundTrip(QStringLiteral("TpiPatient"), in)), text(expected));
        QCOMPARE(text(roundTrip(QStringLiteral("NxtPatient"), in)), text(expected));

        QJsonObject allNull;
        for (const QString &key : firstRecord(QStringLiteral("patients_full")).keys())
            allNull.insert(key, QJsonValue::Null);
        // Shows that the loop filled in every key; otherwise an empty object would pass the next
        // check trivially.
        QCOMPARE(allNull.size(), 47);
        QVERIFY(roundTrip(QStringLiteral("TpiPatient"), allNull).isEmpty());
    }

    void scriptSpecifics()
    {
        // Similar-looking fields convert differently. Repeats 2.5 and RepeatNumber "2" both become
        // 0, while ScriptNumber "123456789" is parsed into a number. Quantity "10" is dropped
        // because doubles refuse strings. PatientDateOfBirth is plain text, so its day/month/year
        // form survives, and IsOwing is text too, so true becomes "true".
        const QJsonObject in = parse(R"({"Repeats": 2.5, "RepeatNumber": "2", "RepeatsLeft": 2, "Quantity": "10",
                                        "MaxDispenseQuantity": 10, "PatientDateOfBirth": "04/07/1950",
                                        "ScriptNumber": "123456789", "PreviousSupplyRxNumber": "77",
                                        "IsOwing": true, "EScript": false,
                                        "DispenseDate": "2024-03-01T09:30:00.250+10:00"})");
        const QJsonObject expected = parse(R"({"Repeats": 0, "RepeatNumber": 0, "RepeatsLeft": 2,
                                              "MaxDispenseQuantity": 10, "PatientDateOfBirth": "04/07/1950",
                                              "ScriptNumber": 123456789, "PreviousSupplyRxNumber": 77,
                                              "IsOwing": "true", "EScript": "false",
                                              "DispenseDate": "2024-03-01T09:30:00+10:00"})");
        QCOMPARE(text(roundTrip(QStringLiteral("TpiScript"), in)), text(expected));
    }

    void productSpecifics()
    {
        // "Prices" is one object; an array there is refused.
        QCOMPARE(roundTrip(QStringLiteral("Product"), parse(R"({"Prices":[{"Cost":1}]})")), QJsonObject());
        QCOMPARE(roundTrip(QStringLiteral("Product"), parse(R"({"Prices":{"Cost":1}})")),
                 parse(R"({"Prices":{"Cost":1}})"));
        // Nested parts and lists are written only when they hold something.
        Product product;
        // An empty nested object raises the flag of its own field, but the product counts as set
        // only if some part holds a value. Neither the empty list nor a part with only a null
        // does.
        product.fromJsonObject(parse(R"({"Drug":{},"Hierarchies":[],"Sigma":{"PDE":null}})"));
        QVERIFY(product.Drug.isSet);
        QVERIFY(!product.isSet());
        QVERIFY(product.asJsonObject().isEmpty());

        // IsRetailHierarchy is a bool and Weight a number, so the strings "yes" and "2" are
        // dropped while their neighbours IdPath and Length remain. Active is text, so true is
        // written as "true".
        const QJsonObject in = parse(R"({"ProductId":"123","Barcodes":[{"Active":true}],
                                        "Hierarchies":[{"IsRetailHierarchy":"yes","IdPath":"1"}],
                                        "Vendors":[{"IsPrimaryVendor":false,"Id":"9"}, 5],
                                        "Measurements":{"Weight":"2","Length":5}})");
        // Starts from a new product because reading appends to the lists that are already there.
        product = Product();
        product.fromJsonObject(in);
        QVERIFY(!product.Vendors.isValid); // one element was no object
        // The 5 is no object, yet it still takes a place in the list as an empty vendor, which is
        // written as {} so that positions match the input.
        QCOMPARE(product.Vendors.value.size(), 2);
        QCOMPARE(text(product.asJsonObject()),
                 text(parse(R"({"ProductId":123,"Barcodes":[{"Active":"true"}],"Hierarchies":[{"IdPath":"1"}],
                                "Vendors":[{"IsPrimaryVendor":false,"Id":9},{}],"Measurements":{"Length":5}})")));

        // Reading twice keeps plain fields as after one read but lists grow.
        product.fromJsonObject(in);
        // One barcode per read gives 1 + 1 = 2, so a model that is to be read again must be
        // replaced or have its lists cleared first.
        QCOMPARE(product.Barcodes.value.size(), 2);
        QCOMPARE(product.ProductId.value, 123);
    }
};

TV_TEST_MAIN(TestFredModels)
#include "tst_fredmodels.moc"

// The cloud integration models: how each kind of field reads what the cloud
// sends (and what it refuses), when a field counts as set and valid, what a
// model writes back, and the quirks callers rely on - lists that append,
// empty lists left out, validity only from reading.
#include "tests/support/TestMain.h"
#include "cloud/bcloud/PXC_Invoice.h"
#include "cloud/bcloud/PXC_Object.h"
#include "cloud/bcloud/PXC_Post_incoming_invoice_200_response.h"
#include "cloud/bcloud/PXC_Post_incoming_invoice_request.h"
#include "cloud/bcloud/PXC_Post_incoming_prescription_request.h"
#include "cloud/bcloud/PXC_Prescription.h"

#include <QJsonDocument>

#include <functional>
#include <tuple>

using namespace bcloud;

namespace {
using Probe = std::function<std::tuple<bool, bool, QString>(const PXC_Prescription &)>;

// Set flag, valid flag and value of the prescription fields the table reads.
const QHash<QString, Probe> &probes()
{
    // The table is built on the first call and then shared by every data row. Each probe turns its
    // field into text, so one QString column can hold the expected value of numbers, booleans,
    // dates and strings alike. Its keys are the JSON names the rows use.
    static const QHash<QString, Probe> table{
        {"quantity", [](const PXC_Prescription &p) { return std::tuple(p.is_quantity_Set(), p.is_quantity_Valid(), QString::number(p.getQuantity())); }},
        {"user_role", [](const PXC_Prescription &p) { return std::tuple(p.is_user_role_Set(), p.is_user_role_Valid(), QString::number(p.getUserRole())); }},
        {"owing", [](const PXC_Prescription &p) { return std::tuple(p.is_owing_Set(), p.is_owing_Valid(), QString::number(p.getOwing())); }},
        {"patient_sex", [](const PXC_Prescription &p) { return std::tuple(p.is_patient_sex_Set(), p.is_patient_sex_Valid(), p.getPatientSex()); }},
        {"user_date_of_birth", [](const PXC_Prescription &p) { return std::tuple(p.is_user_date_of_birth_Set(), p.is_user_date_of_birth_Valid(), p.getUserDateOfBirth().toString(Qt::ISODate)); }},
        {"dispensed_date", [](const PXC_Prescription &p) { return std::tuple(p.is_dispensed_date_Set(), p.is_dispensed_date_Valid(), p.getDispensedDate().toString(Qt::ISODate)); }},
    };
    return table;
}
} // namespace

// The slots build models in memory, and a slot ending in _data supplies the rows for the slot of
// the same name. Two tests depend on the time zone: they expect local time to be ten hours ahead
// of UTC, in March as well as in May, so they fail under another zone.
class TestBcloudModels : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The value column holds raw JSON, so a text value brings its own quotes: "\"3\"" is a string
    // while "3" is a number. One isSet column serves for both flags, and a refused value is
    // expected to leave the getter at its default.
    void fieldsReadWhatTheirKindAccepts_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("isSet");
        QTest::addColumn<QString>("read");
        QTest::newRow("quantity number") << "quantity" << QByteArray("3") << true << "3";
        QTest::newRow("quantity text") << "quantity" << QByteArray("\"3\"") << false << "0";
        QTest::newRow("quantity null") << "quantity" << QByteArray("null") << false << "0";
        // This field is looser than quantity: text and fractions count as set and valid, yet read
        // as 0 rather than 2 or 1. A 0 with both flags up therefore does not prove that the cloud
        // sent 0. Only the object is refused.
        QTest::newRow("user_role text") << "user_role" << QByteArray("\"2\"") << true << "0";
        QTest::newRow("user_role fraction") << "user_role" << QByteArray("1.5") << true << "0";
        QTest::newRow("user_role object") << "user_role" << QByteArray("{}") << false << "0";
        // A boolean field does not take 1 for true. The "1" expected in the next row is just how
        // QString::number prints true.
        QTest::newRow("owing number") << "owing" << QByteArray("1") << false << "0";
        QTest::newRow("owing boolean") << "owing" << QByteArray("true") << true << "1";
        // A text field turns a plain number or boolean into its text, but refuses an array even
        // when it holds a single string.
        QTest::newRow("patient_sex number") << "patient_sex" << QByteArray("2") << true << "2";
        QTest::newRow("patient_sex boolean") << "patient_sex" << QByteArray("true") << true << "true";
        QTest::newRow("patient_sex array") << "patient_sex" << QByteArray("[\"F\"]") << false << "";
        QTest::newRow("date of birth") << "user_date_of_birth" << QByteArray("\"1985-06-01\"") << true << "1985-06-01";
        // Month 13 gives an invalid QDate, and its toString returns an empty string, hence the
        // empty expected text.
        QTest::newRow("date of birth month 13") << "user_date_of_birth" << QByteArray("\"1985-13-01\"") << false << "";
        // The value is read as UTC and handed out in local time: 04:07:09Z becomes 14:07:09. The
        // expected text has no zone suffix because ISODate adds none to a local time.
        QTest::newRow("dispensed in UTC") << "dispensed_date" << QByteArray("\"2024-03-05T04:07:09Z\"") << true
                                          << "2024-03-05T14:07:09";
        QTest::newRow("dispensed unreadable") << "dispensed_date" << QByteArray("\"5 March\"") << false << "";
    }
    void fieldsReadWhatTheirKindAccepts()
    {
        QFETCH(QString, key);
        QFETCH(QByteArray, value);
        QFETCH(bool, isSet);
        QFETCH(QString, read);
        // The value is pasted in unquoted so that the row decides its JSON type: quantity and 3
        // give {"quantity": 3}.
        const PXC_Prescription prescription(QString::fromUtf8("{\"" + key.toUtf8() + "\": " + value + "}"));
        // A key without a probe would give an empty std::function here, and calling that throws,
        // so a row for a new field needs an entry in probes() first.
        const auto [set, valid, text] = probes().value(key)(prescription);
        QCOMPARE(set, isSet);
        QCOMPARE(valid, isSet); // after reading, set and valid always agree
        QCOMPARE(text, read);
        QVERIFY(!prescription.isValid()); // every other field is missing
    }

    // An unknown key such as "extra" does not spoil validity, and an empty results array still
    // counts as set and valid.
    void replyWithEveryFieldIsValid()
    {
        const PXC_Post_incoming_invoice_200_response reply(
            QStringLiteral(R"({"code": 0, "message": "ok", "results": [], "extra": true})"));
        QVERIFY(reply.is_code_Set() && reply.is_code_Valid());
        QVERIFY(reply.is_message_Set() && reply.is_message_Valid());
        QVERIFY(reply.is_results_Set() && reply.is_results_Valid());
        QVERIFY(reply.isValid());
        QVERIFY(reply.isSet());
    }

    // The text "12" is accepted for code but reads as 0, with both flags up. The reply is invalid
    // only because message and results are missing, so the flags of code alone cannot tell "12"
    // from a real 0.
    void codeAsTextAndMissingFields()
    {
        const PXC_Post_incoming_invoice_200_response reply(QStringLiteral(R"({"code": "12"})"));
        QCOMPARE(reply.getCode(), 0);
        QVERIFY(reply.is_code_Set() && reply.is_code_Valid());
        QVERIFY(!reply.is_message_Set() && !reply.is_message_Valid());
        QVERIFY(!reply.is_results_Set() && !reply.is_results_Valid());
        QVERIFY(!reply.isValid());
    }

    // The number 1 becomes an empty wrapper instead of being skipped, so positions match the array
    // that was sent. One such entry takes down both flags of the whole list: code that asks
    // is_results_Set first passes over the good "fred-12" entry too, although getResults still
    // returns it.
    void aListWithANonObjectKeepsItsEntriesButIsNotValid()
    {
        const PXC_Post_incoming_invoice_200_response reply(QStringLiteral(
            R"({"code": 1, "message": "m", "results": [1, {"source_id": "fred-12", "response": {"code": 1, "message": "Added"}}]})"));
        const auto results = reply.getResults();
        QCOMPARE(results.size(), 2);
        QVERIFY(!results[0].isSet());
        QCOMPARE(results[0].getSourceId(), QString());
        QCOMPARE(results[1].getSourceId(), QStringLiteral("fred-12"));
        QCOMPARE(results[1].getResponse().getMessage(), QStringLiteral("Added"));
        QVERIFY(results[1].isValid());
        QVERIFY(!reply.is_results_Valid());
        QVERIFY(!reply.is_results_Set());
        QVERIFY(!reply.isValid());
    }

    // The refused response leaves no trace in the output: the key is left out, not written as null
    // or as an empty object.
    void aWrapperWithoutResponse()
    {
        const PXC_ResponseWrapper wrapper(QStringLiteral(R"({"source_id": "z-1", "response": "nope"})"));
        QVERIFY(wrapper.is_source_id_Set() && wrapper.is_source_id_Valid());
        QVERIFY(!wrapper.is_response_Set() && !wrapper.is_response_Valid());
        QVERIFY(!wrapper.isValid());
        QCOMPARE(wrapper.asJsonObject(), (QJsonObject{{QStringLiteral("source_id"), QStringLiteral("z-1")}}));
    }

    // One result read twice gives two entries, and the reply stays valid, so nothing flags the
    // duplicate. Use a fresh model for each reply.
    void readingTwiceAppendsToLists()
    {
        const QJsonObject object = QJsonDocument::fromJson(
            R"({"code": 1, "message": "m", "results": [{"source_id": "a", "response": {"code": 1, "message": "x"}}]})").object();
        PXC_Post_incoming_invoice_200_response reply;
        reply.fromJsonObject(object);
        reply.fromJsonObject(object);
        QCOMPARE(reply.getResults().size(), 2);
        QVERIFY(reply.isValid());
        // A refused list clears the flag but not the two entries read before, so the size alone
        // does not tell whether the last read worked.
        reply.fromJsonObject(QJsonObject{{QStringLiteral("results"), QStringLiteral("none")}});
        QCOMPARE(reply.getResults().size(), 2); // not an array: the list stays as it was
        QVERIFY(!reply.is_results_Valid());
    }

    // The first row holds a proper object inside an array; the model does not look for it there.
    void textThatIsNoObjectSetsNothing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("array") << R"([{"code": 1}])";
        QTest::newRow("bare value") << "42";
        QTest::newRow("not JSON") << "<html>";
        QTest::newRow("empty") << "";
    }
    // The code is set beforehand to show both effects of a failed read: the set flag raised by
    // setCode goes down again, while the 5 remains. A getter's value therefore means something
    // only together with its flag.
    void textThatIsNoObjectSetsNothing()
    {
        QFETCH(QString, text);
        PXC_Response response;
        response.setCode(5);
        response.fromJson(text);
        QVERIFY(!response.isSet());
        QVERIFY(!response.is_code_Set() && !response.is_code_Valid());
        QCOMPARE(response.getCode(), 5); // a rejected value leaves the old one
    }

    // The part after the null has to be cut off before parsing, since QJsonDocument refuses a text
    // with anything but white space after the object, and then neither field would be set.
    void onlyTheTextBeforeANulIsRead()
    {
        const PXC_Response response(QStringLiteral("{\"code\": 7, \"message\": \"m\"}") + QChar(u'\0') + QStringLiteral("junk"));
        QVERIFY(response.isValid());
        QCOMPARE(response.getCode(), 7);
    }

    // A model filled through setters never becomes valid by that alone, so isValid cannot serve as
    // a check on a request before it is sent; isSet can tell whether it holds anything.
    void settersSetButDoNotValidate()
    {
        PXC_Response response;
        QVERIFY(!response.isSet());
        QVERIFY(!response.isValid());
        response.setCode(1);
        response.setMessage(QStringLiteral("m"));
        QVERIFY(response.isSet());
        QVERIFY(!response.isValid());
        QVERIFY(response.is_code_Set() && !response.is_code_Valid());
    }

    // What counts is whether a field was set, not its value: ignore_removed is written although it
    // is false. The empty product list is the exception, left out even though its setter was
    // called.
    void onlySetFieldsAndNonEmptyListsAreWritten()
    {
        PXC_Invoice invoice;
        invoice.setSourceId(QStringLiteral("fo-1"));
        // The 999 milliseconds are dropped, not rounded up, and local time is written as UTC:
        // 13:00:00.999 becomes 03:00:00Z.
        invoice.setDateReceived(QDateTime(QDate(2024, 5, 1), QTime(13, 0, 0, 999)));
        invoice.setProducts({});
        PXC_Post_incoming_invoice_request request;
        request.setIgnoreRemoved(false);
        request.setInvoices({invoice});
        // The comparison is exact, so it also fixes the layout: keys in alphabetical order, four
        // spaces per level and a newline at the end.
        QCOMPARE(request.asJson(), QStringLiteral("{\n"
                                                  "    \"ignore_removed\": false,\n"
                                                  "    \"invoices\": [\n"
                                                  "        {\n"
                                                  "            \"date_received\": \"2024-05-01T03:00:00Z\",\n"
                                                  "            \"source_id\": \"fo-1\"\n"
                                                  "        }\n"
                                                  "    ]\n"
                                                  "}\n"));
        // A nested model with nothing set is left out whatever its own flags.
        request.setInvoice(PXC_Invoice());
        QVERIFY(!request.asJsonObject().contains(QStringLiteral("invoice")));
    }

    // The model p is changed after original has taken it, and copy then gets a longer list.
    // Neither step may reach original, which must still hold the single entry "a".
    void copiesAreIndependent()
    {
        PXC_Post_incoming_prescription_request original;
        PXC_Prescription p;
        p.setSourceId(QStringLiteral("a"));
        original.setPrescriptions({p});
        PXC_Post_incoming_prescription_request copy = original;
        p.setSourceId(QStringLiteral("b"));
        copy.setPrescriptions({p, p});
        QCOMPARE(original.getPrescriptions().size(), 1);
        QCOMPARE(original.getPrescriptions().first().getSourceId(), QStringLiteral("a"));
        QCOMPARE(copy.getPrescriptions().size(), 2);
    }

    // Unlike the models with fields, the base is valid while empty, and it holds on to the JSON
    // object as a whole. It writes it compactly with sorted keys. Reading [1] empties it, where a
    // field would have kept its old value.
    void theBaseKeepsWhatItIsGiven()
    {
        PXC_Object base;
        QVERIFY(!base.isSet());
        QVERIFY(base.isValid());
        base.fromJson(QStringLiteral(R"({ "b": 1,  "a": [true] })"));
        QCOMPARE(base.asJson(), QStringLiteral(R"({"a":[true],"b":1})"));
        base.fromJson(QStringLiteral("[1]"));
        QVERIFY(base.asJsonObject().isEmpty());
    }
};

// The class is declared in a .cpp file, so its moc output must be included after it, or the code
// that Q_OBJECT promises would be missing at link time.
TV_TEST_MAIN(TestBcloudModels)
#include "tst_bcloudmodels.moc"

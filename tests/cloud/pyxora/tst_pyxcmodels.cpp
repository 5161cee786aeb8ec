// The cloud analytics models: the login body, valid only with three
// non-empty texts however it was filled; the login reply, valid by its three
// required texts while a broken module list does not matter; the wanted
// upload, always valid, whose date range counts only when it is an object.
#include "tests/support/TestMain.h"
#include "cloud/pyxora/PYXC_LastEtlQueue_inner.h"
#include "cloud/pyxora/PYXC_LinkedModuleStatus.h"
#include "cloud/pyxora/PYXC_LoginRequest.h"
#include "cloud/pyxora/PYXC_LoginResponse.h"
#include "cloud/pyxora/PYXC_Replies.h"

#include <QJsonDocument>
#include <QMetaType>

using namespace PyxoraCloud;

class TestPyxcModels : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // isSet and isValid ask different things: one field that was given is enough for the first,
    // while the second needs all three to hold text. So an empty key leaves the request set but
    // not valid, and just the last row is neither.
    void loginRequestIsValidByItsTexts_data()
    {
        QTest::addColumn<QStringList>("values"); // name, password, key; a null entry is not set
        QTest::addColumn<bool>("isSet");
        QTest::addColumn<bool>("isValid");
        QTest::newRow("all three") << QStringList{"robin", "s3cret", "LOC-1"} << true << true;
        QTest::newRow("empty key") << QStringList{"robin", "s3cret", ""} << true << false;
        QTest::newRow("key not set") << QStringList{"robin", "s3cret", QString()} << true << false;
        QTest::newRow("nothing set") << QStringList{QString(), QString(), QString()} << false << false;
    }
    void loginRequestIsValidByItsTexts()
    {
        QFETCH(QStringList, values);
        PYXC_LoginRequest request;
        // A null text marks a field that must stay untouched, so its setter is skipped. An empty
        // text is not null and does go through the setter, which is how "empty key" and "key not
        // set" differ.
        if (!values[0].isNull())
            request.setName(values[0]);
        if (!values[1].isNull())
            request.setPassword(values[1]);
        if (!values[2].isNull())
            request.setKey(values[2]);
        QTEST(request.isSet(), "isSet");
        QTEST(request.isValid(), "isValid");
        QCOMPARE(request.is_name_Set(), !values[0].isNull());
    }

    void loginRequestWritesExactlyItsThreeKeys()
    {
        PYXC_LoginRequest request;
        request.setName(QStringLiteral("robin"));
        request.setPassword(QStringLiteral("s3cret"));
        request.setKey(QStringLiteral("LOC-1"));
        const QJsonObject written = request.asJsonObject();
        // QJsonObject hands out its keys sorted, so this order says nothing about the order in
        // which the model wrote them.
        QCOMPARE(written.keys(), (QStringList{"key", "name", "password"}));
        QCOMPARE(written.value(QStringLiteral("password")).toString(), QStringLiteral("s3cret"));
        QCOMPARE(QJsonDocument::fromJson(request.asJson().toUtf8()).object(), written);

        // Reading from JSON follows the same rule as the setters: a name that is present but empty
        // counts as set and still makes the request invalid.
        const PYXC_LoginRequest read(QStringLiteral(R"({"name": "", "password": "p", "key": "k"})"));
        QVERIFY(read.is_name_Set());
        QVERIFY(!read.isValid());
    }

    void loginResponseNeedsItsThreeTexts_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("token");
        QTest::newRow("three texts") << QByteArray(R"({"access_token": "t1", "first_name": "R", "last_name": "C"})") << true << "t1";
        QTest::newRow("no first name") << QByteArray(R"({"access_token": "t1", "last_name": "C"})") << false << "t1";
        QTest::newRow("no token") << QByteArray(R"({"first_name": "R", "last_name": "C"})") << false << "";
        QTest::newRow("broken module list")
            << QByteArray(R"({"access_token": "t1", "first_name": "R", "last_name": "C", "modules": [{"name": "Analytics"}]})")
            << true << "t1";
        QTest::newRow("not an object") << QByteArray(R"(["t1"])") << false << "";
    }
    // The token is checked in the invalid rows too. With "no first name" the reply is not valid,
    // yet getAccessToken() gives "t1", so a caller has to ask isValid() before it uses the token.
    void loginResponseNeedsItsThreeTexts()
    {
        QFETCH(QByteArray, json);
        const PYXC_LoginResponse response(QString::fromUtf8(json));
        QTEST(response.isValid(), "valid");
        QTEST(response.getAccessToken(), "token");
    }

    // The entry lacks its uuid, which makes the whole list invalid and also not set, though the
    // entry was read and can be used. "Not set" must therefore not be taken for "empty" here.
    void moduleListWithoutUuidIsNeitherValidNorSet()
    {
        const PYXC_LoginResponse response(QStringLiteral(
            R"({"access_token": "t", "first_name": "R", "last_name": "C", "modules": [{"name": "Analytics", "active": true}]})"));
        QVERIFY(!response.is_modules_Valid());
        QVERIFY(!response.is_modules_Set());
        QCOMPARE(response.getModules().size(), 1);
        QVERIFY(response.getModules().first().getActive());
    }

    // The text "true" in quotes is no JSON boolean, so the field is neither set nor valid. The
    // module as a whole stays valid, which shows that this field is not among the required ones.
    void moduleActiveTakesOnlyABoolean()
    {
        const PYXC_LinkedModuleStatus module(QStringLiteral(R"({"uuid": "u1", "name": "Analytics", "active": "true"})"));
        QVERIFY(!module.is_active_Set());
        QVERIFY(!module.is_active_Valid());
        QVERIFY(module.isValid());
    }

    void wantedUploadRangeCountsOnlyAsAnObject_data()
    {
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<bool>("rangeSet");
        QTest::addColumn<QString>("from");
        QTest::newRow("object") << QByteArray(R"({"from": "2024-04-01T00:00:00.000Z", "to": "x"})") << true
                                << "2024-04-01T00:00:00.000Z";
        // An empty object is still an object, so the range counts as set although both its dates
        // are empty. Code that goes on to parse the dates has to expect that.
        QTest::newRow("empty object") << QByteArray("{}") << true << "";
        QTest::newRow("text") << QByteArray(R"("2024-04-01/2024-05-01")") << false << "";
        QTest::newRow("number") << QByteArray("20240401") << false << "";
        QTest::newRow("null") << QByteArray("null") << false << "";
    }
    void wantedUploadRangeCountsOnlyAsAnObject()
    {
        QFETCH(QByteArray, range);
        QFETCH(bool, rangeSet);
        // The row's bytes are put into the JSON as they are, without quotes added. In this way the
        // same test can supply an object, a number, a bare null or, with its own quotes, a text.
        const PYXC_LastEtlQueue_inner entry(QString::fromUtf8(R"({"data_source": "fred", "update_request": )" + range + "}"));
        QCOMPARE(entry.is_update_request_Set(), rangeSet);
        QCOMPARE(entry.is_update_request_Valid(), rangeSet);
        QVERIFY(entry.isValid());
        QTEST(entry.getUpdateRequest().getFrom(), "from");
        QCOMPARE(entry.getDataSource(), QStringLiteral("fred"));
    }

    void wantedUploadWithoutFlagOrToken()
    {
        // The flag is given as text and therefore ignored. getInitialUpload() then gives false, as
        // it would for a real false; is_initial_upload_Set() is what tells the two apart.
        const PYXC_LastEtlQueue_inner entry(QStringLiteral(R"({"data_source": "fred", "initial_upload": "true"})"));
        QVERIFY(!entry.getInitialUpload());
        QVERIFY(!entry.is_initial_upload_Set());
        QVERIFY(entry.getToken().isEmpty());
        QVERIFY(!entry.is_token_Set());
    }

    void signalArgumentsAreKnownByName()
    {
        // Looking a type up by its name works once the type is registered, so this call comes
        // first. The list type needs its own registration besides that of its element.
        registerMetaTypes();
        for (const char *name : {"PyxoraCloud::PYXC_LoginResponse", "PyxoraCloud::PYXC_LastEtlQueue_inner",
                                 "QList<PyxoraCloud::PYXC_LastEtlQueue_inner>"})
            QVERIFY2(QMetaType::fromName(name).isValid(), name);
    }
};

TV_TEST_MAIN(TestPyxcModels)
#include "tst_pyxcmodels.moc"

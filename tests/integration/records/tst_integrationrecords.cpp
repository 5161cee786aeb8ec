// The records a poll hands to the backend: what they keep, what starts
// unset, and how a script record reads in the log.
#include "tests/support/TestMain.h"
#include "integration/records/IntegrationInvoiceItem.h"
#include "integration/records/IntegrationItem.h"

#include <QDebug>
#include <QMetaType>

namespace {

// Nearly every constructor argument is a string passed by position, so two swapped arguments would
// still compile. The values mostly differ from their neighbours so that a swap shows up in the
// getters or the debug text. Product name, PBS code and the four flags aren't constructor
// arguments; each test sets those it needs. The quote in the last name and the 42 milliseconds are
// there for the debug text, which depends on these exact values.
std::unique_ptr<IntegrationItem> fullScript()
{
    return std::make_unique<IntegrationItem>(
        QStringLiteral("corumLots-88"), QStringLiteral("Zoë"), QStringLiteral("O\"Brien"), QDate(1980, 2, 29),
        QStringLiteral("F"), QStringLiteral("1 Main St"), QStringLiteral("Brisbane"), QStringLiteral("4000"),
        QStringLiteral("QLD"), QStringLiteral("z@e.org"), QStringLiteral("07"), QStringLiteral("04"),
        QStringLiteral("2951"), QStringLiteral("2"), QStringLiteral("Ann"), QStringLiteral("Lee"), QStringLiteral("F"),
        QStringLiteral("123"), QStringLiteral("MED1"), QStringLiteral("Clinic"), QStringLiteral("5 Rd"),
        QStringLiteral("Toowong"), QStringLiteral("QLD"), QStringLiteral("4066"), QStringLiteral("0733"),
        QStringLiteral("ann@c.org"), QStringLiteral("Pat"), QStringLiteral("Chen"), QStringLiteral("PHA1"),
        QStringLiteral("M"), QDate(1985, 6, 1), QStringLiteral("pat@p.org"), QStringLiteral("h1"), QStringLiteral("m1"),
        QStringLiteral("w1"), 3, QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 42), QTimeZone::UTC),
        QStringLiteral("AMOXICILLIN"), QStringLiteral("1234"), 2.5, QStringLiteral("S-778"));
}

// The QDebug is a temporary, so it is destroyed at the end of its statement and everything
// streamed has reached the string before it is returned. A named QDebug could still hold text back
// at that point.
QString debugText(const IntegrationItem *item)
{
    QString text;
    QDebug(&text) << item;
    return text;
}

} // namespace

// QtTest runs each private slot as a test. A slot ending in _data only fills the table for the
// slot it is named after, which then runs once per row. The class has no members, so each test
// builds its own records and the order of the tests doesn't matter.
class TestIntegrationRecords : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void emptyScriptKeepsItsValuesAndStartsUnset()
    {
        const IntegrationItem item(QString(), QString(), QString(), QDate(), QString(), QString(), QString(), QString(),
                                   QString(), QString(), QString(), QString(), QString(), QString(), QString(), QString(),
                                   QString(), QString(), QString(), QString(), QString(), QString(), QString(), QString(),
                                   QString(), QString(), QString(), QString(), QString(), QString(), QDate(), QString(),
                                   QString(), QString(), QString(), 0, QDateTime(), QString(), QString(), 0.0, QString());
        // isEmpty() holds for null and empty strings alike, so this doesn't pin which of the two
        // the record keeps.
        QVERIFY(item.integrationSourceID().isEmpty());
        QVERIFY(!item.patientDateOfBirth().isValid());
        QVERIFY(!item.dispensedDate().isValid());
        QVERIFY(item.productName().isEmpty());
        QVERIFY(item.pbsCode().isEmpty());
        // The constructor takes no flags, so this checks their defaults. A flag that started true
        // would mark each new script until someone cleared it.
        QVERIFY(!item.isOwing() && !item.isDeferred() && !item.isDeleted() && !item.isS8());
        // With no parent, no other QObject deletes the record: whoever makes it owns it, which is
        // why fullScript() can hand it out in a unique_ptr.
        QVERIFY(!item.parent());
    }

    // Reads back values spread along the constructor's argument list, then those changed by
    // setters. The debug text test covers the order of the remaining constructor values.
    void scriptKeepsEveryValueInItsPlace()
    {
        auto item = fullScript();
        QCOMPARE(item->integrationSourceID(), QStringLiteral("corumLots-88"));
        QCOMPARE(item->patientLastName(), QStringLiteral("O\"Brien"));
        QCOMPARE(item->patientMedicareCardPosition(), QStringLiteral("2"));
        QCOMPARE(item->doctorEmail(), QStringLiteral("ann@c.org"));
        QCOMPARE(item->pharmacistDateOfBirth(), QDate(1985, 6, 1));
        QCOMPARE(item->pharmacistWorkPhoneNumber(), QStringLiteral("w1"));
        QCOMPARE(item->pharmacistRole(), 3);
        QCOMPARE(item->matchName(), QStringLiteral("AMOXICILLIN"));
        QCOMPARE(item->drugTPP(), QStringLiteral("1234"));
        QCOMPARE(item->quantity(), 2.5);
        QCOMPARE(item->scriptNumber(), QStringLiteral("S-778"));

        item->setProductName(QStringLiteral("Amoxil"));
        item->setIsOwing(true);
        item->setIsDeferred(true);
        item->setIsDeleted(true);
        item->setIsS8(true);
        item->setPbsCode(QStringLiteral("1234X"));
        // The constructor already gave this field 1234, so the later read of 9999 shows that the
        // setter replaces a constructor value. The PBS code set just before must stay 1234X, which
        // shows the two are separate fields.
        item->setDrugTPP(QStringLiteral("9999"));
        QCOMPARE(item->productName(), QStringLiteral("Amoxil"));
        // All four flags are set before any is read, so two setters writing to the same flag would
        // leave another one false and fail here.
        QVERIFY(item->isOwing() && item->isDeferred() && item->isDeleted() && item->isS8());
        QCOMPARE(item->pbsCode(), QStringLiteral("1234X"));
        QCOMPARE(item->drugTPP(), QStringLiteral("9999"));
    }

    void debugTextListsTheMembersInOrder()
    {
        auto item = fullScript();
        item->setProductName(QStringLiteral("Amoxil"));
        // This flag and the PBS code below are set but don't appear in the expected text. Printing
        // either of them would break the comparison.
        item->setIsS8(true);
        item->setPbsCode(QStringLiteral("hidden"));
        // The text is compared as a whole, so renaming, adding or reordering a printed member
        // means changing it here too. The product name stands between drugTPP and quantity
        // although it is set after construction. QDebug escapes the quote in O"Brien, and 42 ms
        // reads as .042.
        const QString expected = QStringLiteral(
            "IntegrationItem({integrationSourceID:\"corumLots-88\",patientFirstName:\"Zoë\","
            "patientLastName:\"O\\\"Brien\",patientDateOfBirth:QDate(\"1980-02-29\"),patientSex:\"F\","
            "patientAddress:\"1 Main St\",patientCity:\"Brisbane\",patientPostCode:\"4000\",patientState:\"QLD\","
            "patientEmail:\"z@e.org\",patientPhoneNumber:\"07\",patientMobileNumber:\"04\","
            "patientMedicareNumber:\"2951\",patientMedicareCardPosition:\"2\",doctorFirstName:\"Ann\","
            "doctorLastName:\"Lee\",doctorSex:\"F\",doctorPrescriberNumber:\"123\",doctorAhpra:\"MED1\","
            "doctorClinicName:\"Clinic\",doctorAddress:\"5 Rd\",doctorCity:\"Toowong\",doctorState:\"QLD\","
            "doctorPostCode:\"4066\",doctorWorkPhone:\"0733\",doctorEmail:\"ann@c.org\",pharmacistFirstName:\"Pat\","
            "pharmacistLastName:\"Chen\",pharmacistAhpra:\"PHA1\",pharmacistSex:\"M\","
            "pharmacistDateOfBirth:QDate(\"1985-06-01\"),pharmacistEmail:\"pat@p.org\","
            "pharmacistHomePhoneNumber:\"h1\",pharmacistMobileNumber:\"m1\",pharmacistWorkPhoneNumber:\"w1\","
            "pharmacistRole:3,dispensedDate:QDateTime(2024-03-05 14:07:09.042 UTC Qt::UTC),"
            "matchName:\"AMOXICILLIN\",drugTPP:\"1234\",productName:\"Amoxil\",quantity:2.5,scriptNumber:\"S-778\"})");
        // The extra space is the one QDebug puts after each streamed item while automatic spacing
        // is on.
        QCOMPARE(debugText(item.get()), expected + u' ');

        // A list of records reads as the records one after another.
        QString list;
        // The list holds raw pointers and deletes nothing, so the same record can stand in it
        // twice while the unique_ptr keeps ownership.
        QDebug(&list) << QList<IntegrationItem *>{item.get(), item.get()};
        // Qt prints a list with automatic spacing off, so no space comes between a record and the
        // comma. A record's operator that always added its own space, or left spacing switched on,
        // would fail here though the single record above still passed.
        QCOMPARE(list, QStringLiteral("QList(") + expected + u',' + u' ' + expected + QStringLiteral(") "));
    }

    void invoiceLinesAreCopies()
    {
        const QList<IntegrationInvoiceLine> lines{
            {QStringLiteral("111"), QStringLiteral("Panadol"), QStringLiteral("PARACETAMOL"), 2.0, false},
            {QStringLiteral("222"), QStringLiteral("Endone"), QStringLiteral("OXYCODONE"), 0.5, true}};
        const IntegrationInvoiceItem invoice(
            QStringLiteral("Acme"), QStringLiteral("w"), QStringLiteral("m"), QStringLiteral("e"), QStringLiteral("c"),
            QStringLiteral("QLD"), QStringLiteral("city"), QStringLiteral("4009"), QStringLiteral("addr"),
            QStringLiteral("premise"), 2, QStringLiteral("notes"), QStringLiteral("INV-1"),
            QDateTime(QDate(2024, 5, 1), QTime(10, 0)), lines, QStringLiteral("posworks-INV-1"));
        // Changing a value and removing a line both act on the copy alone: the invoice must still
        // have two lines, the first with quantity 2.0 and not 99.
        QList<IntegrationInvoiceLine> copy = invoice.lines();
        copy[0].quantity = 99;
        copy.removeLast();
        QCOMPARE(invoice.lines().size(), 2);
        QCOMPARE(invoice.lines().at(0).quantity, 2.0);
        QCOMPARE(invoice.lines().at(1).s8, true);
        QCOMPARE(invoice.invoiceSourceID(), QStringLiteral("posworks-INV-1"));
        QCOMPARE(invoice.transferType(), 2);
        QCOMPARE(invoice.supplierPremise(), QStringLiteral("premise"));
        // Both moments are built without a time zone and so are local time, which makes the
        // comparison hold whatever zone the machine is in.
        QCOMPARE(invoice.dateReceived(), QDateTime(QDate(2024, 5, 1), QTime(10, 0)));
    }

    // A digest is the same for records that say the same, and differs as
    // soon as one field does, those set after the record was made and an
    // invoice's lines included, so that no change is taken for the record
    // the register already has.
    void aDigestChangesWithAnyField_data()
    {
        // The change is a key that the builders below compare with; an empty key gives the
        // unchanged record. A key that no builder knows also gives the unchanged record, so its
        // row fails because it expects a difference.
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("same");
        QTest::newRow("nothing") << QString() << true;
        QTest::newRow("the source id") << QStringLiteral("source") << false;
        QTest::newRow("the patient's last name") << QStringLiteral("lastName") << false;
        // The builder moves the moment from 42 to 43 ms, so a digest that rounded to whole seconds
        // would miss it.
        QTest::newRow("the dispensed moment by a millisecond") << QStringLiteral("dispensed") << false;
        QTest::newRow("the quantity") << QStringLiteral("quantity") << false;
        QTest::newRow("the product name, set later") << QStringLiteral("productName") << false;
        QTest::newRow("deleted, set later") << QStringLiteral("deleted") << false;
        QTest::newRow("an invoice line's quantity") << QStringLiteral("lineQuantity") << false;
        QTest::newRow("an invoice line less") << QStringLiteral("lineLess") << false;
        // Zoë and OBrien become ZoëO and Brien. Joined without a boundary, both pairs read
        // ZoëOBrien, so the digest has to keep the fields apart.
        QTest::newRow("one text moved into the next field") << QStringLiteral("shifted") << false;
    }

    void aDigestChangesWithAnyField()
    {
        QFETCH(QString, change);
        QFETCH(bool, same);
        // Each call builds a new record, so the row with no change compares two separate objects.
        // A digest that took in an address or the time of creation would fail it.
        const auto script = [](const QString &change) {
            const bool shifted = change == QLatin1String("shifted");
            auto item = std::make_unique<IntegrationItem>(
                change == QLatin1String("source") ? QStringLiteral("corumLots-89") : QStringLiteral("corumLots-88"),
                shifted ? QStringLiteral("ZoëO") : QStringLiteral("Zoë"),
                change == QLatin1String("lastName") ? QStringLiteral("Brien") : shifted ? QStringLiteral("Brien") : QStringLiteral("OBrien"),
                QDate(1980, 2, 29), QStringLiteral("F"), QStringLiteral("1 Main St"), QStringLiteral("Brisbane"),
                QStringLiteral("4000"), QStringLiteral("QLD"), QString(), QString(), QString(), QString(), QString(),
                QString(), QString(), QString(), QString(), QString(), QString(), QString(), QString(), QString(),
                QString(), QString(), QString(), QString(), QString(), QString(), QString(), QDate(), QString(),
                QString(), QString(), QString(), 3,
                QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, change == QLatin1String("dispensed") ? 43 : 42), QTimeZone::UTC),
                QStringLiteral("AMOXICILLIN"), QStringLiteral("1234"), change == QLatin1String("quantity") ? 3.0 : 2.5,
                QStringLiteral("S-778"));
            item->setProductName(change == QLatin1String("productName") ? QStringLiteral("Amoxil 250") : QStringLiteral("Amoxil 500"));
            item->setIsDeleted(change == QLatin1String("deleted"));
            return item;
        };
        const auto invoice = [](const QString &change) {
            QList<IntegrationInvoiceLine> lines{
                {QStringLiteral("111"), QStringLiteral("Panadol"), QStringLiteral("PARACETAMOL"), 2.0, false},
                {QStringLiteral("222"), QStringLiteral("Endone"), QStringLiteral("OXYCODONE"),
                 change == QLatin1String("lineQuantity") ? 1.5 : 0.5, true}};
            if (change == QLatin1String("lineLess"))
                lines.removeLast();
            // The source key changes both the invoice number and the source id, so that row passes
            // if the digest takes in either one.
            return std::make_unique<IntegrationInvoiceItem>(
                QStringLiteral("Acme"), QString(), QString(), QString(), QString(), QStringLiteral("QLD"), QString(),
                QString(), QString(), QString(), 2, QString(),
                change == QLatin1String("source") ? QStringLiteral("INV-2") : QStringLiteral("INV-1"),
                QDateTime(QDate(2024, 5, 1), QTime(10, 0)), lines,
                change == QLatin1String("source") ? QStringLiteral("posworks-INV-2") : QStringLiteral("posworks-INV-1"));
        };
        // The key's prefix picks the record: keys starting with "line" go to the invoice alone,
        // while the empty key and "source" go to both. For example, "quantity" tests only the
        // script and "lineQuantity" only the invoice. A new key for an invoice field needs the
        // prefix, or a place in the condition below.
        const bool scriptField = !change.startsWith(QLatin1String("line"));
        const bool invoiceField = change.isEmpty() || change == QLatin1String("source") || !scriptField;
        if (scriptField) {
            QCOMPARE(script(change)->digest() == script(QString())->digest(), same);
            // sameAs() has to give the same answer as comparing digests, for equal records as well
            // as different ones.
            QCOMPARE(script(change)->sameAs(*script(QString())), same);
        }
        if (invoiceField) {
            QCOMPARE(invoice(change)->digest() == invoice(QString())->digest(), same);
            QCOMPARE(invoice(change)->sameAs(*invoice(QString())), same);
        }
    }

    void listsTravelBetweenThreadsByName_data()
    {
        // Qt finds argument types by name when it queues a call to another thread, and a type it
        // can't find means the call isn't delivered. That shows only at run time, hence a row for
        // each pointer and list type.
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("script") << QByteArray("IntegrationItem*");
        QTest::newRow("script list") << QByteArray("QList<IntegrationItem*>");
        QTest::newRow("invoice") << QByteArray("IntegrationInvoiceItem*");
        QTest::newRow("invoice list") << QByteArray("QList<IntegrationInvoiceItem*>");
    }

    void listsTravelBetweenThreadsByName()
    {
        QFETCH(QByteArray, name);
        // The slot registers nothing itself, so each name must already be known to Qt when it
        // runs. The second argument puts the name that failed into the message.
        QVERIFY2(QMetaType::fromName(name).isValid(), name.constData());
    }
};

// The class is declared in a .cpp file, so moc's output is included at the end, where the full
// class definition is visible.
TV_TEST_MAIN(TestIntegrationRecords)
#include "tst_integrationrecords.moc"

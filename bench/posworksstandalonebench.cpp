// posworksstandalonebench generate <folder> <files> <lines>: a folder of
// purchase-invoice files, all modified today.
// posworksstandalonebench poll|raw|empty <folder>: one invoice poll of the
// integration over the folder (drug look-ups from an in-memory table), one
// bare QXmlStreamReader pass over the same files, or nothing; prints
// "ms=<wall of the work> invoices=<n> lines=<n>".
#include "integration/records/IntegrationInvoiceItem.h"
#include "partners/posworksstandalone/PosWorksStandalone.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QXmlStreamReader>

#include <QCoro/QCoroTask>

#include <cstdio>

namespace {

// Shared by generate() and tableLookup(), which must agree on it. Generated lines count through 0
// to 999 and wrap, while the table holds 0 to 499, so a run of 500 known barcodes is followed by
// 500 unknown ones.
constexpr int knownBarcodes = 500;

QString barcode(int n)
{
    // Pads the number to 11 digits after "93", 13 in all: barcode(7) is "9300000000007".
    return QStringLiteral("93%1").arg(n, 11, 10, QLatin1Char('0'));
}

// Returns the exit code of the process. The content depends only on the arguments, so equal
// arguments give equal files; files left in the folder by a larger earlier run stay there and are
// counted too.
int generate(const QString &folder, int files, int lines)
{
    QDir().mkpath(folder);
    for (int f = 0; f < files; ++f) {
        // Each arg() fills the lowest marker left, wherever it occurs, so %2 sets both the name
        // and the e-mail address. File 40 gets PO-40, Supplier 3 (40 % 37), 40 Wharf Rd and a
        // phone ending in 1040; the last term stays within 1000 to 9999.
        QByteArray xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<PurchaseInvoice>\n"
                                        "  <OrderDate>2025-06-11</OrderDate>\n  <OrderNumber>PO-%1</OrderNumber>\n"
                                        "  <Supplier>\n    <Name>Supplier %2</Name>\n"
                                        "    <Address>%3 Wharf Rd,Port Melbourne,VIC,3207</Address>\n"
                                        "    <Phone>03 9645 %4</Phone>\n"
                                        "    <EmailAddress>orders%2@supplier.example</EmailAddress>\n"
                                        "  </Supplier>\n  <LineItems>\n")
                             .arg(f)
                             .arg(f % 37)
                             .arg(f % 200)
                             .arg(1000 + f % 9000)
                             .toUtf8();
        for (int l = 0; l < lines; ++l) {
            // Every other line a barcode the table knows.
            const int n = (f * lines + l) % (2 * knownBarcodes);
            xml += QStringLiteral("    <LineItem>\n      <DrugId>%1</DrugId>\n"
                                  "      <DrugName>Product %2 tablets 30</DrugName>\n"
                                  "      <Quantity>%3</Quantity>\n    </LineItem>\n")
                       .arg(barcode(n))
                       .arg(n)
                       .arg(1 + l % 6)
                       .toUtf8();
        }
        xml += "  </LineItems>\n</PurchaseInvoice>\n";
        QFile file(QStringLiteral("%1/PO-%2.xml").arg(folder).arg(f, 6, 10, QLatin1Char('0')));
        // The first file that fails ends the run, leaving those already written in place.
        if (!file.open(QIODevice::WriteOnly) || file.write(xml) != xml.size())
            return 1;
    }
    return 0;
}

PosWorksDrugLookup tableLookup()
{
    // The closure below shares ownership of the table, so it outlives this function and copies of
    // the closure use the same table.
    auto codes = std::make_shared<QHash<QString, QString>>();
    for (int n = 0; n < knownBarcodes; ++n)
        codes->insert(barcode(n), QStringLiteral("CODE%1").arg(n));
    // A barcode outside the table yields an empty string. Number 7 maps to CODE7, for which the
    // last two functions give "TPP-CODE7" and "8"; CODE8 gives "4".
    return {[codes](const QString &barcode) { return codes->value(barcode); },
            [](const QString &) { return 30; },
            [](const QString &code) { return QStringLiteral("TPP-") + code; },
            [](const QString &code) { return code.endsWith(QLatin1Char('7')) ? QStringLiteral("8") : QStringLiteral("4"); }};
}

// Holds only a reference, so the integration must live until the task finishes; main() waits for
// it inside the same block.
QCoro::Task<std::pair<int, int>> poll(PosWorksStandalone &integration)
{
    const QDateTime today = QDateTime::currentDateTime();
    auto result = co_await integration.getInvoices({today.addDays(-1), today});
    int invoices = 0;
    int lines = 0;
    // With another kind of result both counts stay 0, and main() still exits 0: the printed counts
    // are what tells a failed poll.
    if (auto *complete = std::get_if<tip::InvoicesCompleteResult>(&result)) {
        invoices = int(complete->invoices.size());
        for (IntegrationInvoiceItem *item : complete->invoices) {
            lines += int(item->lines().size());
            // The items come as raw pointers that this caller has to free, once their lines are
            // counted.
            delete item;
        }
    }
    co_return std::pair{invoices, lines};
}

// Every file read whole and walked once, each element's text taken: the
// least any reader of these files does.
std::pair<int, int> raw(const QString &folder)
{
    int invoices = 0;
    int lines = 0;
    const QDir directory(folder);
    for (const QString &entry : directory.entryList()) {
        if (!entry.endsWith(QLatin1String(".xml")))
            continue;
        QFile file(directory.filePath(entry));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        QXmlStreamReader xml(file.readAll());
        QString last;
        while (!xml.atEnd()) {
            // atEnd() also turns true on a parse error, so a malformed file ends this loop too.
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            if (xml.name() == u"LineItem")
                ++lines;
            else if (xml.name() == u"Quantity" || xml.name() == u"DrugId" || xml.name() == u"DrugName"
                     || xml.name() == u"OrderNumber" || xml.name() == u"Name")
                last = xml.readElementText();
        }
        // A malformed file is not counted as an invoice, but the lines seen before its error
        // remain in the total.
        if (!xml.hasError())
            ++invoices;
    }
    return {invoices, lines};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // toInt() turns an unreadable number into 0, which makes no files, or invoices without lines.
    if (args.size() == 5 && args[1] == QLatin1String("generate"))
        return generate(args[2], args[3].toInt(), args[4].toInt());
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: %s generate <folder> <files> <lines> | poll|raw|empty <folder>\n", argv[0]);
        return 2;
    }
    const QString who = args[1];
    const QString folder = args[2];
    QElapsedTimer timer;
    std::pair<int, int> counts{0, 0};
    if (who == QLatin1String("poll")) {
        PosWorksStandalone integration;
        integration.setDirectoryPath(folder);
        integration.setDrugLookup(tableLookup());
        // Started after the table is built, so set-up is not measured. The integration is
        // destroyed at the end of this block, before the timer is read, so its clean-up is.
        timer.start();
        // Runs an event loop until the coroutine is done, which needs the application object
        // above.
        counts = QCoro::waitFor(poll(integration));
    } else if (who == QLatin1String("raw")) {
        timer.start();
        counts = raw(folder);
    } else if (who == QLatin1String("empty")) {
        timer.start();
    } else {
        return 2;
    }
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    std::printf("ms=%.3f invoices=%d lines=%d\n", ms, counts.first, counts.second);
    return 0;
}

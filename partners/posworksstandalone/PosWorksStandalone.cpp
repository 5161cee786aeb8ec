/*
 * Polls a folder of XML purchase invoices and turns the files modified on the requested days into
 * invoice records. A poll copies the folder path and the drug look-ups first; readInvoices then
 * works on a pool thread from those copies alone, passing the files through PosWorksInvoiceReader
 * and makeItem. The setters store a changed value before they hand it on. Activation goes through
 * setActive: loadSettings and tryActivate give it the outcome of testConnection, while setEnabled
 * activates without a test, so loadSettings has to test after it.
 */
#include "partners/posworksstandalone/PosWorksStandalone.h"

#include "backend/settings/SettingsStore.h"
#include "integration/records/IntegrationInvoiceItem.h"
#include "partners/dbframe/PollWorker.h"
#include "partners/posworksstandalone/PosWorksInvoiceReader.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace {

const QString sourcePrefix = QStringLiteral("PosWorksStandalone-");

// QDateTime::fromString(text, "yyyy-MM-dd"): local midnight of the day, or
// invalid. The format parser costs a third of a millisecond a call, more
// than reading the file, so the form PosWorks writes is taken apart here and
// only anything else goes to the parser.
QDateTime receivedDate(const QString &text)
{
    // Reads count digits starting at from, or gives -1 at the first character that is not 0 to 9,
    // so "03" gives 3 and "3a" gives -1. It does not check the length: the caller must know that
    // the range lies inside the text.
    const auto digits = [&text](qsizetype from, qsizetype count) {
        int value = 0;
        for (qsizetype i = from; i < from + count; ++i) {
            if (text[i] < u'0' || text[i] > u'9')
                return -1;
            value = value * 10 + (text[i].unicode() - '0');
        }
        return value;
    };
    // The length is tested first, which keeps the index accesses here and in digits within the
    // text. "2024-03-07" passes and is split into 2024, 3 and 7.
    if (text.size() == 10 && text[4] == QLatin1Char('-') && text[7] == QLatin1Char('-')) {
        const int year = digits(0, 4);
        const int month = digits(5, 2);
        const int day = digits(8, 2);
        if (year >= 0 && month >= 0 && day >= 0) {
            const QDate date(year, month, day);
            // A well-formed but impossible day such as "2023-02-30" ends here as an invalid
            // QDateTime, without a second attempt by the parser.
            return date.isValid() ? QDateTime(date, QTime(0, 0)) : QDateTime();
        }
    }
    return QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd"));
}

} // namespace

PosWorksStandalone::PosWorksStandalone(FredApi *fredApi, QObject *parent)
    : IntegrationApi(parent)
    , m_fredApi(fredApi)
    , m_settings(tv::settings::open(this).release())
{
}

void PosWorksStandalone::loadSettings()
{
    // The folder comes before the test, which looks at m_directoryPath. On a first start the
    // default path differs from the empty member, so it is also written to the settings.
    setDirectoryPath(m_settings->value(pathKey, defaultPath).toString());
    setInvoicesEnabled(m_settings->value(invoicesKey, true).toBool());
    setEnabled(m_settings->value(enabledKey, false).toBool());
    // When the stored switch turns the integration on, setEnabled has just activated it untested;
    // this replaces that with the tested state. A disabled integration is not tested, so its error
    // text stays as it was.
    setActive(isEnabled() && testConnection());
}

QCoro::Task<IntegrationApi::InvoicesResult> PosWorksStandalone::getInvoices(tip::GetInvoicesArguments arguments)
{
    // Taken before the coroutine suspends: a folder or look-up changed during the poll takes
    // effect with the next one. The window is reduced to whole days here, so the times in the
    // arguments play no part in choosing files.
    const QString directory = m_directoryPath;
    const PosWorksDrugLookup drugs = lookup();
    const QDate from = arguments.from.date();
    const QDate to = arguments.to.date();
    // On the partners' poll threads, where no analytics extraction waits;
    // a read that finds none free in time is a failed poll, never an empty
    // folder.
    co_return co_await dbframe::PollWorker::onPool(
        {QStringLiteral("invoices"), directory},
        dbframe::PollWorker::callText(QStringLiteral("PosWorksStandalone::getInvoices"), arguments.from, arguments.to),
        [directory, drugs, from, to] {
            return InvoicesResult{tip::InvoicesCompleteResult{readInvoices(directory, drugs, from, to)}};
        });
}

QList<IntegrationInvoiceItem *> PosWorksStandalone::readInvoices(const QString &directoryPath,
                                                                 const PosWorksDrugLookup &lookup, const QDate &from,
                                                                 const QDate &to)
{
    using dbframe::PollWorker;
    QList<IntegrationInvoiceItem *> invoices;
    // The folder may lie on a share that stops answering: the poll gives up
    // on a listing or a file that does not come, and what was read goes.
    const auto dropped = [&invoices] {
        // The records are plain owning pointers and the caller gets an empty list instead of them,
        // so they must be deleted here.
        qDeleteAll(invoices);
        return QList<IntegrationInvoiceItem *>();
    };
    const QDir directory(directoryPath);
    QStringList entries;
    PollWorker::inDriver([&] {
        entries = directory.entryList();
        return true;
    });
    // Tested before entries is used, because a listing that was given up would look like an empty
    // folder. There are no records to delete yet.
    if (PollWorker::givenUp())
        return {};
    for (const QString &entry : std::as_const(entries)) {
        // The suffix is matched case-sensitively: "A17.xml" is read, "A17.XML" is skipped.
        if (!entry.endsWith(QLatin1String(".xml"), Qt::CaseSensitive))
            continue;
        const QString path = directory.filePath(entry);
        QDate modified;
        QFile file(path);
        // The modification time is fetched inside the guarded call together with the opening,
        // since asking a stalled share for it can block just as long.
        const bool opened = PollWorker::inDriver([&] {
            modified = QFileInfo(path).fileTime(QFileDevice::FileModificationTime).date();
            return file.open(QIODevice::ReadOnly | QIODevice::Text);
        });
        // Comes before the test of opened: a share that stopped answering ends the whole poll,
        // while a file that merely fails to open is logged and skipped.
        if (PollWorker::givenUp())
            return dropped();
        if (!opened) {
            qDebug().noquote() << pollLabel << "Error opening file: " << entry;
            continue;
        }
        // Both ends belong to the window: from 3 March to 5 March takes files modified on the 3rd,
        // 4th and 5th. A file outside it has been opened but its content is not read, and it
        // closes when file leaves scope.
        if (modified < from || modified > to)
            continue;
        QByteArray bytes;
        PollWorker::inDriver([&] {
            bytes = file.readAll();
            return true;
        });
        // The bytes may be incomplete after giving up, so they must not reach the reader.
        if (PollWorker::givenUp())
            return dropped();
        const auto invoice = PosWorksInvoiceReader::read(bytes);
        if (!invoice) {
            // Whatever was read before the error is left out: a file cut
            // short would otherwise become an invoice with lines missing.
            // The file is read again by the next poll that covers its day.
            qDebug().noquote() << pollLabel << "ERROR:" << invoice.error() << entry;
            continue;
        }
        invoices.append(makeItem(*invoice, lookup, entry));
    }
    return invoices;
}

QString PosWorksStandalone::sourceIdOf(const PosWorksInvoice &invoice, const QString &fileName)
{
    // Trimming serves the test alone. A number of nothing but blanks counts as missing, while one
    // with blanks around it goes into the id unchanged.
    if (!invoice.orderNumber.trimmed().isEmpty())
        return sourcePrefix + invoice.orderNumber;
    // The register keeps one record per source id: invoices without a number
    // would all be one there. The file's name is the invoice's own, and the
    // same at every poll that reads it again.
    const QString sourceId = sourcePrefix + QStringLiteral("file:") + fileName;
    qInfo().noquote() << QStringLiteral("PosWorksStandalone::getInvoices    %1: no order number before the supplier "
                                        "or the lines; the invoice goes under the source id %2")
                             .arg(fileName, sourceId);
    return sourceId;
}

IntegrationInvoiceItem *PosWorksStandalone::makeItem(const PosWorksInvoice &invoice, const PosWorksDrugLookup &lookup,
                                                     const QString &fileName)
{
    QList<IntegrationInvoiceLine> lines;
    lines.reserve(invoice.lines.size());
    for (const PosWorksInvoice::Line &line : invoice.lines) {
        // Text that is not a number gives 0, and the line is kept with that quantity.
        const double quantity = line.quantity.toDouble();
        const QString code = lookup.fredDrugCodeForBarcode(line.drugId);
        // A barcode without a Fred code still yields a line, so the invoice stays complete: the
        // TPP is empty, the barcode stands where the drug code would, the quantity is the invoiced
        // one without a pack size, and the S8 flag is off.
        if (code.isEmpty()) {
            lines.append(IntegrationInvoiceLine{QString(), line.drugName, line.drugId, quantity, false});
            continue;
        }
        const int packSize = lookup.packSizeForFredDrugCode(code);
        const QString tpp = lookup.tppForFredDrugCode(code);
        const bool s8 = lookup.drugScheduleForFredDrugCode(code).startsWith(QLatin1Char('8'));
        // The invoice counts packs and the record counts units: 3 packs of a drug with pack size
        // 20 become 60.
        lines.append(IntegrationInvoiceLine{tpp, line.drugName, code, packSize * quantity, s8});
    }
    // value() gives an empty string beyond the end of the list, so an address with fewer than four
    // parts is accepted. The record takes the parts in the order third, second, fourth, first.
    const QStringList &address = invoice.addressParts;
    return new IntegrationInvoiceItem(invoice.supplierName, invoice.supplierPhone, QString(), invoice.supplierEmail,
                                      QString(), address.value(2), address.value(1), address.value(3),
                                      address.value(0), QString(), 0, QString(), invoice.orderNumber,
                                      receivedDate(invoice.orderDate), lines, sourceIdOf(invoice, fileName));
}

bool PosWorksStandalone::testConnection()
{
    // The folder is checked first, so when both conditions fail the error names the folder. The
    // result is read back from m_error, which keeps the returned value and the displayed text in
    // agreement.
    if (!QFileInfo(m_directoryPath).isDir())
        setError(QStringLiteral("The purchase invoice folder does not exist: %1").arg(m_directoryPath));
    else if (!m_fredApi || !m_fredApi->isActive())
        setError(QStringLiteral("Fred Dispense is not active: the invoices' drug codes are looked up in it"));
    else
        setError(QString());
    return m_error.isEmpty();
}

void PosWorksStandalone::setError(const QString &error)
{
    if (error == m_error)
        return;
    m_error = error;
    Q_EMIT errorChanged();
}

bool PosWorksStandalone::tryActivate()
{
    // Tests and activates whatever the enabled switch says.
    setActive(testConnection());
    return isActive();
}

void PosWorksStandalone::setActive(bool active)
{
    // The old state is compared before the base class changes it, so repeating the same state logs
    // nothing.
    if (active && !isActive())
        qInfo().noquote() << QStringLiteral("PosWorks Standalone integration activated.");
    else if (!active && isActive())
        qInfo().noquote() << QStringLiteral("PosWorks Standalone integration deactivated.");
    IntegrationApi::setActive(active);
}

void PosWorksStandalone::setEnabled(bool enabled)
{
    if (enabled == isEnabled())
        return;
    m_settings->setValue(enabledKey, enabled);
    IntegrationApi::setEnabled(enabled);
    // Runs after the base class has the new switch. Callers that need a tested state must call
    // testConnection or tryActivate afterwards.
    setActive(enabled);
}

void PosWorksStandalone::setInvoicesEnabled(bool enabled)
{
    if (enabled == isInvoicesEnabled())
        return;
    m_settings->setValue(invoicesKey, enabled);
    IntegrationApi::setInvoicesEnabled(enabled);
}

QString PosWorksStandalone::identifier() const
{
    return QStringLiteral("posworksstandalone");
}

void PosWorksStandalone::setDirectoryPath(const QString &directoryPath)
{
    if (directoryPath == m_directoryPath)
        return;
    m_settings->setValue(pathKey, directoryPath);
    m_directoryPath = directoryPath;
    Q_EMIT directoryPathChanged();
}

void PosWorksStandalone::receive(network::DataType type, QString)
{
    if (type == network::DataType::PosWorksStandaloneIsEnabled)
        send(network::DataType::PosWorksStandaloneEnabled, isActive());
}

void PosWorksStandalone::setDrugLookup(PosWorksDrugLookup lookup)
{
    m_lookup = std::move(lookup);
}

PosWorksDrugLookup PosWorksStandalone::lookup() const
{
    // A look-up set through setDrugLookup takes precedence. Otherwise one is built at each call
    // from the current Fred pointer, which QPointer turns to null once that object is destroyed.
    return m_lookup ? *m_lookup : PosWorksDrugLookup::of(m_fredApi.data());
}

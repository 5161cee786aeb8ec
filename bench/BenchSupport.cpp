/*
 * Gives the benchmark programs their test records, memory readings and a way to live as long as
 * the script driving them. The records are computed from the loop index alone, so equal arguments
 * give equal data from run to run. Memory figures come from Linux's /proc. A service announces its
 * port through a file and then runs the event loop, with standard input as its lifeline.
 */
#include "bench/BenchSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>

#include <algorithm>

#include <cstdio>
#include <unistd.h>

namespace tvbench {

// Takes its own copy because it sorts. For 4, 1, 3, 2 the sorted middle pair is 2 and 3, giving
// 2.5; for 5, 1, 3 it is 3.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

namespace {

long statusKb(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The colon keeps a key from matching a longer field name that begins with it.
    const QByteArray prefix = QByteArray(key) + ':';
    // Files under /proc report a size of 0, so the end is recognised by an empty read. A blank
    // line still holds its newline and does not stop the loop.
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine())
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLong();
    return -1;
}

} // namespace

long residentKb()
{
    return statusKb("VmRSS");
}

long peakResidentKb()
{
    return statusKb("VmHWM");
}

void resetPeakMemory()
{
    // "5" resets the peak resident set size to the current one (Linux 4.0).
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

std::vector<std::unique_ptr<IntegrationItem>> makeItems(int count, const QString &sourcePrefix)
{
    std::vector<std::unique_ptr<IntegrationItem>> items;
    // count must not be negative: the cast would turn it into a huge size and reserve would throw.
    items.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        const QString n = QString::number(i);
        // Names, source id, dates and quantity vary with i, the rest is constant. Item 31 is born
        // on 1 February 1970 and has the quantity 1 + 31 % 7 = 4.
        auto item = std::make_unique<IntegrationItem>(
            sourcePrefix + n, QStringLiteral("First") + n, QStringLiteral("Last") + n, QDate(1970, 1, 1).addDays(i),
            QStringLiteral("F"), QStringLiteral("1 Main St"), QStringLiteral("Brisbane"), QStringLiteral("4000"),
            QStringLiteral("QLD"), QStringLiteral("p@example.org"), QStringLiteral("0731234567"), QStringLiteral("0412345678"),
            QStringLiteral("2951234561"), QStringLiteral("1"), QStringLiteral("Ann"), QStringLiteral("Lee"), QStringLiteral("F"),
            QStringLiteral("1234567"), QStringLiteral("MED0001234567"), QStringLiteral("Clinic"), QStringLiteral("5 Rd"),
            QStringLiteral("Toowong"), QStringLiteral("QLD"), QStringLiteral("4066"), QStringLiteral("0733334444"),
            QStringLiteral("ann@clinic.org"), QStringLiteral("Pat"), QStringLiteral("Chen"), QStringLiteral("PHA0009876543"),
            QStringLiteral("M"), QDate(1985, 6, 1), QStringLiteral("pat@pharmacy.org"), QStringLiteral("0755556666"),
            QStringLiteral("0499998888"), QStringLiteral("0711112222"), 1,
            QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 42)).addSecs(i), QStringLiteral("AMOXICILLIN 500MG CAP"),
            QStringLiteral("12345678"), 1.0 + i % 7, QStringLiteral("S-") + n);
        item->setProductName(QStringLiteral("Amoxil"));
        item->setIsS8(i % 5 == 0);
        items.push_back(std::move(item));
    }
    return items;
}

std::vector<std::unique_ptr<IntegrationInvoiceItem>> makeInvoices(int count)
{
    std::vector<std::unique_ptr<IntegrationInvoiceItem>> invoices;
    invoices.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        const QString n = QString::number(i);
        QList<IntegrationInvoiceLine> lines;
        for (int j = 0; j <= i % 5; ++j)
            lines.append({QStringLiteral("1234567%1").arg(j), QStringLiteral("Product ") + n + QLatin1Char('-') + QString::number(j),
                          QStringLiteral("PARACETAMOL 500MG TAB"), 1.0 + (i + j) % 12, (i + j) % 4 == 0});
        invoices.push_back(std::make_unique<IntegrationInvoiceItem>(
            QStringLiteral("Symbion"), QStringLiteral("0733001100"), QStringLiteral("0400111222"),
            QStringLiteral("orders@symbion.example"), QStringLiteral("Kim"), QStringLiteral("QLD"), QStringLiteral("Brisbane"),
            QStringLiteral("4000"), QStringLiteral("9 Dock St"), QStringLiteral("Warehouse 2"), 2, QStringLiteral("Note ") + n,
            QStringLiteral("INV-") + n, QDateTime(QDate(2024, 5, 1), QTime(13, 0, 0, 500)).addSecs(i), lines,
            QStringLiteral("bench-") + n));
    }
    return invoices;
}

int serveUntilInputCloses(const char *program, const QString &portFile, quint16 port, const std::function<void()> &onInput)
{
    const QString partial = portFile + QStringLiteral(".tmp");
    QFile file(partial);
    // write() may only fill QFile's buffer, so flush() is what brings a full disk to light before
    // the file is announced.
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::number(port)) <= 0 || !file.flush()) {
        std::fprintf(stderr, "%s: cannot write %s\n", program, qPrintable(portFile));
        return 1;
    }
    file.close();
    // QFile::rename does not replace an existing file, so one left by an earlier run has to go
    // first.
    QFile::remove(portFile);
    if (!QFile::rename(partial, portFile)) {
        std::fprintf(stderr, "%s: cannot write %s\n", program, qPrintable(portFile));
        return 1;
    }
    return runUntilInputCloses(onInput);
}

// Needs an existing QCoreApplication. The notifier lives on this stack frame, which exec() holds
// open until quit().
int runUntilInputCloses(const std::function<void()> &onInput)
{
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&onInput] {
        char buffer[256];
        // Reading also consumes the input, without which the notifier would fire again at once.
        // End of input (0) and an error (-1) both quit. More than 256 waiting bytes take several
        // reads, each calling onInput.
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            QCoreApplication::quit();
        else if (onInput)
            onInput();
    });
    return QCoreApplication::exec();
}

} // namespace tvbench

// Coverage-guided fuzzing of the Z Software integration's reading of the Z
// Office API's answers: the script poll (scripts, then the patients and stock
// items they name) and the invoice poll (order lines, then their orders and
// ethical stock records), each run to its end over a manager that answers
// from the input. An input is up to three answers separated by the byte
// 0x1E, in the order the poll asks; an input without one answers every
// request whole. Besides crashing, hanging or tripping a sanitizer, the run
// fails when a poll ends without a result or hands out a record it made
// twice.
#include "tests/support/AnsweringManager.h"
#include "tests/support/FuzzApplication.h"

#include "partners/z/getInvoicesJob.h"
#include "partners/z/getScriptsJob.h"

#include <QCoro/QCoroTask>
#include <QNetworkRequestFactory>
#include <QSet>

#include <cstdint>
#include <cstdlib>

namespace {

QByteArray part(const QList<QByteArray> &parts, qsizetype index)
{
    if (parts.size() == 1)
        return parts.first();
    return parts.value(index);
}

template<typename Item>
void takeItems(const QList<Item *> &items)
{
    if (QSet<Item *>(items.cbegin(), items.cend()).size() != items.size())
        std::abort();
    qDeleteAll(items);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    tvtest::startFuzzApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QList<QByteArray> parts = QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)).split('\x1e');
    QNetworkRequestFactory factory(QUrl(QStringLiteral("http://z.invalid")));
    const QDateTime from(QDate(2024, 5, 1), QTime(0, 0));
    const QDateTime to = QDateTime::currentDateTime();
    using tvtest::AnsweringManager;

    AnsweringManager scriptAnswers({{QStringLiteral("/Api/Script/Query"), part(parts, 0)},
                                    {QStringLiteral("/Api/Client/DispenseInfo"), part(parts, 1)},
                                    {QStringLiteral("/Api/Stock/Query"), part(parts, 2)}});
    const auto scripts = QCoro::waitFor(zapi::getScriptsJob(from, to, &factory, &scriptAnswers));
    if (std::holds_alternative<std::monostate>(scripts))
        std::abort();
    if (const auto *complete = std::get_if<tip::ScriptsCompleteResult>(&scripts))
        takeItems(complete->prescriptions);

    AnsweringManager invoiceAnswers({{QStringLiteral("/Api/Order/Stocks"), part(parts, 0)},
                                     {QStringLiteral("/Api/Order/Query"), part(parts, 1)},
                                     {QStringLiteral("/Api/Stock/Ethical"), part(parts, 2)}});
    const auto invoices =
        QCoro::waitFor(zapi::getInvoicesJob(from, to, QVersionNumber(1, 0, 201), &factory, &invoiceAnswers));
    if (std::holds_alternative<std::monostate>(invoices))
        std::abort();
    if (const auto *complete = std::get_if<tip::InvoicesCompleteResult>(&invoices))
        takeItems(complete->invoices);
    return 0;
}

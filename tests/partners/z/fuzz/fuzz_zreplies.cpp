// Coverage-guided fuzzing of the Z Software integration's reading of the Z
// Office API's answers: the login answer and the API description (whose
// build decides how the invoice poll asks), the script poll (scripts, then
// the patients and stock items they name) and the invoice poll (order lines,
// then their orders and ethical stock records), each poll run to its end
// over a manager that answers from the input. An input is up to five answers
// separated by the byte 0x1E, in the order the polls ask, then the login
// answer and the description; an input without one answers every request
// whole. Besides crashing, hanging or tripping a sanitizer, the run fails
// when a login token or the build reads differently once the answer's JSON
// is written out again, or the script poll ends without a result, or a poll
// hands out a record it made twice.
#include "tests/support/AnsweringManager.h"
#include "tests/support/FuzzApplication.h"
#include "tests/support/FuzzJson.h"

#include "partners/z/apiBuild.h"
#include "partners/z/getInvoicesJob.h"
#include "partners/z/getScriptsJob.h"
#include "partners/z/loginToken.h"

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

// Whether an answer that is JSON reads the same once written out again:
// what the reader takes must not hang on the answer's spelling.
template<typename Reader>
bool readsTheSameRewritten(const QByteArray &answer, Reader read)
{
    const auto rewritten = tvtest::rewrittenJson(answer);
    return !rewritten || read(*rewritten) == read(answer);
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

    const QByteArray login = part(parts, 3);
    const QByteArray description = part(parts, 4);
    const QVersionNumber build = zapi::apiBuild(description);
    if (!readsTheSameRewritten(login, zapi::loginToken) || !readsTheSameRewritten(description, zapi::apiBuild))
        std::abort();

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
    // A failed poll (std::monostate) is an answer here too: an order reply
    // that leaves out an order the lines name fails the window.
    const auto invoices =
        QCoro::waitFor(zapi::getInvoicesJob(from, to, build, &factory, &invoiceAnswers));
    if (const auto *complete = std::get_if<tip::InvoicesCompleteResult>(&invoices))
        takeItems(complete->invoices);
    return 0;
}

// Coverage-guided fuzzing of how the cloud register backend reads the
// register's answer to a posting of prescriptions and of invoices: the
// request worker (status, encodings, attachments), the generated client's
// reply model, and the result maps the handler acts on. The input is the
// register's whole reply (status line, headers, body; a bare body is a 200
// reply), given to both postings. Besides crashing, hanging or tripping a
// sanitizer, the run fails when a refused status passes as a success, a
// failure comes without its error type, or a result lacks its code or
// message.
#include "backend/db/rest/ApiIntegration.h"
#include "backend/db/rest/NetworkAccessManager.h"
#include "backend/db/rest/PostingBody.h"
#include "backend/db/rest/toResults.h"

#include "tests/support/CannedReply.h"
#include "tests/support/FuzzApplication.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

tvtest::CannedAnswer answer;

// The backend's one network access manager, answering every request with
// the input.
class AnsweringRegister : public db::rest::NetworkAccessManager
{
protected:
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request, QIODevice *) override
    {
        return new tvtest::CannedReply(request, operation, answer, this);
    }
};

// What RestApiImpl does with the answer to its posting.
QCoro::Task<db::Db::AddResult> post(bool invoices)
{
    const auto api = std::make_unique<db::rest::ApiIntegration>();
    const QString token = u"Bearer t0k"_s;
    if (invoices) {
        const auto [reply, errorType, httpStatus, errorText, body] =
            co_await api->postIncomingInvoice(token, db::rest::invoicesBody({}, false));
        co_return db::rest::toResults("addIntegrationInvoiceItem", reply, errorType, httpStatus, errorText);
    }
    const auto [reply, errorType, httpStatus, errorText, body] =
        co_await api->postIncomingPrescription(token, db::rest::prescriptionsBody({}, false));
    co_return db::rest::toResults("addIntegrationItem", reply, errorType, httpStatus, errorText);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    tvtest::startFuzzApplication(argc, argv);
    db::rest::baseUrl = u"https://register.invalid/api/v1"_s;
    db::rest::serverDescription = u"PX backend REST API server"_s;
    db::rest::requestTimeout = 0;
    // Small, so that inflated bodies reach the cap.
    db::rest::maxReplyBytes = 2048;
    db::rest::networkAccessManager = std::make_unique<AnsweringRegister>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    answer = tvtest::CannedAnswer::fromHttp(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    for (const bool invoices : {false, true}) {
        const db::Db::AddResult results = QCoro::waitFor(post(invoices));
        if (!results) {
            if (!results.error().startsWith(u'('))
                std::abort();
            continue;
        }
        if (answer.status >= 400)
            std::abort();
        for (const QVariantMap &result : *results) {
            if (!result.contains(u"responseID"_s) || !result.contains(u"responseMessage"_s))
                std::abort();
        }
    }
    return 0;
}

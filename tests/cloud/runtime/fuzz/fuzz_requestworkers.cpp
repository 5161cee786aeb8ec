// Coverage-guided fuzzing of how the two request workers - the REST runtime's
// (cloud register, analytics service) and the Fred NXT client's - read a
// server's reply: its status, its Content-Encoding (gzip and deflate bodies
// are inflated, under a small cap here so inputs reach it), its Content-Type
// and its Content-Disposition (attachments). The input is the server's whole
// reply (status line, headers, body; a bare body is a 200 reply), which both
// workers are handed for a GET that asked for compressed replies. Besides
// crashing, hanging or tripping a sanitizer, the run fails when anything
// appears in the working folder, an attachment is written anywhere but the
// private folder or under the server's name, a name read from the header is
// not a plain file name, a body over the cap is taken, or both workers read
// a body from the reply without an error and read different ones.
#include "cloud/runtime/ContentDisposition.h"
#include "cloud/runtime/HttpRequestWorker.h"
#include "frednxt/api/FredDispensePlusHttpRequestWorker.h"

#include "tests/support/AnsweringManager.h"
#include "tests/support/FuzzApplication.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>

#include <cstdint>
#include <cstdlib>

using namespace Qt::StringLiterals;
using FredDispensePlus::FredDispensePlusHttpRequestInput;
using FredDispensePlus::FredDispensePlusHttpRequestWorker;
using restruntime::ContentDisposition;
using restruntime::HttpFileElement;
using restruntime::HttpRequestInput;
using restruntime::HttpRequestWorker;

namespace {

constexpr qint64 cap = 2048;
constexpr auto everything = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;

template<typename Worker, typename Input>
void run(Worker &worker, Input input)
{
    QEventLoop loop;
    QObject::connect(&worker, &Worker::on_execution_finished, &loop, &QEventLoop::quit);
    worker.setResponseCompressionEnabled(true);
    worker.setMaxResponseSize(cap);
    worker.execute(&input);
    loop.exec();
}

bool isPlainName(const QString &name)
{
    return name != "."_L1 && name != ".."_L1 && !name.contains(u'/') && !name.contains(u'\\')
           && !name.contains(QChar(0)) && name == name.trimmed();
}

// What the header offers, read on its own: a name only for an attachment,
// and only a plain one.
void checkDisposition(const QString &header)
{
    const ContentDisposition disposition = ContentDisposition::parse(header);
    if ((!disposition.isAttachment && !disposition.fileName.isEmpty()) || !isPlainName(disposition.fileName))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Attachments asked for go into the program's private folder in the
    // user's cache folder: here one of the fuzzer's own, beside the corpus.
    const QString cache = QDir::current().absoluteFilePath(u"cache"_s);
    QDir(cache).removeRecursively();
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));
    tvtest::startFuzzApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QStringList before = QDir::current().entryList(everything);
    before.removeOne(u"cache"_s);
    const auto answer =
        tvtest::CannedAnswer::fromHttp(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    for (const auto &[name, value] : answer.headers) {
        if (name.compare("Content-Disposition", Qt::CaseInsensitive) == 0)
            checkDisposition(QString::fromLatin1(value));
    }
    tvtest::AnsweringManager manager([&answer](const QNetworkRequest &) { return answer; });
    const QString url = u"https://cloud.invalid/api"_s;

    HttpRequestWorker runtime(HttpRequestWorker::TimeoutPolicy::RestartOnProgress, nullptr, &manager);
    run(runtime, HttpRequestInput(url, u"GET"_s));
    FredDispensePlusHttpRequestWorker fred(nullptr, &manager);
    run(fred, FredDispensePlusHttpRequestInput(url, u"GET"_s));
    if (runtime.response.size() > cap || fred.response.size() > cap)
        std::abort();

    const QString folder = HttpFileElement::privateFolder();
    if (folder.isEmpty())
        std::abort();
    const QMap<QString, HttpFileElement> attachments = runtime.getAttachments();
    for (auto it = attachments.cbegin(); it != attachments.cend(); ++it) {
        const QFileInfo file(it->local_filename);
        if (!isPlainName(it.key()) || it.key().isEmpty() || file.absolutePath() != folder
            || file.fileName() == it.key())
            std::abort();
    }
    if (QDir(folder).entryList(everything).size() != attachments.size() || !QDir(folder).removeRecursively())
        std::abort();
    // The cache folder holds the private folder, made on the first request
    // for an attachment.
    QStringList after = QDir::current().entryList(everything);
    after.removeOne(u"cache"_s);
    if (after != before)
        std::abort();
    // Where one worker leaves the body unread and the other takes it (an
    // empty type or encoding header, a body that does not inflate), each
    // keeps to its client's rules; a body both take must read the same.
    if (runtime.error_type == QNetworkReply::NoError && fred.error_type == QNetworkReply::NoError
        && !runtime.response.isEmpty() && !fred.response.isEmpty() && runtime.response != fred.response)
        std::abort();
    return 0;
}

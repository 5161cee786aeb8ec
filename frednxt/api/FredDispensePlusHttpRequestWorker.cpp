/*
 * Turns a request input into bytes on the wire and the reply back into a status, headers and an
 * inflated body. execute picks the layout, builds the content, sets the headers and sends; after
 * that the reply's finished signal, the worker's own timer or the size and deadline watch decides
 * how the exchange ends. A normal end goes through process_response and readBody, an early one
 * through end_early, and both report with on_execution_finished. The results stay in the worker's
 * fields for the receiver of that signal to read. Time-out, cap and compression have to be set
 * before execute.
 */
#include "frednxt/api/FredDispensePlusHttpRequestWorker.h"

#include "cloud/runtime/ContentDisposition.h"
#include "frednxt/api/SecretHeaders.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>

#include <zlib.h>

#include <algorithm>
#include <optional>

namespace FredDispensePlus {

namespace {

// Size of the stack buffers through which zlib output passes, and of the input pieces fed to
// deflate.
constexpr int chunkSize = 8192;

// The inflated body, none when it is not one whole stream; `maxSize` (0: no
// cap) stops it once the inflated bytes pass it, with tooLarge set.
std::optional<QByteArray> inflateBody(const QByteArray &input, qint64 maxSize = 0, bool *tooLarge = nullptr)
{
    // Four bytes or fewer cannot hold a whole gzip or zlib stream.
    if (input.size() <= 4)
        return std::nullopt;
    z_stream stream{};
    // 15 is the largest window; adding 32 makes zlib tell a gzip header from a zlib one by itself,
    // so one call serves both codings.
    if (inflateInit2(&stream, 15 + 32) != Z_OK)
        return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.constData()));
    stream.avail_in = uInt(input.size());
    QByteArray out;
    char chunk[chunkSize];
    int result = Z_OK;
    // Each round yields at most one chunk. The whole input was handed over above, so no round has
    // to refill it, and Z_OK just means that more output may follow.
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef *>(chunk);
        stream.avail_out = chunkSize;
        result = inflate(&stream, Z_NO_FLUSH);
        if (result < 0 && result != Z_BUF_ERROR)
            break;
        out.append(chunk, qsizetype(chunkSize - stream.avail_out));
        // The cap is tested after each chunk, so out can pass it by up to 8192 bytes: with a cap
        // of 10000, a second full chunk brings 16384 and ends the loop. A body of exactly the cap
        // passes. If the stream ends within that same chunk the bytes are still returned, so a
        // caller has to test tooLarge before the value.
        if (maxSize > 0 && out.size() > maxSize) {
            if (tooLarge)
                *tooLarge = true;
            break;
        }
        if (result == Z_BUF_ERROR) // no progress possible: the stream ended early
            break;
    }
    inflateEnd(&stream);
    // Only a complete stream counts; a truncated one is no reply.
    if (result != Z_STREAM_END)
        return std::nullopt;
    return out;
}

} // namespace

FredDispensePlusHttpRequestWorker::FredDispensePlusHttpRequestWorker(QObject *parent, QNetworkAccessManager *_manager)
    : QObject(parent)
    , manager(_manager)
    , timeOutTimer(this)
    , randomGenerator(quint32(QDateTime::currentSecsSinceEpoch()))
{
    // A manager made here is a child of the worker and dies with it; one passed in is not taken
    // over.
    if (!manager)
        manager = new QNetworkAccessManager(this);
    timeOutTimer.setSingleShot(true);
    // A coarse timer may strike up to 5 % early: 15 s before the limit of
    // a whole exchange of the Fred cloud.
    timeOutTimer.setTimerType(Qt::PreciseTimer);
}

FredDispensePlusHttpRequestWorker::~FredDispensePlusHttpRequestWorker()
{
    QObject::disconnect(&timeOutTimer, &QTimer::timeout, nullptr, nullptr);
    timeOutTimer.stop();
    // The map holds raw pointers, which no QObject parent would free.
    for (QByteArray *field : std::as_const(multiPartFields))
        delete field;
}

// An interval of 0 marks a worker without a time-out of its own: execute then leaves the timer
// alone and gives the watch the default deadline instead.
void FredDispensePlusHttpRequestWorker::setTimeOut(int timeOut)
{
    timeOutTimer.setInterval(timeOut);
    if (timeOutTimer.interval() == 0)
        QObject::disconnect(&timeOutTimer, &QTimer::timeout, nullptr, nullptr);
}

// Decides only what Accept-Encoding asks for; a reply that comes compressed is inflated either
// way.
void FredDispensePlusHttpRequestWorker::setResponseCompressionEnabled(bool enable)
{
    isResponseCompressionEnabled = enable;
}

// Applies to a request_body outside the form and multipart layouts; content built from variables
// or files is sent as it is.
void FredDispensePlusHttpRequestWorker::setRequestCompressionEnabled(bool enable)
{
    isRequestCompressionEnabled = enable;
}

// -1 until a reply has brought an HTTP status, and also when it ended without one, as after a
// failed connection.
int FredDispensePlusHttpRequestWorker::getHttpResponseCode() const
{
    return httpResponseCode;
}

// Keys keep the spelling in which the reply gave them, and a QMap lookup is case-sensitive, so a
// search by name should ignore case.
QMap<QString, QString> FredDispensePlusHttpRequestWorker::getResponseHeaders() const
{
    return headers;
}

// Builds a plain value and, where that loses something, an encoded twin beside it. Slashes,
// backslashes, control bytes and non-ASCII bytes are dropped from the plain value, and a quote
// gets a backslash. So a/b.txt as filename gives filename="ab.txt"; filename*=utf-8''a%2Fb%2Etxt,
// while b.txt gives just filename="b.txt".
QString FredDispensePlusHttpRequestWorker::http_attribute_encode(const QString &attribute_name, const QString &input)
{
    const QByteArray bytes = input.toLocal8Bit();
    QByteArray plain;
    bool extended = false;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == '/' || byte == 0 || byte < 0x20 || byte > 0x7E) {
            extended = true;
            continue;
        }
        if (c == '"')
            plain.append("\\\"");
        else
            plain.append(c);
    }
    const QString plainText = QString::fromLatin1(plain);
    // An empty value fails this test too and takes the long form below, with both values empty.
    if (!plain.isEmpty() && !extended)
        return QStringLiteral("%1=\"%2\"").arg(attribute_name, plainText);

    QString encoded;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z'))
            encoded.append(QLatin1Char(c));
        else
            encoded.append(QLatin1Char('%') + QString::number(byte, 16).toUpper());
    }
    return QStringLiteral("%1=\"%2\"; %1*=utf-8''%3").arg(attribute_name, plainText, encoded);
}

// The input is read only during this call and no later callback refers to it, so it may live on
// the caller's stack. In the address layout its URL is extended in place: an input sent a second
// time would carry its variables twice.
void FredDispensePlusHttpRequestWorker::execute(FredDispensePlusHttpRequestInput *input)
{
    response.clear();
    error_type = QNetworkReply::NoError;
    error_str.clear();
    bool isFormData = false;

    // Files can travel only as parts, so their presence overrules a layout the caller chose.
    if (!input->files.isEmpty())
        input->var_layout = MULTIPART;
    if (input->var_layout == NOT_SET)
        input->var_layout = input->http_method == u"GET" || input->http_method == u"HEAD" ? ADDRESS : URL_ENCODED;

    QByteArray content;
    QString boundary;
    if (input->var_layout == ADDRESS || input->var_layout == URL_ENCODED) {
        if (!input->vars.isEmpty()) {
            isFormData = true;
            QByteArrayList pairs;
            // QMap walks its keys in order, so b=2 and a=1 go out as a=1&b=2. Both sides are
            // escaped, or an & or = inside a value would split the pair.
            for (auto it = input->vars.cbegin(); it != input->vars.cend(); ++it)
                pairs << QUrl::toPercentEncoding(it.key()) + '=' + QUrl::toPercentEncoding(it.value());
            content = pairs.join('&');
            if (input->var_layout == ADDRESS) {
                // The question mark is added without a look at the URL, so in this layout an input
                // with variables must bring a URL that has no query yet.
                input->url_str += QLatin1Char('?') + QString::fromLatin1(content);
                content.clear();
            }
        }
    } else {
        // The time and a random number make it unlikely that the boundary turns up inside a part,
        // where it would cut that part short.
        boundary = QStringLiteral("__-----------------------%1%2")
                       .arg(QDateTime::currentSecsSinceEpoch())
                       .arg(randomGenerator.generate());
        const QByteArray delimiter = "--" + boundary.toLatin1() + "\r\n";
        for (auto it = input->vars.cbegin(); it != input->vars.cend(); ++it) {
            content += delimiter;
            content += "Content-Disposition: form-data; " + http_attribute_encode(QStringLiteral("name"), it.key()).toUtf8()
                       + "\r\n";
            content += "Content-Type: text/plain\r\n\r\n";
            content += it.value().toUtf8() + "\r\n";
        }
        for (FredDispensePlusHttpFileElement &file : input->files) {
            // An entry without a path or a field name is left out, as is a file that cannot be
            // read below; the rest of the request is still sent.
            if (file.local_filename.isEmpty() || file.variable_name.isEmpty())
                continue;
            const QFileInfo info(file.local_filename);
            if (!info.exists() || !info.isFile() || !info.isReadable())
                continue;
            QFile local(file.local_filename);
            if (!local.open(QIODevice::ReadOnly))
                continue;
            if (file.request_filename.isEmpty()) {
                file.request_filename = info.fileName();
                if (file.request_filename.isEmpty())
                    file.request_filename = QStringLiteral("file");
            }
            content += delimiter;
            content += QStringLiteral("Content-Disposition: form-data; %1; %2")
                           .arg(http_attribute_encode(QStringLiteral("name"), file.variable_name),
                                http_attribute_encode(QStringLiteral("filename"), file.request_filename))
                           .toUtf8()
                       + "\r\n";
            if (!file.mime_type.isEmpty())
                content += "Content-Type: " + file.mime_type.toUtf8() + "\r\n";
            content += "Content-Transfer-Encoding: binary\r\n\r\n";
            content += local.readAll() + "\r\n";
            local.close();
        }
        content += "--" + boundary.toLatin1() + "--";
    }

    // An explicit body replaces the content built above rather than joining it. Type 1 below means
    // gzip framing, which the Content-Encoding header set further down has to match.
    if (!input->request_body.isEmpty()) {
        qDebug() << "got a request body";
        if (!isFormData && input->var_layout != MULTIPART && isRequestCompressionEnabled)
            content = compress(input->request_body, 7, 1);
        else
            content = input->request_body;
    }

    QNetworkRequest request(QUrl(input->url_str, QUrl::TolerantMode));
    request.setRawHeader("User-Agent", "OpenAPI-Generator/1.0.0/cpp-qt");
    for (auto it = input->headers.cbegin(); it != input->headers.cend(); ++it)
        request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    // Content that passes this test came from request_body, and the test agrees with the one that
    // chose to compress it. The two must stay alike, or the gzip header would not fit the bytes. A
    // Content-Type given in the input is kept here, while the two form layouts below overwrite it.
    if (!content.isEmpty() && !isFormData && input->var_layout != MULTIPART) {
        const auto given = input->headers.constFind(QStringLiteral("Content-Type"));
        request.setRawHeader("Content-Type",
                             given != input->headers.cend() ? given->toUtf8() : QByteArrayLiteral("application/json"));
        if (isRequestCompressionEnabled)
            request.setRawHeader("Content-Encoding", "gzip");
    } else if (input->var_layout == URL_ENCODED) {
        request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
    } else if (input->var_layout == MULTIPART) {
        request.setRawHeader("Content-Type", "multipart/form-data; boundary=" + boundary.toLatin1());
    }
    // Setting this header by hand turns off Qt's own decompression, so the body arrives as sent
    // and readBody has to inflate it.
    request.setRawHeader("Accept-Encoding", isResponseCompressionEnabled ? "gzip" : "identity");

    logRequest(request, content);

    QNetworkReply *reply = nullptr;
    const QString &method = input->http_method;
    // GET, HEAD and DELETE go out without the content; a method not named here, such as PATCH, is
    // sent under its own name together with it.
    if (method == u"GET")
        reply = manager->get(request);
    else if (method == u"POST")
        reply = manager->post(request, content);
    else if (method == u"PUT")
        reply = manager->put(request, content);
    else if (method == u"HEAD")
        reply = manager->head(request);
    else if (method == u"DELETE")
        reply = manager->deleteResource(request);
    else
        reply = manager->sendCustomRequest(request, method.toLatin1(), content);

    // As a child of the worker the reply is destroyed with it, which ends an exchange that is
    // still running.
    reply->setParent(this);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { on_reply_finished(reply); });
    if (timeOutTimer.interval() > 0) {
        connect(&timeOutTimer, &QTimer::timeout, this, [this, reply] { on_reply_timeout(reply); });
        timeOutTimer.start();
    }
    // A set time-out is the deadline already.
    const std::chrono::milliseconds deadline =
        timeOutTimer.interval() > 0 ? std::chrono::milliseconds(0) : exchange::defaultDeadline;
    // With a time-out of 30000 the watch gets a deadline of 0 and the timer does that work; with 0
    // it gets exchange::defaultDeadline. The size cap is handed over in both cases.
    exchange::BoundedReply::watch(reply, {deadline, maxResponseSize},
                                  [this, reply](exchange::BoundedReply::Breach breach) {
                                      if (breach == exchange::BoundedReply::Breach::Deadline)
                                          on_reply_timeout(reply);
                                      else
                                          on_reply_too_large(reply);
                                  });
}

void FredDispensePlusHttpRequestWorker::on_reply_finished(QNetworkReply *reply)
{
    // The timer must not strike after this point: it would end the same exchange again and emit
    // the signal a second time.
    if (timeOutTimer.isActive()) {
        QObject::disconnect(&timeOutTimer, &QTimer::timeout, nullptr, nullptr);
        timeOutTimer.stop();
    }
    // An HTTP error such as 404 is noted here and its body is still read below, so the caller gets
    // both the error and what the server wrote about it.
    error_type = reply->error();
    error_str = reply->errorString();
    for (const auto &[name, value] : reply->rawHeaderPairs())
        headers.insert(QString::fromUtf8(name), QString::fromUtf8(value));
    bool ok = false;
    const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(&ok);
    httpResponseCode = ok ? code : -1;
    // Whole, but larger than the cap: not read.
    if (exchange::BoundedReply::breachOf(reply) == exchange::BoundedReply::Breach::Size) {
        error_type = QNetworkReply::UnknownContentError;
        error_str = exchange::sizeCapText(maxResponseSize);
    } else {
        process_response(reply);
    }
    reply->deleteLater();
    Q_EMIT on_execution_finished(this);
}

void FredDispensePlusHttpRequestWorker::on_reply_timeout(QNetworkReply *reply)
{
    end_early(reply, QNetworkReply::TimeoutError, QStringLiteral("Timed out waiting for response"));
}

// Status and headers are taken before end_early aborts the reply, so the caller can still see what
// the server answered; no part of the body is kept.
void FredDispensePlusHttpRequestWorker::on_reply_too_large(QNetworkReply *reply)
{
    for (const auto &[name, value] : reply->rawHeaderPairs())
        headers.insert(QString::fromUtf8(name), QString::fromUtf8(value));
    bool ok = false;
    const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(&ok);
    httpResponseCode = ok ? code : -1;
    end_early(reply, QNetworkReply::UnknownContentError, exchange::sizeCapText(maxResponseSize));
}

void FredDispensePlusHttpRequestWorker::end_early(QNetworkReply *reply, QNetworkReply::NetworkError error,
                                                  const QString &text)
{
    if (timeOutTimer.isActive()) {
        QObject::disconnect(&timeOutTimer, &QTimer::timeout, nullptr, nullptr);
        timeOutTimer.stop();
    }
    error_type = error;
    response.clear();
    error_str = text;
    // A reply that still arrives must not count: only this worker listens to it.
    QObject::disconnect(reply, nullptr, this, nullptr);
    // abort() makes the reply emit finished. With the connection cut beforehand, on_reply_finished
    // does not run and the signal below stays the only one.
    reply->abort();
    reply->deleteLater();
    Q_EMIT on_execution_finished(this);
}

void FredDispensePlusHttpRequestWorker::process_response(QNetworkReply *reply)
{
    std::optional<QString> contentDisposition, contentType, contentEncoding;
    // Header names may arrive in any case while the map compares its keys exactly, so they are
    // searched for instead of looked up.
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        if (it.key().compare(u"Content-Disposition", Qt::CaseInsensitive) == 0)
            contentDisposition = it.value();
        else if (it.key().compare(u"Content-Type", Qt::CaseInsensitive) == 0)
            contentType = it.value();
        else if (it.key().compare(u"Content-Encoding", Qt::CaseInsensitive) == 0)
            contentEncoding = it.value();
    }
    const QByteArray body = reply->readAll();

    if (contentDisposition) {
        // An attachment is read like any other body, whatever its type says:
        // the client expects no file, and a server must not choose one here.
        if (restruntime::ContentDisposition::parse(*contentDisposition).isAttachment)
            readBody(body, contentEncoding);
        return;
    }
    // Without a type nothing is read and response stays empty, though the error and status already
    // taken still stand.
    if (!contentType)
        return;
    // Parameters are cut off before the comparison: multipart/form-data; boundary=x counts as
    // multipart/form-data.
    if (contentType->section(QLatin1Char(';'), 0, 0) == u"multipart/form-data")
        return;
    readBody(body, contentEncoding);
}

// Sets response from the raw body according to its coding. A coding that is not handled here, such
// as br, leaves response empty and the error as it was.
void FredDispensePlusHttpRequestWorker::readBody(const QByteArray &body, const std::optional<QString> &contentEncoding)
{
    if (!contentEncoding) {
        response = body;
        return;
    }
    const QStringList parts = contentEncoding->split(QLatin1Char(';'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return;
    const QStringList codings = parts.first().split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (codings.contains(u"gzip", Qt::CaseInsensitive) || codings.contains(u"deflate", Qt::CaseInsensitive)) {
        // An empty body under a compressed coding, as in a reply to HEAD, is not treated as a
        // broken stream.
        if (body.isEmpty())
            return;
        // A small body may inflate to any size: the cap holds for what it becomes.
        bool tooLarge = false;
        const std::optional<QByteArray> inflated = inflateBody(body, maxResponseSize, &tooLarge);
        // Comes first because inflateBody may return bytes even when the cap was passed; it also
        // replaces an earlier error.
        if (tooLarge) {
            error_type = QNetworkReply::UnknownContentError;
            error_str = exchange::sizeCapText(maxResponseSize);
        } else if (inflated) {
            response = *inflated;
        } else if (error_type == QNetworkReply::NoError) {
            // A body that says it is compressed but is not whole is no reply.
            error_type = QNetworkReply::ProtocolFailure;
            error_str = QStringLiteral("Could not inflate the reply body");
        }
    } else if (codings.contains(u"identity", Qt::CaseInsensitive)) {
        response = body;
    }
}

void FredDispensePlusHttpRequestWorker::logRequest(const QNetworkRequest &request, const QByteArray &content)
{
    qDebug().noquote() << QStringLiteral("URL : ") + request.url().toString();
    for (const QByteArray &name : request.rawHeaderList()) {
        const QString value = isSecretHeader(QByteArrayView(name)) ? hiddenValue : QString::fromUtf8(request.rawHeader(name));
        qDebug().noquote() << QString::fromUtf8(name) + QStringLiteral(" : ") + value;
    }
    // Shows the first 20 bytes of what is sent, so a compressed body appears in its gzip form. The
    // cut is by bytes and may fall inside a UTF-8 character.
    if (!content.isEmpty())
        qDebug().noquote() << QStringLiteral("Data : %1 ...").arg(QString::fromUtf8(content.left(20)));
}

// Feeds the input in pieces of up to 8192 bytes and marks the last with Z_FINISH: 20000 bytes go
// in as 8192, 8192 and 3616. Empty input gives an empty result, without even a gzip frame.
QByteArray FredDispensePlusHttpRequestWorker::compress(const QByteArray &input, int level, int compressType)
{
    if (input.isEmpty())
        return {};
    z_stream stream{};
    const int windowBits = compressType == 1 ? 15 + 16 : 15;
    // Levels outside zlib's range are pulled into it; -1 is zlib's own default level.
    if (deflateInit2(&stream, std::clamp(level, -1, 9), Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    QByteArray out;
    char chunk[chunkSize];
    qsizetype offset = 0;
    int flush = Z_NO_FLUSH;
    do {
        const qsizetype piece = std::min<qsizetype>(chunkSize, input.size() - offset);
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.constData() + offset));
        stream.avail_in = uInt(piece);
        offset += piece;
        // Compares with >= after the offset has moved, so an input of exactly 8192 bytes is
        // finished in its first round and no empty piece follows.
        flush = offset >= input.size() ? Z_FINISH : Z_NO_FLUSH;
        int result = Z_OK;
        // A chunk filled to the last byte may mean that deflate holds more output, so it is called
        // again until some room is left. Only then may next_in move on to the next piece.
        do {
            stream.next_out = reinterpret_cast<Bytef *>(chunk);
            stream.avail_out = chunkSize;
            result = deflate(&stream, flush);
            if (result == Z_STREAM_ERROR) {
                deflateEnd(&stream);
                return out;
            }
            out.append(chunk, qsizetype(chunkSize - stream.avail_out));
        } while (stream.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&stream);
    return out;
}

// Runs without a cap, so the result may be far larger than the input. An empty result can mean
// broken data or a valid stream of nothing.
QByteArray FredDispensePlusHttpRequestWorker::decompress(const QByteArray &input)
{
    return inflateBody(input).value_or(QByteArray());
}

} // namespace FredDispensePlus

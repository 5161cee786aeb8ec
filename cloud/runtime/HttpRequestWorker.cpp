#include "cloud/runtime/HttpRequestWorker.h"

#include "cloud/runtime/ContentDisposition.h"
#include "cloud/runtime/SharedBytesDevice.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <zlib.h>

#include <algorithm>

namespace restruntime {

namespace {

constexpr int codecStep = 8192;

QString headerValue(QNetworkReply *reply, const char *name)
{
    // Qt compares header names without regard to case.
    return QString::fromUtf8(reply->rawHeader(name));
}

} // namespace

HttpRequestWorker::HttpRequestWorker(TimeoutPolicy policy, QObject *parent, QNetworkAccessManager *manager)
    : QObject(parent)
    , manager(manager)
    , timeoutTimer(new QTimer(this))
    , randomGenerator(quint32(QDateTime::currentSecsSinceEpoch()))
    , m_policy(policy)
{
    if (!this->manager)
        this->manager = new QNetworkAccessManager(this);
    timeoutTimer->setSingleShot(true);
    // A coarse timer may strike up to 5 % early, cutting off a reply that
    // was still within its limit.
    timeoutTimer->setTimerType(Qt::PreciseTimer);
    timeoutTimer->setInterval(0);
}

HttpRequestWorker::~HttpRequestWorker()
{
    stopTimer();
}

void HttpRequestWorker::setTimeOut(int milliseconds)
{
    timeoutTimer->setInterval(milliseconds);
    if (timeoutTimer->interval() == 0)
        disconnect(timeoutTimer, &QTimer::timeout, nullptr, nullptr);
}

void HttpRequestWorker::setResponseCompressionEnabled(bool enable)
{
    isResponseCompressionEnabled = enable;
}

void HttpRequestWorker::setRequestCompressionEnabled(bool enable)
{
    isRequestCompressionEnabled = enable;
}

void HttpRequestWorker::execute(HttpRequestInput *input)
{
    response.clear();
    error_str.clear();
    error_type = QNetworkReply::NoError;

    QByteArray content;
    bool isFormData = false;

    if (!input->files.isEmpty())
        input->var_layout = MULTIPART;
    if (input->var_layout == NOT_SET)
        input->var_layout = (input->http_method == QLatin1String("GET") || input->http_method == QLatin1String("HEAD"))
                                ? ADDRESS
                                : URL_ENCODED;

    if ((input->var_layout == ADDRESS || input->var_layout == URL_ENCODED) && !input->vars.isEmpty()) {
        isFormData = true;
        for (auto it = input->vars.cbegin(); it != input->vars.cend(); ++it) {
            if (it != input->vars.cbegin())
                content += '&';
            content += QUrl::toPercentEncoding(it.key()) + '=' + QUrl::toPercentEncoding(it.value());
        }
        if (input->var_layout == ADDRESS) {
            input->url_str += QLatin1Char('?') + QString::fromLatin1(content);
            content.clear();
        }
    }

    QString boundary;
    if (input->var_layout == MULTIPART) {
        boundary = QStringLiteral("__-----------------------%1%2")
                       .arg(QDateTime::currentSecsSinceEpoch())
                       .arg(randomGenerator.generate());
        const QByteArray delimiter = "--" + boundary.toLatin1();
        for (auto it = input->vars.cbegin(); it != input->vars.cend(); ++it) {
            content += delimiter + "\r\n";
            content += "Content-Disposition: form-data; " + http_attribute_encode(QStringLiteral("name"), it.key()).toLatin1() + "\r\n";
            content += "Content-Type: text/plain\r\n\r\n";
            content += it.value().toUtf8() + "\r\n";
        }
        for (HttpFileElement &element : input->files) {
            if (element.local_filename.isEmpty() || element.variable_name.isEmpty())
                continue;
            const QFileInfo info(element.local_filename);
            if (!info.exists() || !info.isFile() || !info.isReadable())
                continue;
            QFile file(element.local_filename);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            if (element.request_filename.isEmpty()) {
                element.request_filename = info.fileName();
                if (element.request_filename.isEmpty())
                    element.request_filename = QStringLiteral("file");
            }
            content += delimiter + "\r\n";
            content += "Content-Disposition: form-data; "
                       + QStringLiteral("%1; %2")
                             .arg(http_attribute_encode(QStringLiteral("name"), element.variable_name),
                                  http_attribute_encode(QStringLiteral("filename"), element.request_filename))
                             .toLatin1()
                       + "\r\n";
            if (!element.mime_type.isEmpty())
                content += "Content-Type: " + element.mime_type.toUtf8() + "\r\n";
            content += "Content-Transfer-Encoding: binary\r\n\r\n";
            content += file.readAll();
            content += "\r\n";
            file.close();
        }
        content += delimiter + "--";
    }

    // A body read by the connection piece by piece as the request goes out:
    // a file never wholly in memory, or bytes in memory never copied once
    // more (see SharedBytesDevice).
    QIODevice *bodyDevice = nullptr;
    if (!input->request_body.isEmpty()) {
        qDebug() << "got a request body";
        content = input->request_body;
        if (!isFormData && input->var_layout != MULTIPART && isRequestCompressionEnabled)
            content = compress(content, 7, 1);
    } else if (!input->request_body_file.isEmpty()) {
        // Like request_body, an empty (or unreadable) file leaves what was
        // built from the variables as the content.
        auto *file = new QFile(input->request_body_file, this);
        if (!file->exists() || !file->open(QIODevice::ReadOnly)) {
            // As for a file element that cannot be read: the request still
            // goes out, with an empty body.
            qDebug().noquote() << "Error opening file " + input->request_body_file;
            delete file;
        } else if (file->size() > 0) {
            qDebug() << "got a request body";
            if (!isFormData && input->var_layout != MULTIPART && isRequestCompressionEnabled) {
                // A gzipped body needs the whole file in any case.
                content = compress(file->readAll(), 7, 1);
                delete file;
            } else {
                content.clear();
                bodyDevice = file;
            }
        } else {
            delete file;
        }
    }
    const bool hasContent = !content.isEmpty() || bodyDevice;

    QNetworkRequest request(QUrl(input->url_str, QUrl::TolerantMode));
    request.setRawHeader("User-Agent", "OpenAPI-Generator/1.0.0/cpp-qt");
    for (auto it = input->headers.cbegin(); it != input->headers.cend(); ++it)
        request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());

    if (!hasContent || isFormData || input->var_layout == MULTIPART) {
        if (input->var_layout == URL_ENCODED)
            request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
        else if (input->var_layout == MULTIPART)
            request.setRawHeader("Content-Type", "multipart/form-data; boundary=" + boundary.toLatin1());
    } else {
        const auto type = input->headers.constFind(QStringLiteral("Content-Type"));
        request.setRawHeader("Content-Type",
                             type != input->headers.cend() ? type->toUtf8() : QByteArrayLiteral("application/json"));
        if (isRequestCompressionEnabled)
            request.setRawHeader("Content-Encoding", "gzip");
        // GET, HEAD and DELETE send no body, and so announce no length.
        const QString &verb = input->http_method;
        if (!bodyDevice && verb != QLatin1String("GET") && verb != QLatin1String("HEAD")
            && verb != QLatin1String("DELETE")) {
            bodyDevice = new SharedBytesDevice(content, this);
            content.clear();
        }
    }
    request.setRawHeader("Accept-Encoding", isResponseCompressionEnabled ? "gzip" : "identity");
    if (bodyDevice) {
        // The length a byte body would get, told up front: the body is read
        // piece by piece as the request goes out, never buffered whole.
        request.setHeader(QNetworkRequest::ContentLengthHeader, bodyDevice->size());
        request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    }

    QNetworkReply *reply = nullptr;
    const QString &method = input->http_method;
    if (method == QLatin1String("GET"))
        reply = manager->get(request);
    else if (method == QLatin1String("POST"))
        reply = bodyDevice ? manager->post(request, bodyDevice) : manager->post(request, content);
    else if (method == QLatin1String("PUT"))
        reply = bodyDevice ? manager->put(request, bodyDevice) : manager->put(request, content);
    else if (method == QLatin1String("HEAD"))
        reply = manager->head(request);
    else if (method == QLatin1String("DELETE"))
        reply = manager->deleteResource(request);
    else
        reply = bodyDevice ? manager->sendCustomRequest(request, method.toLatin1(), bodyDevice)
                           : manager->sendCustomRequest(request, method.toLatin1(), content);
    // Released with the reply, so that a finished exchange holds no file
    // open and no body in memory.
    if (bodyDevice)
        bodyDevice->setParent(reply);

    reply->setParent(this);
    connect(reply, &QNetworkReply::downloadProgress, this, &HttpRequestWorker::downloadProgress);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onFinished(reply); });

    // Under WholeExchange a set time-out already bounds the whole exchange.
    const bool timeoutIsDeadline = m_policy == TimeoutPolicy::WholeExchange && timeoutTimer->interval() > 0;
    exchange::BoundedReply::watch(reply, {timeoutIsDeadline ? std::chrono::milliseconds(0) : m_deadline, m_maxResponseSize},
                                  [this, reply](exchange::BoundedReply::Breach breach) { onBreach(reply, breach); });

    if (timeoutTimer->interval() > 0) {
        connect(timeoutTimer, &QTimer::timeout, this, [this, reply] { onTimeout(reply); });
        // Started here in both policies: a connection or handshake that
        // never completes must not keep the request (and the queue behind
        // it) waiting for ever.
        timeoutTimer->start();
        if (m_policy == TimeoutPolicy::RestartOnProgress) {
            const auto restart = [timer = timeoutTimer] { timer->start(); };
            connect(reply, &QNetworkReply::requestSent, timeoutTimer, restart);
            connect(reply, &QNetworkReply::uploadProgress, timeoutTimer, restart);
            connect(reply, &QNetworkReply::downloadProgress, timeoutTimer, restart);
        }
    }
}

void HttpRequestWorker::stopTimer()
{
    disconnect(timeoutTimer, &QTimer::timeout, nullptr, nullptr);
    timeoutTimer->stop();
}

void HttpRequestWorker::readMetaData(QNetworkReply *reply)
{
    const auto pairs = reply->rawHeaderPairs();
    for (const auto &[name, value] : pairs)
        headers.insert(QString::fromUtf8(name), QString::fromUtf8(value));
    bool ok = false;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(&ok);
    httpResponseCode = ok ? status : -1;
}

void HttpRequestWorker::onFinished(QNetworkReply *reply)
{
    stopTimer();
    readMetaData(reply);
    // Whole, but larger than the cap: not read.
    if (exchange::BoundedReply::breachOf(reply) == exchange::BoundedReply::Breach::Size) {
        error_type = QNetworkReply::UnknownContentError;
        error_str = exchange::sizeCapText(m_maxResponseSize);
        response.clear();
    } else {
        error_type = reply->error();
        error_str = reply->errorString();
        readResponse(reply);
    }
    reply->deleteLater();
    Q_EMIT on_execution_finished(this);
}

void HttpRequestWorker::onTimeout(QNetworkReply *reply)
{
    endEarly(reply, QNetworkReply::TimeoutError, QStringLiteral("Timed out waiting for response"));
}

void HttpRequestWorker::onBreach(QNetworkReply *reply, exchange::BoundedReply::Breach breach)
{
    // The deadline ends the exchange as the time-out does.
    if (breach == exchange::BoundedReply::Breach::Deadline) {
        onTimeout(reply);
        return;
    }
    readMetaData(reply);
    endEarly(reply, QNetworkReply::UnknownContentError, exchange::sizeCapText(m_maxResponseSize));
}

void HttpRequestWorker::endEarly(QNetworkReply *reply, QNetworkReply::NetworkError error, const QString &text)
{
    stopTimer();
    error_type = error;
    response.clear();
    error_str = text;
    // Disconnected first, so the abort's finished signal no longer reaches
    // this worker: the end of the exchange is reported once either way.
    // Only this worker's own connections go: the manager has its own to the
    // reply, through which the abort reaches the connection on the network
    // thread and closes it. Without them an unanswered request would keep
    // its connection busy for good, and once every connection to the server
    // was held so, no later request would ever leave.
    disconnect(reply, nullptr, this, nullptr);
    disconnect(reply, nullptr, timeoutTimer, nullptr);
    reply->abort();
    reply->deleteLater();
    Q_EMIT on_execution_finished(this);
}

void HttpRequestWorker::readResponse(QNetworkReply *reply)
{
    const QString disposition = headerValue(reply, "Content-Disposition");
    const QString type = headerValue(reply, "Content-Type");
    const QString encoding = headerValue(reply, "Content-Encoding");

    if (!disposition.isEmpty()) {
        const ContentDisposition attachment = ContentDisposition::parse(disposition);
        if (!attachment.isAttachment)
            return;
        // Kept in memory like any other reply: no operation of the program
        // expects a file back, and a name the server chose must never pick
        // a file on this computer. An attachment names its content itself,
        // so it is read even without a type.
        readBody(reply, encoding);
        const QString name =
            attachment.fileName.isEmpty() ? QUuid::createUuid().toString() : attachment.fileName;
        HttpFileElement element;
        element.request_filename = name;
        element.mime_type = type.split(QLatin1Char(';'), Qt::SkipEmptyParts).value(0);
        files.insert(name, element);
        return;
    }
    if (type.isEmpty())
        return;
    if (type.split(QLatin1Char(';'), Qt::SkipEmptyParts).value(0) == QLatin1String("multipart/form-data"))
        return;
    readBody(reply, encoding);
}

void HttpRequestWorker::readBody(QNetworkReply *reply, const QString &encoding)
{
    if (encoding.isEmpty()) {
        response = reply->readAll();
        return;
    }
    const QStringList pieces =
        encoding.split(QLatin1Char(';'), Qt::SkipEmptyParts).value(0).split(QLatin1Char(','), Qt::SkipEmptyParts);
    const auto has = [&pieces](QLatin1StringView name) {
        return std::any_of(pieces.cbegin(), pieces.cend(),
                           [name](const QString &piece) { return piece.compare(name, Qt::CaseInsensitive) == 0; });
    };
    if (has(QLatin1StringView("gzip")) || has(QLatin1StringView("deflate"))) {
        const QByteArray body = reply->readAll();
        if (!reply->request().hasRawHeader("Accept-Encoding")) {
            response = body;
            return;
        }
        // A small body may inflate to any size: the cap holds for what it
        // becomes.
        bool tooLarge = false;
        response = decompress(body, m_maxResponseSize, &tooLarge);
        if (tooLarge) {
            error_type = QNetworkReply::UnknownContentError;
            error_str = exchange::sizeCapText(m_maxResponseSize);
        }
    } else if (has(QLatin1StringView("identity"))) {
        response = reply->readAll();
    }
}

QMap<QString, HttpFileElement> HttpRequestWorker::getAttachments()
{
    for (HttpFileElement &element : files) {
        if (element.local_filename.isEmpty())
            element.saveToPrivateFile(element.variable_name, element.request_filename, element.mime_type, response);
    }
    return files;
}

QString HttpRequestWorker::http_attribute_encode(const QString &attribute_name, const QString &input)
{
    const QByteArray bytes = input.toUtf8();
    QByteArray plain;
    bool extended = false;
    for (const char c : bytes) {
        const auto u = uchar(c);
        if (u < 32 || u == '/' || u == '\\' || u >= 127) {
            extended = true;
            continue;
        }
        if (u == '"')
            plain += "\\\"";
        else
            plain += c;
    }
    if (!plain.isEmpty() && !extended)
        return QStringLiteral("%1=\"%2\"").arg(attribute_name, QString::fromLatin1(plain));

    QByteArray encoded;
    for (const char c : bytes) {
        const auto u = uchar(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += QByteArray::number(u, 16).rightJustified(2, '0').toUpper();
        }
    }
    return QStringLiteral("%1=\"%2\"; %1*=utf-8''%3")
        .arg(attribute_name, QString::fromLatin1(plain), QString::fromLatin1(encoded));
}

QByteArray HttpRequestWorker::compress(const QByteArray &input, int level, int type)
{
    QByteArray output;
    if (input.isEmpty())
        return output;
    level = std::clamp(level, -1, 9);
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, type == 1 ? 31 : 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return output;
    unsigned char buffer[codecStep];
    qsizetype offset = 0;
    bool failed = false;
    while (!failed && offset < input.size()) {
        const qsizetype piece = std::min<qsizetype>(codecStep, input.size() - offset);
        const int flush = offset + piece >= input.size() ? Z_FINISH : Z_NO_FLUSH;
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.constData() + offset));
        stream.avail_in = uInt(piece);
        offset += piece;
        do {
            stream.next_out = buffer;
            stream.avail_out = codecStep;
            if (deflate(&stream, flush) == Z_STREAM_ERROR) {
                failed = true;
                break;
            }
            output.append(reinterpret_cast<const char *>(buffer), codecStep - qsizetype(stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return output;
}

QByteArray HttpRequestWorker::decompress(const QByteArray &data)
{
    return decompress(data, 0, nullptr);
}

QByteArray HttpRequestWorker::decompress(const QByteArray &data, qint64 maxSize, bool *tooLarge)
{
    if (tooLarge)
        *tooLarge = false;
    QByteArray output;
    if (data.size() <= 4)
        return output;
    z_stream stream{};
    if (inflateInit2(&stream, 47) != Z_OK)
        return output;
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    unsigned char buffer[codecStep];
    for (;;) {
        stream.next_out = buffer;
        stream.avail_out = codecStep;
        const int result = inflate(&stream, Z_NO_FLUSH);
        if (result < 0) {
            output.clear();
            break;
        }
        output.append(reinterpret_cast<const char *>(buffer), codecStep - qsizetype(stream.avail_out));
        if (maxSize > 0 && output.size() > maxSize) {
            output.clear();
            if (tooLarge)
                *tooLarge = true;
            break;
        }
        if (result == Z_STREAM_END || stream.avail_out != 0)
            break;
    }
    inflateEnd(&stream);
    return output;
}

} // namespace restruntime

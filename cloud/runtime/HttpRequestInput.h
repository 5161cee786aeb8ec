#pragma once

#include "cloud/runtime/HttpFileElement.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

namespace restruntime {

// How the variables of a request travel.
enum HttpRequestVarLayout {
    NOT_SET = 0,
    ADDRESS = 1,    // query string
    URL_ENCODED = 2, // form body
    MULTIPART = 3,  // multipart body
};

// One request as the API classes describe it to a worker. The worker writes
// back the layout it chose, the URL it built and the request file names.
class HttpRequestInput
{
public:
    HttpRequestInput() = default;
    HttpRequestInput(const QString &url, const QString &method)
        : url_str(url)
        , http_method(method)
    {
    }

    void add_var(const QString &key, const QString &value) { vars.insert(key, value); }
    void add_file(const QString &variableName, const QString &localFilename, const QString &requestFilename,
                  const QString &mimeType)
    {
        files.append(HttpFileElement{variableName, localFilename, requestFilename, mimeType});
    }

    QString url_str;
    QString http_method = QStringLiteral("GET");
    HttpRequestVarLayout var_layout = NOT_SET;
    QMap<QString, QString> vars;    // taken in key order
    QMap<QString, QString> headers; // sent in key order
    QList<HttpFileElement> files;
    QByteArray request_body;
    // A file whose content is the body, read from disk while the request
    // goes out instead of being held in memory; request_body, when not
    // empty, takes its place.
    QString request_body_file;
};

} // namespace restruntime

#pragma once

#include "frednxt/api/FredDispensePlusHttpFileElement.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

namespace FredDispensePlus {

// Where a request's form variables go: the query (ADDRESS), a urlencoded
// body (URL_ENCODED) or multipart parts (MULTIPART); NOT_SET lets the worker
// choose by method.
enum FredDispensePlusHttpRequestVarLayout {
    NOT_SET = 0,
    ADDRESS = 1,
    URL_ENCODED = 2,
    MULTIPART = 3,
};

// One request for FredDispensePlusHttpRequestWorker::execute.
class FredDispensePlusHttpRequestInput
{
public:
    QString url_str;
    QString http_method = QStringLiteral("GET");
    FredDispensePlusHttpRequestVarLayout var_layout = NOT_SET;
    QMap<QString, QString> vars;
    QMap<QString, QString> headers;
    QList<FredDispensePlusHttpFileElement> files;
    QByteArray request_body;

    FredDispensePlusHttpRequestInput() = default;
    FredDispensePlusHttpRequestInput(const QString &v_url_str, const QString &v_http_method);
};

} // namespace FredDispensePlus

#pragma once

#include "tests/support/CannedReply.h"

#include <QByteArray>
#include <QHash>
#include <QNetworkAccessManager>
#include <QString>

#include <functional>

namespace tvtest {

// A network access manager that sends nothing: every request is answered at
// once, for fuzz targets that read a server's answers from their input.
class AnsweringManager : public QNetworkAccessManager
{
public:
    using Answers = std::function<CannedAnswer(const QNetworkRequest &request)>;

    explicit AnsweringManager(Answers answers, QObject *parent = nullptr);
    // A 200 reply with the body given for the URL's path (an empty body for
    // any other path).
    explicit AnsweringManager(QHash<QString, QByteArray> bodies, QObject *parent = nullptr);

protected:
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request,
                                 QIODevice *outgoingData) override;

private:
    Answers m_answers;
};

} // namespace tvtest

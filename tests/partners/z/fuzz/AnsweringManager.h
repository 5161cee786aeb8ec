#pragma once

#include <QByteArray>
#include <QHash>
#include <QNetworkAccessManager>
#include <QString>

// A network access manager that sends nothing: every request is answered at
// once with the body given for its URL's path (an empty body for any other).
class AnsweringManager : public QNetworkAccessManager
{
public:
    explicit AnsweringManager(QHash<QString, QByteArray> bodies);

protected:
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request,
                                 QIODevice *outgoingData) override;

private:
    QHash<QString, QByteArray> m_bodies;
};

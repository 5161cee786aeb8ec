#pragma once

#include <QMap>
#include <QString>
#include <QUrl>

namespace FredDispensePlus {

// One server an operation may be sent to. This client's servers have no
// variables: the URL is used as it is.
class ServerConfiguration
{
public:
    ServerConfiguration() = default;
    ServerConfiguration(const QUrl &url, const QString &description, const QMap<QString, QString> &variables = {})
        : _description(description)
        , _variables(variables)
        , _url(url)
    {
    }

    // The URL as text, in QUrl's default (pretty-decoded) form.
    QString URL() const { return _url.toString(); }
    QString description() const { return _description; }

private:
    QString _description;
    QMap<QString, QString> _variables; // name to default value
    QUrl _url;
};

} // namespace FredDispensePlus

#pragma once

#include <QObject>
#include <QtQmlIntegration/qqmlintegration.h>
#include <QSettings>
#include <QString>

// The local register server's address and port as QML sees them. Both are
// stored enciphered; a value that cannot be deciphered reads as empty, only a
// missing one reads as its default.
class PXSettings : public QSettings
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("n/a")
    Q_PROPERTY(QString ip READ ip WRITE setIp NOTIFY ipChanged)
    Q_PROPERTY(QString port READ port WRITE setPort NOTIFY portChanged)

public:
    explicit PXSettings(QObject *parent = nullptr);

    QString ip() const;
    QString port() const;
    void setIp(const QString &ip);
    void setPort(const QString &port);

    static QString defaultPort() { return QStringLiteral("1431"); }

Q_SIGNALS:
    void ipChanged();
    void portChanged();

protected:
    // The stored value deciphered, or fallback when the key is absent.
    QString readEnciphered(const QString &key, const QString &fallback) const;

private:
    QString m_defaultIp;
};

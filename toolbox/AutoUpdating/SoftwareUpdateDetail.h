/*
 * Carries one found update as a plain value that QML can read by property. Equality compares name,
 * version and bytes together.
 */
#pragma once

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

// One update that a backend found.
struct SoftwareUpdateDetail {
    Q_GADGET
    Q_PROPERTY(QString name MEMBER name FINAL)
    Q_PROPERTY(QString version MEMBER version FINAL)
    Q_PROPERTY(qint64 bytes MEMBER bytes FINAL)
public:
    QString name;
    QString version;
    qint64 bytes = 0;

    friend bool operator==(const SoftwareUpdateDetail &, const SoftwareUpdateDetail &) = default;
};
Q_DECLARE_METATYPE(SoftwareUpdateDetail)

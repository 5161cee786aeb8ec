#pragma once

#include "integration/records/IntegrationInvoiceLine.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDataStream>
#include <QIODevice>
#include <QList>

#include <tuple>

// A record's fields, its source id included, reduced to a few bytes: two
// records with one digest say the same to the register. A cryptographic
// hash, so that a changed record is never taken for the one before it.
namespace recorddigest {

inline void put(QDataStream &out, const IntegrationInvoiceLine &line)
{
    out << line.productTPP << line.incomingProductName << line.matchName << line.quantity << line.s8;
}

template <typename T>
void put(QDataStream &out, const T &value)
{
    out << value;
}

template <typename T>
void put(QDataStream &out, const QList<T> &values)
{
    out << qint64(values.size());
    for (const T &value : values)
        put(out, value);
}

template <typename Fields>
QByteArray of(const Fields &fields)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_8);
    std::apply([&out](const auto &...field) { (put(out, field), ...); }, fields);
    return QCryptographicHash::hash(bytes, QCryptographicHash::Blake2b_160);
}

} // namespace recorddigest

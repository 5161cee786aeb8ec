#pragma once

#include <QByteArray>

#include <optional>

namespace tvtest {

// Gzip framing for test bodies, independent of the code under test.
QByteArray gzip(const QByteArray &data);
// Zlib framing (what HTTP calls "deflate").
QByteArray zlibCompress(const QByteArray &data);
// The inflated bytes, or nothing when the input is not one complete gzip stream.
std::optional<QByteArray> gunzip(const QByteArray &data);

} // namespace tvtest

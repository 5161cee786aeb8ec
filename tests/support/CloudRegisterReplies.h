#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace tvtest {

class FakeHttpServer;

// The cloud register's side of a posting, for fake register servers.

// The register's answer to a posting: "Processed", with one result per
// entry, in order, naming its source id and carrying its code (1 for a
// record it took); a record the posting carried twice has two.
QByteArray registerResults(const QList<std::pair<QString, int>> &entries);

// The source ids of the records posted to the register, scripts or
// invoices, in the order they reached it.
QStringList postedSourceIds(const FakeHttpServer &cloud, bool invoices);
// The same, one list per posting.
QList<QStringList> postings(const FakeHttpServer &cloud, bool invoices);

} // namespace tvtest

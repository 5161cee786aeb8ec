#pragma once

#include "minfos/soap/LegacyDataAccess.h"

#include <QList>
#include <QString>

#include <utility>

namespace Minfos {

// Reading and asking for records of the legacy tables behind the
// LegacyDataAccess service. Every reader of a legacy record goes through
// findField, so that all of them agree on how a field is matched.

// The first field named exactly `name` (letter case and blanks count), its
// value trimmed; an empty field when the record has none of that name.
Legacy::Q1__Field findField(const Legacy::Q1__Record &record, const QString &name);

// Names and values of fields, in order.
using KeyFields = QList<std::pair<QString, QString>>;

// Fields with these names and values (no raw texts), as a request's key or
// a record carries them.
Legacy::ArrayOfField fieldArray(const KeyFields &namesAndValues);

// A LegacyFindRecords request for the records of `table` from the key
// `begin` to the key `end`, at most `maximumCount` of them.
Legacy::TNS__LegacyFindRecords findRecordsRequest(const QString &table, int keyNumber, const KeyFields &begin,
                                                  const KeyFields &end, int maximumCount);

} // namespace Minfos

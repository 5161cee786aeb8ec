/*
 * Packs a keyed range search into the nested Legacy request types and picks single fields out of
 * the records that come back.
 */
#include "minfos/LegacyRecords.h"

namespace Minfos {

Legacy::ArrayOfField fieldArray(const KeyFields &namesAndValues)
{
    // Keeps the order of the pairs given, duplicates included.
    QList<Legacy::Q1__Field> fields;
    fields.reserve(namesAndValues.size());
    for (const auto &[name, value] : namesAndValues) {
        Legacy::Q1__Field field;
        field.setName(name);
        field.setValue(value);
        fields << field;
    }
    Legacy::ArrayOfField array;
    array.setField(fields);
    return array;
}

// Returns a copy of the first field with exactly this name, its value trimmed of surrounding
// blanks. A missing name gives a default-constructed field, not an error.
Legacy::Q1__Field findField(const Legacy::Q1__Record &record, const QString &name)
{
    const QList<Legacy::Q1__Field> fields = record.fields().field();
    for (const Legacy::Q1__Field &field : fields) {
        if (field.name() == name) {
            Legacy::Q1__Field found = field;
            found.setValue(field.value().trimmed());
            return found;
        }
    }
    return Legacy::Q1__Field();
}

// Only builds the parameters; sending them is up to the caller.
Legacy::TNS__LegacyFindRecords findRecordsRequest(const QString &table, int keyNumber, const KeyFields &begin,
                                                  const KeyFields &end, int maximumCount)
{
    Legacy::Q1__FindRecordsRequest request;
    request.setTable(table);
    request.setKeyNumber(keyNumber);
    request.setBeginKeyFields(fieldArray(begin));
    request.setEndKeyFields(fieldArray(end));
    request.setMaximumCount(maximumCount);
    Legacy::TNS__LegacyFindRecords parameters;
    parameters.setFindRequest(request);
    return parameters;
}

} // namespace Minfos

#pragma once

#include <QString>

namespace odbc {

// The value as it must stand after "KEY=" in an ODBC connection string.
// Inserted unchanged, a value could rewrite the string: a ";" in a password
// would end it and start a key of the attacker's choosing. A value holding
// ";", "{" or "}", or starting or ending with a blank, is therefore enclosed
// in braces with every "}" doubled, as ODBC reads it back. Any other value,
// the empty one included, is returned byte for byte, so the strings of
// existing installations stay exactly as they were.
QString connectionValue(const QString &value);

// Appends "key=value;" with the value quoted as above; returns the string so
// calls chain.
QString &appendKeyValue(QString &connectionString, QLatin1StringView key, const QString &value);

// The connection string with the value of every password key (PWD, Password)
// replaced by "***", for log lines and error messages. Braced values are read
// as the driver reads them, so a braced password holding ";" is hidden whole.
QString redactConnectionString(const QString &connectionString);

} // namespace odbc

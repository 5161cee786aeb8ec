#pragma once

namespace db::rdbms {

// Names an ODBC dialect for the connection manager.
template<typename Adapter>
struct ODBCBuilder {
    using AdapterType = Adapter;
};

} // namespace db::rdbms

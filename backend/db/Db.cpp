/*
 * Creates, installs and retires the active backend, and numbers backends and sign-ins so that
 * callers can tell registers apart. makeDB passes the old backend to freeDB, which deletes it on a
 * pool thread, and then puts the new one in currentDb.
 */
#include "backend/db/Db.h"

#include "backend/db/Backend.h"
#include "backend/db/BackendLog.h"
#include "backend/db/rdbms/BackendConnection.h"
#include "backend/db/rdbms/DBPoolExecutor.h"
#include "backend/db/rdbms/MSODBCAdapter.h"
#include "backend/db/rdbms/ODBCBuilder.h"
#include "backend/db/rdbms/ODBCConnectionManager.h"
#include "backend/db/rdbms/RdbmsImpl.h"
#include "backend/db/rdbms/makeConnectionString.h"
#include "backend/db/rest/RestApiImpl.h"
#include "backend/db/rest/RestExecutor.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <exception>

namespace db {

std::unique_ptr<Db> currentDb;

namespace {
using SqlServerBackend = Backend<rdbms::RdbmsImpl,
                                 rdbms::DBPoolExecutor<rdbms::ODBCConnectionManager<rdbms::ODBCBuilder<rdbms::MSODBCAdapter>>>>;
using RestBackend = Backend<rest::RestApiImpl, rest::RestExecutor>;

// A function-local static, so a call made during another source file's static initialisation still
// finds the object built.
std::unique_ptr<QObject> &cancelContextHolder()
{
    static std::unique_ptr<QObject> holder = std::make_unique<QObject>();
    return holder;
}

// Made during static initialisation, on the main thread, before any caller.
[[maybe_unused]] QObject *const cancelContextAtStartup = cancelContext();

// Numbers, never reused, for the backends made and the accounts signed in.
std::atomic<quint64> backendsMade{0};
std::atomic<quint64> accountsSignedIn{0};
} // namespace

QObject *cancelContext()
{
    return cancelContextHolder().get();
}

// Counting starts at 1, so a default-constructed RegisterId, whose backend is 0, matches no real
// one.
Db::Db(QObject *parent)
    : QObject(parent)
    , m_backend(++backendsMade)
{
}

// The backend number is fixed for the object's life, but the account number is read at the time of
// the call. Two ids from one backend therefore differ once accountChanged has run between them.
Db::RegisterId Db::registerId() const
{
    return {m_backend, accountsSignedIn.load()};
}

void Db::accountChanged()
{
    ++accountsSignedIn;
}

Db::~Db() = default;

void Db::makeDB(const QString &type)
{
    const QString lowered = type.toLower();
    if (lowered == QLatin1String("mssql")) {
        rdbms::backendConnectionString = rdbms::makeConnectionString(QString(), QString(), QString());
        rdbms::backendAdapter = rdbms::makeBackendAdapter();
        // release() empties currentDb before the new backend is constructed, so it stays null if
        // that constructor throws. With no earlier backend, freeDB gets null and the delete does
        // nothing.
        freeDB(currentDb.release());
        currentDb = std::make_unique<SqlServerBackend>();
        qCInfo(lcBackend).noquote() << "makeDB" << "MSSql backend initialised";
    } else if (lowered == QLatin1String("restapi")) {
        // The SQL Server connection string and adapter keep their values.
        freeDB(currentDb.release());
        currentDb = std::make_unique<RestBackend>();
        qCInfo(lcBackend).noquote() << "makeDB" << "REST Api backend initialised";
    }

    // True only when the type matched neither branch and no earlier backend is installed.
    if (!currentDb) {
        qCCritical(lcBackend).noquote() << "makeDB" << "Could not create backend connector for" << type
                                        << ". Supported values are \"mssql\" and \"restapi\"";
        throw std::exception();
    }
}

void Db::freeDB(Db *db)
{
    // The wait for a replaced SQL Server backend's work happens here, off the
    // main thread.
    (void)QtConcurrent::run(QThreadPool::globalInstance(), [db] { delete db; });
}

} // namespace db

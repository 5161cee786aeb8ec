#pragma once

#include "backend/odbc/MSODBCClient.h"
#include "integration/contract/IntegrationApi.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QFile>
#include <QString>

class QSettings;

// The register backend itself as a data source of the analytics upload: its
// statistics, product list and drug register, read from the active backend
// (db::currentDb) into three buffer files. It takes no part in the polls and
// answers nothing on the message bus. Main thread only.
class PyxoraApi : public IntegrationApi, public MSODBCClient
{
    Q_OBJECT
public:
    explicit PyxoraApi(QObject *parent = nullptr);

    // Clears the error and succeeds: the register backend is this program's own.
    bool testConnection() override;
    bool tryActivate() override;
    void setActive(bool active) override;
    // Writes "Integration/PyxoraEnabled" when the value changes; switching
    // off deactivates.
    void setEnabled(bool enabled) override;
    QString identifier() const override;

    // Called by the integration handler, on the main thread, for an upload
    // request naming "pyxora"; returns once the three extractions have
    // started. Each ends by handing its file on, or by reporting it failed.
    // The drug register is read a calendar month at a time, from `from` to
    // one day after `to`, each month asked for once the one before arrived.
    void processUploadRequest(QDateTime from, QDateTime to, bool isInitialUpload, QString token);
    // True from processUploadRequest until its last buffer file has been
    // handed on: a second request would write the same files.
    bool isExtracting() const { return m_running > 0; }

    QString error() const { return m_error; }

Q_SIGNALS:
    void errorChanged();

private:
    QCoro::Task<> extractStatsCo(QDateTime to, QString token);
    QCoro::Task<> extractProductListCo(QDateTime to, QString token);
    QCoro::Task<> extractDrugRegisterCo(QDateTime from, QDateTime to, bool isInitialUpload, QString token);
    // An extraction that ends without a file: said in the log and reported
    // as the file's failure.
    void extractionFailed(const QString &name, const QString &reason, QFile *jsonFile, const QString &fileType);

    QSettings *m_settings;
    QString m_error;
    // Extractions of the current request still running.
    int m_running = 0;
    QFile m_statsFile;
    QFile m_statsGzipFile;
    QFile m_productListFile;
    QFile m_productListGzipFile;
    QFile m_drugRegisterFile;
    QFile m_drugRegisterGzipFile;
};

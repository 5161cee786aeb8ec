#pragma once

#include "backend/odbc/MSODBCClient.h"
#include "integration/contract/IntegrationApi.h"

#include <QDateTime>
#include <QString>

class QSettings;

// The register backend itself as a data source of the analytics upload: its
// statistics, product list and drug register. It takes no part in the polls
// and answers nothing on the message bus. Main thread only.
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
    // request naming "pyxora"; returns once the extraction has started.
    void processUploadRequest(QDateTime from, QDateTime to, bool isInitialUpload, QString token);
    // True from processUploadRequest until its last buffer file has been
    // handed on: a second request would write the same files.
    bool isExtracting() const { return m_extracting; }

    QString error() const { return m_error; }

Q_SIGNALS:
    void errorChanged();

private:
    QSettings *m_settings;
    QString m_error;
    bool m_extracting = false;
};

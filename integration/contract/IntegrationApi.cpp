#include "integration/contract/IntegrationApi.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMutexLocker>

namespace {

bool writeBytes(QFile *file, QByteArrayView bytes)
{
    if (file->write(bytes.data(), bytes.size()) == bytes.size())
        return true;
    qWarning() << "Error writing buffer file" << file->fileName() << file->errorString();
    return false;
}

// A whole array leaves its own closing "]" and line feed behind the write
// position until the next append overwrites them. When the file is finished
// right there, that bracket would follow the file's own "]"; it becomes a
// blank. Line feeds and blanks stay as they are.
bool blankStrayTail(QFile *file)
{
    const qint64 position = file->pos();
    if (!file->flush())
        return false;
    const qint64 size = file->size();
    if (size <= position)
        return true;
    QByteArray tail = file->read(size - position);
    if (tail.size() != size - position)
        return false;
    bool stray = false;
    for (char &c : tail) {
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') {
            c = ' ';
            stray = true;
        }
    }
    if (!file->seek(position))
        return false;
    return !stray || writeBytes(file, tail);
}

} // namespace

IntegrationApi::IntegrationApi(QObject *parent)
    : QObject(parent)
{
    // A file finished on a pool thread reaches the handler on this object's
    // thread.
    connect(this, &IntegrationApi::writeToFileComplete, this, &IntegrationApi::dataExtractionComplete);
    connect(this, &IntegrationApi::writeToFileFailed, this, &IntegrationApi::dataExtractionFailed);
}

IntegrationApi::~IntegrationApi() = default;

void IntegrationApi::loadSettings()
{
}

QCoro::Task<IntegrationApi::ScriptsResult> IntegrationApi::getScripts(tip::GetScriptsArguments)
{
    co_return ScriptsResult{tip::ScriptsCompleteResult{}};
}

QCoro::Task<IntegrationApi::InvoicesResult> IntegrationApi::getInvoices(tip::GetInvoicesArguments)
{
    co_return InvoicesResult{tip::InvoicesCompleteResult{}};
}

void IntegrationApi::setActive(bool active)
{
    m_active = active;
    Q_EMIT activeChanged();
}

void IntegrationApi::setEnabled(bool enabled)
{
    m_enabled = enabled;
    Q_EMIT enabledChanged();
}

void IntegrationApi::setPrescriptionsEnabled(bool enabled)
{
    m_prescriptionsEnabled = enabled;
    Q_EMIT prescriptionsEnabledChanged();
}

void IntegrationApi::setInvoicesEnabled(bool enabled)
{
    m_invoicesEnabled = enabled;
    Q_EMIT invoicesEnabledChanged();
}

void IntegrationApi::setMissingRecords(const QString &missingRecords)
{
    if (missingRecords == m_missingRecords)
        return;
    m_missingRecords = missingRecords;
    Q_EMIT missingRecordsChanged();
}

void IntegrationApi::extractPatientData(QDateTime, QDateTime, bool, QNetworkAccessManager *, QString)
{
}

void IntegrationApi::extractScriptData(QDateTime, QDateTime, bool, QNetworkAccessManager *, QString)
{
}

void IntegrationApi::extractPosData(QDateTime, QDateTime, bool, QNetworkAccessManager *, QString)
{
}

void IntegrationApi::stopExtractions()
{
}

bool IntegrationApi::markFailed(QFile *file)
{
    const QMutexLocker lock(&m_failedMutex);
    m_failedBufferFiles.insert(file->fileName());
    return false;
}

bool IntegrationApi::hasFailed(const QFile *file) const
{
    const QMutexLocker lock(&m_failedMutex);
    return m_failedBufferFiles.contains(file->fileName());
}

// Opens a closed file again where it ends. Read-write and not append mode:
// with append mode every write lands at the end whatever the position, and
// the array and closing steps write before the end.
bool IntegrationApi::bufferFileReady(QFile *file)
{
    if (hasFailed(file))
        return false;
    if (file->isOpen())
        return true;
    if (!file->exists() || !file->open(QIODevice::ReadWrite) || !file->seek(file->size())) {
        qDebug() << "unable to open buffer file:" << file->fileName();
        file->close();
        return markFailed(file);
    }
    return true;
}

bool IntegrationApi::resetBufferFile(QFile *file)
{
    {
        const QMutexLocker lock(&m_failedMutex);
        m_failedBufferFiles.remove(file->fileName());
    }
    if (file->exists() && file->remove())
        qDebug() << "IntegrationApi::resetBufferFile" << " : Removed buffer file";
    // remove() closes the file; one that could not be removed is closed here
    // and truncated, so nothing of an earlier extraction survives.
    if (file->isOpen())
        file->close();
    QDir().mkpath(QFileInfo(file->fileName()).absolutePath());
    if (!file->open(QIODevice::ReadWrite | QIODevice::Truncate)) {
        qDebug() << "Error opening buffer file" << file->fileName();
        return markFailed(file);
    }
    return writeBytes(file, "[") || markFailed(file);
}

bool IntegrationApi::appendObjectToBufferFile(const QJsonObject &object, QFile *file)
{
    if (!bufferFileReady(file))
        return false;
    QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Indented);
    text.append(',');
    return writeBytes(file, text) || markFailed(file);
}

bool IntegrationApi::appendArrayToBufferFile(const QJsonArray &array, QFile *file)
{
    if (!bufferFileReady(file))
        return false;
    if (array.isEmpty()) {
        // Nothing to add. Right behind the opening bracket a blank stands in,
        // so that the caller's step back after an array lands on the blank
        // and not on the bracket.
        if (file->pos() == 1)
            return writeBytes(file, " ") || markFailed(file);
        return true;
    }
    // "[\n    a,\n    b\n]\n": the opening bracket becomes a blank, and the
    // line feed before the closing bracket becomes the comma.
    QByteArray text = QJsonDocument(array).toJson(QJsonDocument::Indented);
    text[0] = ' ';
    if (writeBytes(file, text) && file->seek(file->pos() - 3) && writeBytes(file, ","))
        return true;
    return markFailed(file);
}

bool IntegrationApi::appendBytesToBufferFile(QByteArrayView bytes, QFile *file)
{
    if (!bufferFileReady(file))
        return false;
    return writeBytes(file, bytes) || markFailed(file);
}

bool IntegrationApi::finaliseBufferFile(const QString &fileType, const QDateTime &dateTime, bool isInitialUpload,
                                        QFile *jsonFile, QFile *gzipFile, const QString &token)
{
    const QString dispensingName = identifier();
    bool finished = bufferFileReady(jsonFile);
    if (finished) {
        if (jsonFile->pos() == 1) // nothing since the opening bracket
            finished = writeBytes(jsonFile, "]");
        else // onto the last comma, or the second blank after an array
            finished = jsonFile->seek(jsonFile->pos() - 1) && writeBytes(jsonFile, "]") && blankStrayTail(jsonFile);
        finished = finished && jsonFile->flush();
        if (!finished)
            markFailed(jsonFile);
    }
    if (jsonFile->isOpen())
        jsonFile->close();

    if (!finished) {
        qWarning() << "IntegrationApi::finaliseBufferFile" << "Buffer file incomplete, not handed on:"
                   << jsonFile->fileName();
        Q_EMIT writeToFileFailed(jsonFile->fileName(), fileType, dispensingName);
        return false;
    }
    Q_EMIT writeToFileComplete(jsonFile->fileName(), gzipFile ? gzipFile->fileName() : QString(), dateTime,
                               isInitialUpload, fileType, dispensingName, token);
    return true;
}

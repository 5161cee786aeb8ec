/*
 * Keeps all property values in one map under their names. A property setter goes through write(),
 * which records the text and then calls put(); put() stores the value and finds the change signal
 * through the meta-object.
 */
#include "tests/support/FakePartnerApi.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaProperty>

namespace tvtest {

namespace {

// A value as JSON, the way a QML test writes it with JSON.stringify.
QString json(const QVariant &value)
{
    // A JSON document needs an array or object at its top, so the value is wrapped in an array and
    // the brackets cut off: [true] becomes true.
    const QByteArray array = QJsonDocument(QJsonArray{QJsonValue::fromVariant(value)}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

} // namespace

FakePartnerApi::FakePartnerApi(QObject *parent)
    : QObject(parent)
{
}

bool FakePartnerApi::foxProDriverInstalled()
{
    ++m_probes;
    Q_EMIT recorded();
    return value("driverInstalled").toBool();
}

void FakePartnerApi::put(const QString &name, const QVariant &value)
{
    // The second test lets an invalid value be stored under a new name, which value() alone would
    // report as equal.
    if (m_values.value(name) == value && m_values.contains(name))
        return;
    m_values.insert(name, value);
    // Names without a property, such as apiSecret, are stored without a signal.
    const int index = metaObject()->indexOfProperty(name.toUtf8().constData());
    if (index >= 0 && metaObject()->property(index).hasNotifySignal())
        metaObject()->property(index).notifySignal().invoke(this);
}

void FakePartnerApi::forget()
{
    m_writes.clear();
    m_calls.clear();
    m_probes = 0;
    Q_EMIT recorded();
}

void FakePartnerApi::write(const char *name, const QVariant &value)
{
    m_writes.append(QString::fromLatin1(name) + u'=' + json(value));
    Q_EMIT recorded();
    put(QLatin1String(name), value);
}

void FakePartnerApi::call(const char *name, const QStringList &arguments)
{
    m_calls.append(QString::fromLatin1(name) + QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(arguments))
                                                               .toJson(QJsonDocument::Compact)));
    Q_EMIT recorded();
}

} // namespace tvtest

#include "tests/support/LedgerJudge.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>

namespace tvtest {

namespace {

// The fields that tell records apart.
bool tellsApart(const QString &field)
{
    static const QSet<QString> fields{QStringLiteral("ScriptNumber"),  QStringLiteral("PatientLastName"),
                                      QStringLiteral("InvoiceNumber"), QStringLiteral("script_number"),
                                      QStringLiteral("patient_last_name"), QStringLiteral("invoice_number")};
    return fields.contains(field);
}

// The fields a change at a partner touches.
bool changeTouches(const QString &field)
{
    static const QSet<QString> touched{QStringLiteral("IsDeleted"), QStringLiteral("IncomingProductName"),
                                       QStringLiteral("deleted"), QStringLiteral("incoming_product_name")};
    return touched.contains(field);
}

QString asText(const QJsonValue &value)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

QString contentOf(const QJsonObject &record)
{
    QStringList parts;
    for (auto it = record.begin(); it != record.end(); ++it)
        if (tellsApart(it.key()) || changeTouches(it.key()))
            parts << it.key() + u'=' + asText(it.value());
    return parts.join(u' ');
}

QJsonObject contentFields(const QJsonObject &record)
{
    QJsonObject content;
    for (auto it = record.begin(); it != record.end(); ++it)
        if (tellsApart(it.key()) || changeTouches(it.key()))
            content.insert(it.key(), it.value());
    return content;
}

} // namespace

void LedgerJudge::judge(const Record &record)
{
    ++m_records;
    m_deliveries += record.deliveries;
    m_changeSends += record.contentChanges;
    m_lostResends += record.lostResends;
    m_mostDeliveries = std::max(m_mostDeliveries, record.deliveries - record.contentChanges - record.lostResends);

    for (auto it = record.first.begin(); it != record.first.end(); ++it) {
        if (tellsApart(it.key()) && it.value() != record.returned.value(it.key())) {
            m_problems << QStringLiteral("%1 holds another record's fields: %2").arg(record.key, contentOf(record.first));
            break;
        }
    }

    QStringList differs;
    const bool varied = record.partnerChanges > 0;
    if (varied && contentFields(record.held) != contentFields(record.returned))
        differs << QStringLiteral("the register holds \"%1\", its partner last returned \"%2\"")
                       .arg(contentOf(record.held), contentOf(record.returned));
    QStringList names = record.first.keys() + record.held.keys();
    names.sort();
    names.removeDuplicates();
    for (const QString &field : std::as_const(names)) {
        const QJsonValue first = record.first.value(field);
        const QJsonValue last = record.held.value(field);
        if ((varied && changeTouches(field)) || first == last)
            continue;
        differs << QStringLiteral("%1 is %2, first given as %3").arg(field, asText(last), asText(first));
    }
    if (differs.isEmpty())
        return;
    ++m_differing;
    m_problems << QStringLiteral("%1 differs at the end: %2").arg(record.key, differs.join(QStringLiteral("; ")));
}

double LedgerJudge::perRecord() const
{
    return m_records > 0 ? double(m_deliveries - m_changeSends - m_lostResends) / m_records : 0.0;
}

} // namespace tvtest

#include "tests/support/LedgerJudge.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace tvtest {

namespace {

QString asText(const QJsonValue &value)
{
    if (value.isUndefined())
        return QStringLiteral("left out");
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

} // namespace

void LedgerJudge::judge(const Record &record)
{
    ++m_records;
    m_deliveries += record.deliveries;
    // A delivery that gave the register other content than the one before
    // is a send a change called for only as far as its partner changed the
    // record: one more (copies that flip at every poll, a field that takes
    // turns) is a delivery like any other.
    const int changeSends = std::min(record.contentChanges, record.partnerChanges);
    m_changeSends += changeSends;
    m_lostResends += record.lostResends;
    // A terminal's poll over a window the agent no longer holds sends what it
    // reads again; the record's first delivery is its own.
    const int askedSends =
        std::clamp(record.deliveries - 1 - changeSends - record.lostResends, 0, std::max(record.terminalSends, 0));
    m_askedSends += askedSends;
    m_mostDeliveries =
        std::max(m_mostDeliveries, record.deliveries - changeSends - record.lostResends - askedSends);

    // Every field, whether a change touches it or not, and whether it came
    // so with the first delivery or later.
    QStringList names = record.returned.keys() + record.held.keys();
    names.sort();
    names.removeDuplicates();
    QStringList differs;
    for (const QString &field : std::as_const(names)) {
        const QJsonValue held = record.held.value(field);
        const QJsonValue returned = record.returned.value(field);
        if (held == returned)
            continue;
        const QJsonValue first = record.first.value(field);
        // A hand-off's own field is as its poll asked, not as a partner said.
        const QString said = record.handOff.contains(field) ? QStringLiteral("%1 is %2, its poll asked for %3%4")
                                                            : QStringLiteral("%1 is %2, its partner last returned %3%4");
        differs << said.arg(field, asText(held), asText(returned),
                            first == held ? QStringLiteral(" (since the first delivery)")
                                          : QStringLiteral(" (first given as %1)").arg(asText(first)));
    }
    // What a hand-off says besides the record is said of every delivery: one
    // between the first and the last is wrong too.
    for (auto it = record.handOff.begin(); it != record.handOff.end(); ++it) {
        const QJsonValue returned = record.returned.value(it.key());
        const QJsonValue held = record.held.value(it.key());
        for (const QJsonValue &given : it.value().toArray()) {
            if (given != returned && given != held)
                differs << QStringLiteral("%1 was %2 in a hand-off before the last, its poll asked for %3")
                               .arg(it.key(), asText(given), asText(returned));
        }
    }
    if (differs.isEmpty())
        return;
    ++m_differing;
    m_problems << QStringLiteral("%1 differs at the end: %2").arg(record.key, differs.join(QStringLiteral("; ")));
}

void LedgerJudge::judgeFaults(const QStringList &kinds, const QMap<QString, int> &met)
{
    for (const QString &kind : kinds)
        if (met.value(kind) <= 0 && !m_faultKindsNotMet.contains(kind))
            m_faultKindsNotMet << kind;
    if (!m_faultKindsNotMet.isEmpty())
        m_problems << QStringLiteral("%1 of %2 kinds of fault were met not at all: %3")
                          .arg(m_faultKindsNotMet.size())
                          .arg(kinds.size())
                          .arg(m_faultKindsNotMet.join(QStringLiteral(", ")));
}

QString LedgerJudge::giveUpsProblem(const QString &source, const QList<QDateTime> &waitsGivenUp,
                                    std::chrono::milliseconds bound, const QList<Span> &terminalPolls)
{
    const QString told = QStringLiteral("%1, which its partner never returned, was named as given up %2 times in the log")
                             .arg(source)
                             .arg(waitsGivenUp.size());
    if (waitsGivenUp.isEmpty())
        return told;
    const auto inTerminalPoll = [&](const QDateTime &moment) {
        return std::any_of(terminalPolls.cbegin(), terminalPolls.cend(), [&](const Span &poll) {
            return poll.from <= moment && (!poll.to.isValid() || moment <= poll.to);
        });
    };
    for (qsizetype index = 1; index < waitsGivenUp.size(); ++index) {
        const QDateTime &since = waitsGivenUp.at(index);
        const QDateTime &before = waitsGivenUp.at(index - 1);
        // A wait of its own begins after the one before was given up, which
        // took the bound at least.
        if (!since.isValid() || before.msecsTo(since) < bound.count())
            return told + QStringLiteral(", a wait since %1 given up again").arg(before.toString(Qt::ISODateWithMs));
        if (!inTerminalPoll(since))
            return told + QStringLiteral(", waited for again since %1, which no terminal's poll asked for")
                              .arg(since.toString(Qt::ISODateWithMs));
    }
    return {};
}

double LedgerJudge::perRecord() const
{
    return m_records > 0 ? double(m_deliveries - m_changeSends - m_lostResends - m_askedSends) / m_records : 0.0;
}

} // namespace tvtest

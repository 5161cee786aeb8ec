#include "integration/handler/MissingItemBook.h"

#include <QDebug>
#include <QStringList>

#include <algorithm>

namespace {

// How many records a cause names before it only counts the rest.
constexpr qsizetype namedInCause = 5;

QString listed(QStringList items)
{
    items.sort();
    QString text = items.mid(0, namedInCause).join(QStringLiteral(", "));
    if (items.size() > namedInCause)
        text += QStringLiteral(" and %1 more").arg(items.size() - namedInCause);
    return text;
}

QString kindName(MissingItemBook::Kind kind)
{
    return kind == MissingItemBook::Kind::Scripts ? QStringLiteral("script") : QStringLiteral("invoice");
}

} // namespace

MissingItemBook::MissingItemBook(std::chrono::milliseconds bound, Clock clock, QObject *parent)
    : QObject(parent)
    , m_bound(bound)
    , m_clock(std::move(clock))
{
}

void MissingItemBook::setBound(std::chrono::milliseconds bound)
{
    m_bound = bound;
}

QString MissingItemBook::key(const QString &partner, Kind kind)
{
    return partner + (kind == Kind::Scripts ? QStringLiteral("|scripts") : QStringLiteral("|invoices"));
}

QDateTime MissingItemBook::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

tip::MissingItems MissingItemBook::leftOut(const QString &partner, Kind kind, const tip::MissingItems &missing)
{
    const QString bookKey = key(partner, kind);
    if (missing.isEmpty()) {
        if (m_entries.remove(bookKey))
            Q_EMIT causeChanged(partner);
        return {};
    }
    Entries &entries = m_entries[bookKey];
    const QDateTime at = now();
    bool changed = false;
    tip::MissingItems awaited;
    for (const tip::MissingItem &item : missing) {
        auto it = entries.find(item.sourceId);
        if (it == entries.end()) {
            it = entries.insert(item.sourceId, Entry{item.reason, at, false});
            changed = true;
        }
        if (it->givenUp)
            continue;
        if (it->since.msecsTo(at) < m_bound.count()) {
            awaited.append(item);
            continue;
        }
        it->givenUp = true;
        changed = true;
        qWarning().noquote() << QStringLiteral("MissingItemBook    GAVE UP: %1 %2 %3 %4, left out of every read since %5; "
                                               "the polls go on without it")
                                    .arg(partner, kindName(kind), item.sourceId, item.reason,
                                         it->since.toString(Qt::ISODateWithMs));
    }
    if (changed)
        Q_EMIT causeChanged(partner);
    return awaited;
}

QString MissingItemBook::cause(const QString &partner) const
{
    QStringList waiting;
    QStringList givenUp;
    QDateTime until;
    for (const Kind kind : {Kind::Scripts, Kind::Invoices}) {
        const auto found = m_entries.constFind(key(partner, kind));
        if (found == m_entries.cend())
            continue;
        for (auto it = found->cbegin(); it != found->cend(); ++it) {
            if (it->givenUp) {
                givenUp << tip::MissingItem{it.key(), it->reason}.text();
            } else {
                waiting << tip::MissingItem{it.key(), it->reason}.text();
                const QDateTime giveUpAt = it->since.addMSecs(m_bound.count());
                if (!until.isValid() || giveUpAt < until)
                    until = giveUpAt;
            }
        }
    }
    QStringList lines;
    if (!waiting.isEmpty())
        lines << QStringLiteral("Waiting until %1 for records the partner named but did not return: %2")
                     .arg(until.toString(QStringLiteral("yyyy-MM-dd hh:mm")), listed(waiting));
    if (!givenUp.isEmpty())
        lines << QStringLiteral("Given up, never returned by the partner: %1").arg(listed(givenUp));
    return lines.join(u'\n');
}

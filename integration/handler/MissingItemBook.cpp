#include "integration/handler/MissingItemBook.h"

#include "integration/handler/PollLog.h"

#include <QDebug>
#include <QScopeGuard>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <utility>

namespace {

// How many records a cause names before it only counts the rest.
constexpr qsizetype namedInCause = 5;

QString listed(QStringList items)
{
    items.sort();
    return polllog::namedIds(items, namedInCause);
}

QString kindName(MissingItemBook::Kind kind)
{
    return kind == MissingItemBook::Kind::Scripts ? QStringLiteral("script") : QStringLiteral("invoice");
}

bool covers(const MissingItemBook::Window &outer, const MissingItemBook::Window &inner)
{
    return outer.from.isValid() && outer.to.isValid() && inner.from.isValid() && inner.to.isValid()
           && outer.from <= inner.from && outer.to >= inner.to;
}

// The record lies in every window that named it. Windows that share nothing
// (the partner moved the record) leave the latest.
MissingItemBook::Window narrowed(const MissingItemBook::Window &known, const MissingItemBook::Window &read)
{
    const MissingItemBook::Window both{std::max(known.from, read.from), std::min(known.to, read.to)};
    return both.from <= both.to ? both : read;
}

} // namespace

std::expected<std::chrono::milliseconds, QString> MissingItemBook::boundFrom(const QVariant &setting)
{
    bool whole = false;
    const qint64 value = setting.toString().trimmed().toLongLong(&whole);
    if (!whole)
        return std::unexpected(QStringLiteral("\"%1\" is not a whole number of milliseconds").arg(setting.toString()));
    if (value < 1 || value > longestBound.count())
        return std::unexpected(QStringLiteral("%1 is not between 1 and %2 milliseconds").arg(value).arg(longestBound.count()));
    return std::chrono::milliseconds(value);
}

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

QDateTime MissingItemBook::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

MissingItemBook::Awaited MissingItemBook::leftOut(const QString &partner, Kind kind, const Window &window,
                                                 const QSet<QString> &returned, const tip::MissingItems &missing)
{
    Partner &read = book(kind)[partner];
    const Window previous = std::exchange(read.lastRead, window);
    const QSet<QString> previousReturned = std::exchange(read.lastReturned, returned);
    const bool previousReachedRegister = std::exchange(read.lastReachedRegister, returned.isEmpty());
    // What this read returned is seen, and until it reaches the register no
    // read that leaves it out bounds it; noted as the read is done with.
    const auto noteReturned = qScopeGuard([&read, &returned, &window] {
        for (const QString &sourceId : returned) {
            QDateTime &until = read.undelivered[sourceId];
            if (!until.isValid() || window.to > until)
                until = window.to;
        }
    });
    Entries &entries = read.entries;
    if (entries.isEmpty() && missing.isEmpty())
        return {};
    bool changed = false;

    // A record that came is waited for no longer, whichever read brought it.
    if (!entries.isEmpty()) {
        for (const QString &sourceId : returned)
            changed = entries.remove(sourceId) || changed;
    }

    // A record first missed here was not in the previous read from the same
    // start, so it lies after that read's end: if that read neither returned
    // it nor lost what it returned on its way to the register, and no earlier
    // read returned it without its reaching the register since.
    const bool previousBounds = previousReachedRegister && previous.from.isValid() && previous.to.isValid()
                                && previous.from <= window.from && previous.to > window.from
                                && previous.to < window.to;
    const auto missedIn = [&](const QString &sourceId) {
        if (!previousBounds || previousReturned.contains(sourceId) || read.undelivered.contains(sourceId))
            return window;
        return Window{previous.to, window.to};
    };

    const QDateTime at = now();
    QSet<QString> named;
    Awaited awaited;
    for (const tip::MissingItem &item : missing) {
        named.insert(item.sourceId);
        auto it = entries.find(item.sourceId);
        if (it == entries.end()) {
            it = entries.insert(item.sourceId, Entry{item.reason, at, missedIn(item.sourceId), false});
            changed = true;
        } else {
            it->window = narrowed(it->window, window);
        }
        if (it->givenUp)
            continue;
        if (it->since.msecsTo(at) < m_bound.count()) {
            awaited.items.append(item);
            if (!awaited.from.isValid() || it->window.from < awaited.from)
                awaited.from = it->window.from;
            continue;
        }
        it->givenUp = true;
        changed = true;
        qWarning().noquote() << QStringLiteral("MissingItemBook    GAVE UP: %1 %2 %3 %4, left out of every read since %5; "
                                               "the polls go on without it")
                                    .arg(partner, kindName(kind), item.sourceId, item.reason,
                                         it->since.toString(Qt::ISODateWithMs));
    }

    // A read that covers the window a record was missed in, and no longer
    // names it, ends its wait; a read of another window knows nothing of it,
    // unless the mark has passed the record already.
    for (auto it = entries.begin(); it != entries.end();) {
        if (!named.contains(it.key()) && (it->passed || covers(window, it->window))) {
            it = entries.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    if (changed)
        Q_EMIT causeChanged(partner);
    return awaited;
}

void MissingItemBook::reachedRegister(const QString &partner, Kind kind, const Window &window)
{
    const auto found = book(kind).find(partner);
    if (found == book(kind).end() || found->lastRead.from != window.from || found->lastRead.to != window.to)
        return;
    found->lastReachedRegister = true;
    for (const QString &sourceId : std::as_const(found->lastReturned))
        found->undelivered.remove(sourceId);
}

void MissingItemBook::markMoved(Kind kind, const QDateTime &readsFrom)
{
    if (!readsFrom.isValid())
        return;
    for (Partner &partner : book(kind)) {
        for (Entry &entry : partner.entries) {
            if (entry.window.to < readsFrom)
                entry.passed = true;
        }
        partner.undelivered.removeIf([&readsFrom](const auto &record) { return record.value() < readsFrom; });
    }
}

QString MissingItemBook::cause(const QString &partner) const
{
    QStringList waiting;
    QStringList givenUp;
    QDateTime until;
    for (const Book *partners : {&m_scripts, &m_invoices}) {
        const auto found = partners->constFind(partner);
        if (found == partners->cend())
            continue;
        for (auto it = found->entries.cbegin(); it != found->entries.cend(); ++it) {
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

qsizetype MissingItemBook::size() const
{
    qsizetype held = 0;
    for (const Book *partners : {&m_scripts, &m_invoices})
        for (const Partner &partner : *partners)
            held += partner.entries.size();
    return held;
}

#include "integration/handler/MissingItemBook.h"

#include "integration/handler/PollLog.h"

#include <QDebug>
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

// Why a record a read returned, and a later read left out without naming
// it, is waited for.
const QString leftOutAfterReturn = QStringLiteral("returned by a read whose records did not reach the register");

QString kindName(MissingItemBook::Kind kind)
{
    return kind == MissingItemBook::Kind::Scripts ? QStringLiteral("script") : QStringLiteral("invoice");
}

bool covers(const MissingItemBook::Window &outer, const MissingItemBook::Window &inner)
{
    return outer.from.isValid() && outer.to.isValid() && inner.from.isValid() && inner.to.isValid()
           && outer.from <= inner.from && outer.to >= inner.to;
}

// The earlier of two moments, an invalid one counting as none.
QDateTime earlier(const QDateTime &a, const QDateTime &b)
{
    return !a.isValid() || (b.isValid() && b < a) ? b : a;
}

// What a read over `window`, made at `moment`, can say anything of: nothing
// it returned or named is dated later than the read.
MissingItemBook::Window upTo(const MissingItemBook::Window &window, const QDateTime &moment)
{
    if (!moment.isValid())
        return window;
    return {std::min(window.from, moment), std::min(window.to, moment)};
}

// Where a record a read returned lies, as far as that read (`read`, up to
// its moment) tells: at its own date, unless that lies outside the read,
// which then says only that the record lies somewhere in it.
MissingItemBook::Window placeOf(const QDateTime &dated, const MissingItemBook::Window &read)
{
    if (dated.isValid() && read.from <= dated && dated <= read.to)
        return {dated, dated};
    return read;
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
                                                 const Returned &returned, const tip::MissingItems &missing,
                                                 Read which)
{
    Partner &read = book(kind)[partner];
    const QDateTime at = now();
    const Window previous = std::exchange(read.lastRead, window);
    const Window previousRead = upTo(previous, std::exchange(read.lastReadAt, at));
    const Returned previousReturned = std::exchange(read.lastReturned, returned);
    const QSet<QString> previousHeld = std::exchange(read.lastHeld, {});
    const bool previousReachedRegister = std::exchange(read.lastReachedRegister, returned.isEmpty());
    // This read, as far as it can say anything.
    const Window current = upTo(window, at);
    // What the previous read returned and the register did not take (its
    // hand-off failed, or its part was dropped before it was tried) is seen:
    // until it reaches the register, no read that leaves it out bounds it,
    // and it holds the mark where it lies. What lies behind the reach no poll
    // from the mark reads again, whatever that read's window.
    const QDateTime &reach = pollsFrom(kind);
    if (!previousReachedRegister && previous.to.isValid()) {
        for (auto returnedThen = previousReturned.cbegin(); returnedThen != previousReturned.cend(); ++returnedThen) {
            if (previousHeld.contains(returnedThen.key()))
                continue;
            Window place = placeOf(returnedThen.value(), previousRead);
            if (reach.isValid()) {
                if (place.to < reach)
                    continue;
                place.from = std::max(place.from, reach);
            }
            // The latest read that returned it says best where it lies.
            read.undelivered.insert(returnedThen.key(), place);
        }
    }
    // The partner's reads in a row up to this one, each from where the one
    // before ended, say together what the window they span holds, as long
    // as none before this one returned a record the register has not had.
    const bool inRow = previousReachedRegister && read.runFrom.isValid() && previous.to.isValid()
                       && previous.to == window.from;
    if (!inRow)
        read.runFrom = window.from;
    const Window run{read.runFrom, current.to};
    Entries &entries = read.entries;
    if (entries.isEmpty() && missing.isEmpty() && read.undelivered.isEmpty())
        return {};
    bool changed = false;

    // A record that came is waited for no longer, whichever read brought it.
    if (!entries.isEmpty()) {
        for (auto sourceId = returned.keyBegin(); sourceId != returned.keyEnd(); ++sourceId)
            changed = entries.remove(*sourceId) || changed;
    }

    // A record first missed here was not in the previous read from the same
    // start, so it lies after that read's end: if that read neither returned
    // it nor lost what it returned on its way to the register, and no earlier
    // read returned it without its reaching the register since.
    const bool previousBounds = previousReachedRegister && previousRead.from.isValid() && previousRead.to.isValid()
                                && previousRead.from <= current.from && previousRead.to > current.from
                                && previousRead.to < current.to;
    const auto missedIn = [&](const QString &sourceId) {
        if (!previousBounds || previousReturned.contains(sourceId) || read.undelivered.contains(sourceId))
            return current;
        return Window{previousRead.to, current.to};
    };

    Awaited awaited;
    // Within the bound the record is waited for: the read is whole only up
    // to where it may lie. Past it, it is given up, once.
    const auto waitFor = [&](const QString &sourceId, Entry &entry, QList<tip::MissingItem> &list) {
        if (entry.givenUp)
            return;
        if (entry.since.msecsTo(at) < m_bound.count()) {
            list.append({sourceId, entry.reason});
            if (!awaited.from.isValid() || entry.window.from < awaited.from)
                awaited.from = entry.window.from;
            return;
        }
        entry.givenUp = true;
        changed = true;
        qWarning().noquote() << QStringLiteral("MissingItemBook    GAVE UP: %1 %2 %3 %4, left out of every read since %5; "
                                               "the polls go on without it")
                                    .arg(partner, kindName(kind), sourceId, entry.reason,
                                         entry.since.toString(Qt::ISODateWithMs));
    };

    QSet<QString> named;
    for (const tip::MissingItem &item : missing) {
        named.insert(item.sourceId);
        auto it = entries.find(item.sourceId);
        if (it == entries.end()) {
            it = entries.insert(item.sourceId, Entry{item.reason, at, missedIn(item.sourceId)});
            // Missed only behind the reach: the polls from the mark need not
            // name it again.
            it->passed = reach.isValid() && it->window.to < reach;
            changed = true;
        } else {
            it->window = narrowed(it->window, current);
            it->reason = item.reason;
            it->seen = false;
        }
        waitFor(item.sourceId, *it, awaited.items);
    }

    // A record an earlier read returned that has not reached the register
    // since, and that this read leaves out without naming it (a partner that
    // drops a record from one answer): nothing says where else it lies than
    // the read that returned it. Were the mark to pass it, no later read
    // would find the record; it holds the mark where it lies as a record
    // named does, and as long. But only once the reads in a row up to this
    // one reach over where it lies, as far as the polls still read: until
    // then (one part of a window read in parts, the parts after it still to
    // come) the record may lie in what they have not read, so nothing is
    // left out yet, while the mark stays before it all the same. Once left
    // out, it is waited for by the reads that cover where it lies; one of
    // another window says nothing of it.
    for (auto seen = read.undelivered.cbegin(); seen != read.undelivered.cend(); ++seen) {
        if (returned.contains(seen.key()) || named.contains(seen.key()))
            continue;
        auto it = entries.find(seen.key());
        const Window polled{reach.isValid() && reach > seen->from ? reach : seen->from, seen->to};
        if (it == entries.end() || !it->seen) {
            if (!covers(run, polled)) {
                awaited.pending.insert(seen.key());
                awaited.pendingFrom = earlier(awaited.pendingFrom, seen->from);
                continue;
            }
        } else if (!covers(current, polled)) {
            continue;
        }
        if (it == entries.end()) {
            it = entries.insert(seen.key(), Entry{leftOutAfterReturn, at, seen.value()});
            changed = true;
        } else if (!it->seen) {
            it->window = {std::min(it->window.from, seen->from), std::max(it->window.to, seen->to)};
            it->reason = leftOutAfterReturn;
        }
        it->seen = true;
        waitFor(seen.key(), *it, awaited.seen);
    }

    // A read that covers the window a record was missed in, and no longer
    // names it, ends its wait; a read of another window knows nothing of it.
    // Once the reach has passed the record, only a poll from the reach that
    // no longer names it ends it. Any other read, though it start at or
    // before the reach and cover where the record lies (a terminal's from
    // the morning to past the mark, the first part of a poll read in
    // parts), says nothing of what the polls read after its end, where they
    // may go on naming it: they would wait for it afresh and give it up
    // again. A record left out after a read returned it is named by no read:
    // its wait ends once it reaches the register or the reach passed where
    // it lies.
    const bool fromReach =
        which == Read::Poll && reach.isValid() && current.from <= reach && reach <= current.to;
    for (auto it = entries.begin(); it != entries.end();) {
        const bool ended = it->seen ? !read.undelivered.contains(it.key())
                                    : !named.contains(it.key())
                                          && (it->passed ? fromReach : covers(current, it->window));
        if (ended) {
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

QDateTime MissingItemBook::holdsFrom(const QString &partner, Kind kind, const QSet<QString> &sourceIds) const
{
    const auto found = book(kind).constFind(partner);
    if (found == book(kind).cend())
        return {};
    QDateTime from;
    for (const QString &sourceId : sourceIds) {
        const auto entry = found->entries.constFind(sourceId);
        const bool entered = entry != found->entries.cend();
        const auto seenIn = found->undelivered.constFind(sourceId);
        const bool undelivered = seenIn != found->undelivered.cend();
        // A record left out after a read returned it is over once it
        // reached the register, whichever read brought it there.
        if (entered && !entry->givenUp && (!entry->seen || undelivered))
            from = earlier(from, entry->window.from);
        // One the reads have not yet reached over since a read returned it
        // may lie there still, unless the partner named it since and it was
        // given up.
        if (undelivered && !(entered && (entry->seen || entry->givenUp)))
            from = earlier(from, seenIn->from);
    }
    return from;
}

void MissingItemBook::reachedRegister(const QString &partner, Kind kind, const Window &window)
{
    const auto found = book(kind).find(partner);
    if (found == book(kind).end() || found->lastRead != window)
        return;
    found->lastReachedRegister = true;
    for (auto it = found->lastReturned.cbegin(); it != found->lastReturned.cend(); ++it)
        found->undelivered.remove(it.key());
}

void MissingItemBook::registerHolds(const QString &partner, Kind kind, const Window &window,
                                    const QSet<QString> &sourceIds)
{
    const auto found = book(kind).find(partner);
    if (found == book(kind).end() || found->lastRead != window)
        return;
    for (const QString &sourceId : sourceIds) {
        if (found->lastReturned.contains(sourceId)) {
            found->lastHeld.insert(sourceId);
            found->undelivered.remove(sourceId);
        }
    }
    // All it returned the register has: it bounds what the next read misses
    // as one whose records reached the register does.
    if (found->lastHeld.size() == found->lastReturned.size())
        found->lastReachedRegister = true;
}

void MissingItemBook::markMoved(Kind kind, const QDateTime &readsFrom)
{
    if (!readsFrom.isValid())
        return;
    pollsFrom(kind) = readsFrom;
    for (Partner &partner : book(kind)) {
        for (Entry &entry : partner.entries) {
            if (entry.window.to < readsFrom)
                entry.passed = true;
        }
        partner.undelivered.removeIf([&readsFrom](const auto &record) { return record.value().to < readsFrom; });
    }
}

QString MissingItemBook::cause(const QString &partner) const
{
    // Of the records named and not returned, then of those returned and
    // then left out: each listed with its reason.
    struct Group {
        QStringList waiting;
        QStringList givenUp;
        QDateTime until;
    } named, seen;
    for (const Book *partners : {&m_scripts, &m_invoices}) {
        const auto found = partners->constFind(partner);
        if (found == partners->cend())
            continue;
        for (auto it = found->entries.cbegin(); it != found->entries.cend(); ++it) {
            Group &group = it->seen ? seen : named;
            const QString text = it->seen ? it.key() : tip::MissingItem{it.key(), it->reason}.text();
            if (it->givenUp) {
                group.givenUp << text;
            } else {
                group.waiting << text;
                const QDateTime giveUpAt = it->since.addMSecs(m_bound.count());
                if (!group.until.isValid() || giveUpAt < group.until)
                    group.until = giveUpAt;
            }
        }
    }
    const auto until = [](const Group &group) { return group.until.toString(QStringLiteral("yyyy-MM-dd hh:mm")); };
    QStringList lines;
    if (!named.waiting.isEmpty())
        lines << QStringLiteral("Waiting until %1 for records the partner named but did not return: %2")
                     .arg(until(named), listed(named.waiting));
    if (!seen.waiting.isEmpty())
        lines << QStringLiteral("Waiting until %1 for records the partner returned, then left out before the register "
                                "had them: %2")
                     .arg(until(seen), listed(seen.waiting));
    if (!named.givenUp.isEmpty())
        lines << QStringLiteral("Given up, never returned by the partner: %1").arg(listed(named.givenUp));
    if (!seen.givenUp.isEmpty())
        lines << QStringLiteral("Given up, left out by the partner before the register had them: %1")
                     .arg(listed(seen.givenUp));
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

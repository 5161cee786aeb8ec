#pragma once

#include "integration/contract/tip/MissingItem.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <chrono>
#include <expected>
#include <functional>

class QVariant;

// Which records each partner named in a window and then did not return, in
// which window, since when, and which of them the polls gave up on.
//
// A record a partner leaves out may still come (a script being saved, an
// order being written), so the read that left it out is not whole and the
// last-update mark, which all partners share, stays before it. But a record
// that never comes (a voided script, an archived order) would hold the mark
// for every partner for good. So a record is waited for only as long as the
// bound: past it, it is given up, logged once by partner and id with its
// reason, and the reads that name it count as whole again. Should it turn
// up in a later window after all, it goes to the register as any other.
//
// A wait ends only by its own record: when a read returns it, or when a read
// of a window that covers the one it was missed in no longer names it. A
// read of another window (a terminal's, one part of a window read in parts)
// says nothing of it. Once the mark, less the buffer every poll reaches
// back, has passed the window a record was missed in, the polls from the
// mark are not bound to name it again: the first read that does not is taken
// to say it is over, and it is forgotten. So the book holds only what the
// reads still leave out, however long the program runs, and a record the
// partner goes on naming is still given up only once.
//
// The window a record was missed in starts where the partner's previous
// read of the same start ended without it, as the mark takes a record not
// read by a poll's start to come after it. So the mark need stay only
// before that window, not before the whole poll's: a pharmacy that voids a
// script every hour still sees its mark move. That read bounds the record
// only if it did not return it and its records reached the register: one
// whose hand-off failed (or whose part was dropped before its hand-off)
// may have returned it, and a record it returned lies in
// its window, not after it. Nor does any read bound a record an earlier read
// of the partner returned that has not reached the register since: a
// partner may leave a record out of one answer (a list of ids taken a
// moment before the scripts) and name it in the next. The mark would pass
// it, and no later read would find it. Otherwise the record may lie
// anywhere in the window it was missed in.
//
// A partner may also drop a record from an answer without naming it. Once
// the register has had the record, that is the partner's word; before, the
// read that returned it is all that says where it lies (one whose hand-off
// failed, say): a read that leaves it out holds the mark before that read,
// as long as a record named is waited for, and gives it up as one. That wait
// starts only once the partner's reads in a row reach over the window of the
// read that returned it: one part of a window read in parts leaves out what
// lies in a later part, and the mark only stays before that window until
// the parts reach over it or bring the record. So a part dropped before its
// hand-off (another partner past its cap, or failing it) holds what it
// returned as any read the register did not take: read again at once in
// smaller parts, a part that does not reach where the record lies leaves
// nothing out; read again by the next poll, a read that reaches over it and
// leaves the record out holds the mark before it. Nor does a read
// that ended before the polls from the mark begin (a terminal's window
// further back): no poll reads it again, so waiting for what it returned
// would only hold the mark, and give up a record the partner never left
// out.
//
// What a partner's polls wait for or gave up is its cause, shown to the
// pharmacy for as long as the book holds it.
//
// Main thread only. Kept in memory: a restart waits the bound again.
class MissingItemBook : public QObject
{
    Q_OBJECT

public:
    enum class Kind { Scripts, Invoices };
    using Clock = std::function<QDateTime()>;

    // The window a read asked its partner for; both ends belong to it.
    struct Window {
        QDateTime from;
        QDateTime to;
    };

    static constexpr std::chrono::milliseconds defaultBound{std::chrono::hours(4)};
    // A wait longer than a year bounds nothing a pharmacy would notice, and
    // larger values run past what date arithmetic can add to a moment.
    static constexpr std::chrono::milliseconds longestBound{std::chrono::hours(24 * 365)};

    // The bound a stored setting asks for: a whole number of milliseconds
    // from 1 to longestBound, else why it cannot be used.
    static std::expected<std::chrono::milliseconds, QString> boundFrom(const QVariant &setting);

    // An empty clock is the system's.
    explicit MissingItemBook(std::chrono::milliseconds bound = defaultBound, Clock clock = {},
                             QObject *parent = nullptr);

    std::chrono::milliseconds bound() const { return m_bound; }
    // Applies to the records already waited for too.
    void setBound(std::chrono::milliseconds bound);

    // What a read still waits for.
    struct Awaited {
        // Named by the partner and not returned.
        tip::MissingItems items;
        // Returned by an earlier read whose records did not reach the
        // register, and left out of this one without a word.
        tip::MissingItems seen;
        // The read is whole up to here: every record it waits for was
        // missed in a window that starts here or later. Invalid when it
        // waits for nothing.
        QDateTime from;
        // Returned by an earlier read whose records did not reach the
        // register, and left out of this one, which with the partner's reads
        // in a row before it does not yet reach over that read's window (a
        // part of a window read in parts): nothing is waited for yet, but
        // the record may lie in what is still to be read, so the read is
        // whole only up to `pendingFrom`, where the earliest of those
        // windows starts.
        QSet<QString> pending;
        QDateTime pendingFrom;

        bool isEmpty() const { return items.isEmpty() && seen.isEmpty() && pending.isEmpty(); }
    };

    // A read of the partner's records of the kind over `window`: it returned
    // the records `returned` (by source id) and was whole but for `missing`.
    // Returns the records still waited for: while any is left, the read is
    // whole only up to where they may lie. A record is waited for from the
    // first read that left it out; past the bound it is given up. So is a
    // record an earlier read returned and the register has not had since,
    // which this read leaves out: only the read that returned it says where
    // it lies. Until the partner's reads in a row up to this one reach over
    // that read's window, the record is pending: waited for by none, but
    // the read is whole only up to that window.
    Awaited leftOut(const QString &partner, Kind kind, const Window &window, const QSet<QString> &returned,
                    const tip::MissingItems &missing);

    // Where the partner's records `sourceIds`, which its reads of the kind
    // waited for, still hold the mark: the start of the earliest window of
    // those still waited for (neither come, nor given up, nor ended by a
    // read), or still pending. Invalid when none does.
    QDateTime holdsFrom(const QString &partner, Kind kind, const QSet<QString> &sourceIds) const;

    // The records the partner's latest read of the kind, over `window`,
    // returned have reached the register: that read now bounds where a
    // record first missed by the next read lies, and those records are
    // delivered. A read that returned nothing needs no such word.
    void reachedRegister(const QString &partner, Kind kind, const Window &window);

    // The polls of the kind from the mark now ask from `readsFrom` on (the
    // mark, less the buffer): told as the mark moves, and whenever the mark
    // or the buffer is set. What was missed only before that is forgotten by
    // the next read that does not name it; a record returned only before it
    // and never delivered is no longer waited for (the partner no longer
    // has it), nor is one a later read returns only before it.
    void markMoved(Kind kind, const QDateTime &readsFrom);

    // What the partner's polls wait for and what they gave up, for the
    // pharmacy; empty when the book holds nothing of the partner.
    QString cause(const QString &partner) const;

    // The records held, waited for or given up, of every partner and kind.
    qsizetype size() const;

Q_SIGNALS:
    void causeChanged(const QString &partner);

private:
    struct Entry {
        QString reason;
        QDateTime since;
        // Where the record lies, as far as the reads that named it tell: the
        // windows they asked for, taken together.
        Window window;
        bool givenUp = false;
        // The mark has passed the window.
        bool passed = false;
        // Not named: returned by a read whose records did not reach the
        // register, and left out since; `window` is that read's.
        bool seen = false;
    };
    // By source id.
    using Entries = QHash<QString, Entry>;
    struct Partner {
        Entries entries;
        // The window of its latest read of the kind, what that read
        // returned, and whether that reached the register.
        Window lastRead;
        QSet<QString> lastReturned;
        bool lastReachedRegister = false;
        // Where its reads in a row up to the latest began: each began where
        // the one before ended, and none before the latest returned records
        // that did not reach the register.
        QDateTime runFrom;
        // The records its reads returned that have not reached the register
        // since, with the window of the last read that returned each; a
        // read's records are noted once its hand-off is over, as the
        // partner's next read begins.
        QHash<QString, Window> undelivered;
    };
    // Each kind's partners by identifier.
    using Book = QHash<QString, Partner>;

    Book &book(Kind kind) { return kind == Kind::Scripts ? m_scripts : m_invoices; }
    const Book &book(Kind kind) const { return kind == Kind::Scripts ? m_scripts : m_invoices; }
    QDateTime &pollsFrom(Kind kind) { return kind == Kind::Scripts ? m_scriptsFrom : m_invoicesFrom; }
    QDateTime now() const;

    std::chrono::milliseconds m_bound;
    Clock m_clock;
    Book m_scripts;
    Book m_invoices;
    // Where the polls of each kind from the mark begin; invalid until told.
    QDateTime m_scriptsFrom;
    QDateTime m_invoicesFrom;
};

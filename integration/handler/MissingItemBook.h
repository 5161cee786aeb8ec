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

// Which records each partner named in a window and then did not return, or
// returned in a read whose records did not reach the register and then left
// out, where each lies, since when it is waited for, and which of them the
// polls gave up on.
//
// The last-update mark, which all partners share, must not pass a record a
// poll from it may still bring: one being saved, or one the register has
// yet to be given. But a record that never comes (a voided script, an
// archived order) would hold the mark for every partner for good, and one
// that no poll from the mark reads again would hold it for nothing. The
// polls from the mark read from its reach (the mark less the buffer) up to
// now; the handler tells the book where the reach is (markMoved).
//
// Where a record lies. A read's window is taken up to the moment of the
// read, as it could return nothing dated later: a terminal's window that
// ends at the end of the day is a window up to now.
// - Named by the partner and not returned: in the window of the read that
//   named it, or in the part of it after the end of the partner's previous
//   read from the same start, when that read named it not, returned it not,
//   and its records reached the register (as the mark takes a record not
//   read by a poll's start to come after it, so a pharmacy that voids a
//   script every hour still sees its mark move), unless an earlier read
//   returned it and it has not reached the register since (a partner may
//   leave a record out of one answer and name it in the next); narrowed by
//   every read that names it again.
// - Returned by a read whose records did not reach the register (its
//   hand-off failed, or its part was dropped before its hand-off): at its
//   own date (a script's dispensing, an invoice's receipt). A date outside
//   that read's window (a partner that reads by another date, or by whole
//   days) tells nothing: the record lies anywhere in that window, as far as
//   the polls from the mark read it.
//
// The rule, case by case:
// - A record named and not returned holds the mark from the start of where
//   it lies, from the first read that named it, for the bound.
// - A record returned by a read whose records did not reach the register,
//   which a later read leaves out without a word (a partner that drops a
//   record from one answer), holds the mark at its date, for the bound: no
//   later read would find it were the mark to pass it. Until the partner's
//   reads in a row (each from where the one before ended, the records of
//   those before handed over) reach over its date, it is pending (one part
//   of a window read in parts, the parts after it still to come): nothing
//   is said, but the mark stays at its date.
// - Dated behind the reach, such a record holds nothing, whatever the window
//   of the read that returned it: a terminal's re-sync from the morning to
//   now or to a minute past the mark, one ending before the mark that the
//   buffer reaches back into, a read from the mark before the buffer was
//   shortened. No poll from the mark reads it again: waiting for it would
//   only hold the mark, and give up a record the register may well have.
// - Nor does one the register holds as the read returned it (what stays
//   back in a hand-off, the register having it unchanged, or what went in a
//   batch the register answered, taking it, before a later batch of the
//   hand-off failed), whatever became of the rest of that hand-off.
// - A record is waited for once, whichever way the reads miss it: one left
//   out without a word that the partner then names is waited for as named,
//   where that read narrows it, and one named that a later read leaves out
//   without a word, a read having returned it and the register not had it
//   since, as left out after its return, anywhere from where either says it
//   lies. Its bound runs from when its wait began.
// - A wait ends by its own record only: a read returns it (it goes to the
//   register as any other), it reaches the register, a read that covers
//   where it lies no longer names it, or the reach passes where it lies and
//   a poll from the reach then no longer names it. A read of another window
//   (a terminal's, another part of a window read in parts) says nothing of
//   it, also once the reach has passed it.
// - Once the reach has passed where it lies, only a poll from the reach
//   ends it: the handler's own poll from the mark, read whole, which the
//   handler says of each read (Read::Poll). A window cannot say it: a
//   terminal's read from the morning to a minute past the mark, or the
//   first part of a poll read in parts, starts at or before the reach and
//   covers where the record lies, yet the polls from the mark may go on
//   naming it after that read's end; they would wait for it afresh and give
//   it up again. Such reads (Read::Part, Read::Other) leave it as it is,
//   waited for or given up, until the next poll from the reach.
//   (tst_missingitembook: givingUpIsLoggedOnce, the rows of a terminal's
//   read from the morning and of the first part of a poll;
//   tst_handlerpolling: aRecordGivenUpIsGivenUpOnceWhateverReadsComeBetween)
// - Past the bound a record is given up: logged once by partner and id with
//   its reason ("GAVE UP"), and the reads that wait for it count as whole
//   again. A record the partner goes on naming is given up only once, also
//   when reads of other windows come between those that name it; should it
//   turn up after all, it goes to the register as any other.
// - What a partner's polls wait for or gave up is its cause, shown to the
//   pharmacy ("Waiting until ..."; "Given up, ...") for as long as the book
//   holds it.
//
// So every hold is bounded (a pending one by the next poll from the mark,
// which reads up to now), shown and given up, and the book holds only what
// the reads from the mark still leave out, however long the program runs.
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

        friend bool operator==(const Window &, const Window &) = default;
    };

    // What a read returned: each record's source id with its own date
    // (invalid when it has none).
    using Returned = QHash<QString, QDateTime>;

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
        // in a row before it does not yet reach over where it lies (a part
        // of a window read in parts): nothing is waited for yet, but the
        // record may lie in what is still to be read, so the read is whole
        // only up to `pendingFrom`, where the earliest of them may lie.
        QSet<QString> pending;
        QDateTime pendingFrom;

        bool isEmpty() const { return items.isEmpty() && seen.isEmpty() && pending.isEmpty(); }
    };

    // Which read a window is, as only the handler knows: its poll from the
    // mark, read whole, up to the moment the poll began; one part of a
    // window it reads in parts; or another (a window a terminal asked for).
    // Only a poll ends what the reach has passed.
    enum class Read { Poll, Part, Other };
    Q_ENUM(Read)

    // A read of the partner's records of the kind over `window`, made now:
    // it returned the records `returned` and was whole but for `missing`.
    // Returns the records still waited for, as the rule above says: while
    // any is left, or pending, the read is whole only up to where they may
    // lie. A read not said to be a poll is taken for another window's,
    // which may keep a record longer but never waits for it twice.
    Awaited leftOut(const QString &partner, Kind kind, const Window &window, const Returned &returned,
                    const tip::MissingItems &missing, Read which = Read::Other);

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
    // The hand-off of that read failed, but the register holds these of its
    // records (by source id) as the read returned them: they are delivered.
    // Ids the read did not return are no word of it.
    void registerHolds(const QString &partner, Kind kind, const Window &window, const QSet<QString> &sourceIds);

    // The polls of the kind from the mark now ask from `readsFrom` on (the
    // mark, less the buffer): told as the mark moves, and whenever the mark
    // or the buffer is set. What was missed only before that is forgotten by
    // the next read that does not name it; a record returned and never
    // delivered that lies before it is no longer waited for (no poll from
    // the mark returns it), nor is one a later read returns there.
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
        // Where the record lies, as far as the reads that named it tell (the
        // windows they asked for, taken together), or, left out after a read
        // returned it, where that read says it lies.
        Window window;
        bool givenUp = false;
        // The mark has passed the window.
        bool passed = false;
        // Not named: returned by a read whose records did not reach the
        // register, and left out since.
        bool seen = false;
    };
    // By source id.
    using Entries = QHash<QString, Entry>;
    struct Partner {
        Entries entries;
        // The window of its latest read of the kind, when it was made, what
        // it returned, which of those the register holds as returned though
        // the hand-off failed, and whether that reached the register.
        Window lastRead;
        QDateTime lastReadAt;
        Returned lastReturned;
        QSet<QString> lastHeld;
        bool lastReachedRegister = false;
        // Where its reads in a row up to the latest began: each began where
        // the one before ended, and none before the latest returned records
        // that did not reach the register.
        QDateTime runFrom;
        // The records its reads returned that have not reached the register
        // since, each with where the last read that returned it says it lies
        // (from the reach on); a read's records are noted once its hand-off
        // is over, as the partner's next read begins.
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

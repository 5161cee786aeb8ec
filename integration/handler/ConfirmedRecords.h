#pragma once

#include "integration/handler/MissingItemBook.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

// What the register confirmed of the records the polls of one kind may still
// read, so that a poll that reads them again sends only what changed.
//
// While the mark is held (a record waited for, a partner that fails), every
// poll reads again all that lies after it, and with the buffer every poll
// reaches back over the end of the one before. Sent again, each record would
// reach the register, and the terminals would hear of it, at every poll:
// some hundred times over the hours a record may be waited for. A record of
// a hand-off the register took whole is kept here by its source id with the
// digest of what it said; a read that returns it again unchanged need not
// send it. One that changed goes, as does whatever the register did not
// confirm.
//
// A record is kept for as long as the reads may return it: once the reads
// from the mark, less the buffer, start after the end of the last read that
// returned it, it is forgotten. So the book holds the records of the held
// window and the buffer, however long the program runs.
//
// Main thread only. Kept in memory: after a restart, what the first polls
// read goes once more.
class ConfirmedRecords
{
public:
    using Window = MissingItemBook::Window;

    // Whether the register confirmed the record as its digest says it is
    // now; if so, a read over `window` returned it again.
    bool has(const QString &sourceId, const QByteArray &digest, const Window &window);

    // The register confirmed the source id, read over `window`, with these
    // digests: one, unless the partner returned copies that differ under it,
    // all of which went. They replace what it had confirmed before.
    void confirm(const QString &sourceId, QList<QByteArray> digests, const Window &window);

    // The reads go from `readsFrom` on: what only reads before it returned
    // is forgotten.
    void forgetBefore(const QDateTime &readsFrom);

    // Forgets everything: the register is another one.
    void clear() { m_records.clear(); }

    qsizetype size() const { return m_records.size(); }

private:
    struct Confirmed {
        QList<QByteArray> digests;
        // The end of the last read that returned the record.
        QDateTime readUntil;
    };

    QHash<QString, Confirmed> m_records;
};

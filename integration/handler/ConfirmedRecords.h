#pragma once

#include "backend/db/Db.h"
#include "integration/handler/MissingItemBook.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// What the register was last given, and confirmed, of the records the polls
// of one kind may still read, so that a poll that reads them again sends
// only what differs from it.
//
// While the mark is held (a record waited for, a partner that fails), every
// poll reads again all that lies after it, and with the buffer every poll
// reaches back over the end of the one before. Sent again, each record would
// reach the register, and the terminals would hear of it, at every poll:
// some hundred times over the hours a record may be waited for. A record of
// a hand-off the register took whole is kept here by its source id with the
// digests of the copies that went under it, in their order (one, unless the
// partner returned copies that differ under the id, of which the register
// keeps the last). A read that returns exactly those copies again need not
// send them. Anything else goes.
//
// The register holds what it was last given, confirmed or not: a hand-off
// that fails may have reached it. So a record is forgotten as soon as it
// goes again, and kept again only once a hand-off confirms it whole.
//
// The book speaks of one register (`keepFor`): another backend, server or
// account has none of it, and the book is emptied for it.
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

    // The register the book speaks of from now on: one other than the one it
    // was kept for holds none of it, and everything is forgotten.
    void keepFor(const db::Db::RegisterId &id);
    bool keptFor(const db::Db::RegisterId &id) const { return m_register == id; }

    // Whether the register holds the record as these copies of it, in this
    // order, as confirmed; if so, a read over `window` returned them again.
    bool has(const QString &sourceId, const QList<QByteArray> &copies, const Window &window);

    // The record goes to the register again: until a hand-off confirms it
    // whole, what the register holds of it is not known.
    void sent(const QString &sourceId);

    // The register took, whole, the hand-off that gave it these copies of
    // the record, read over `window`.
    void confirm(const QString &sourceId, QList<QByteArray> copies, const Window &window);

    // The reads go from `readsFrom` on: what only reads before it returned
    // is forgotten.
    void forgetBefore(const QDateTime &readsFrom);

    void clear() { m_records.clear(); }

    qsizetype size() const { return m_records.size(); }

private:
    struct Confirmed {
        QList<QByteArray> copies;
        // The end of the last read that returned the record.
        QDateTime readUntil;
    };

    std::optional<db::Db::RegisterId> m_register;
    QHash<QString, Confirmed> m_records;
};

#pragma once

#include "integration/handler/MissingItemBook.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QJsonArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>

class ConfirmedRecords;
class IntegrationInvoiceItem;
class IntegrationItem;

// What a hand-off of records to the register needs besides the records.
struct HandOff {
    // Its log lines read "<name>(<what> size <records>)    ...".
    QString name;
    QString what;
    bool ignoreRemoved = false;
    // Records dated before this day are logged and stay back; invalid: none.
    QDate epoch;
    // What the register was given of the records' kind. It learns what
    // goes; with keepBack (a poll's records, unless the terminal asked for
    // removed records to be taken again) what the register holds as the
    // partner returns it stays back.
    ConfirmedRecords *book = nullptr;
    bool keepBack = false;
    // Where the records were read.
    MissingItemBook::Window window;
    // Set, when given, to the records (by source id) the register holds as
    // they were read, once the hand-off is over with the register it began
    // with, whatever became of the rest: those that stayed back, and those
    // of every batch it answered before one failed, each copy taken.
    QSet<QString> *held = nullptr;
    // Tells the terminals the outcome of a hand-off the register took whole;
    // false when the one who tells went meanwhile.
    std::function<QCoro::Task<bool>(QJsonArray news, QJsonArray modified, QJsonArray deleted)> announce;
    // The hand-off stops, failed, once this goes: it holds the book.
    QPointer<QObject> owner;
};

// The most records one call of the register backend is given: a window
// that grew during an outage goes in batches of this size, each with the
// backend's own time-out.
inline constexpr qsizetype recordsPerBatch = 500;

// Hands the records to the register in place (db::currentDb), in batches,
// and has the terminals told the outcome. The records are the hand-off's:
// every one is deleted before the task ends. A record read twice goes once;
// records dated before the epoch stay back.
//
// True when the register answered every record of every batch (answers
// that name their record paired by its source id). The first batch that
// fails, or leaves a record without an answer, ends the hand-off, and
// nothing is announced: the next poll sends the window again.
//
// What the register holds of a record is what it was last given, whether or
// not it confirmed it: the SQL register stores record by record, so the
// records before one that fails stay, and a cloud answer lost after the
// server stored the batch looks the same. So the book holds, per source id,
// the copies a hand-off the register took whole gave it, in their order, and
// forgets a record as soon as it goes again: a record of a hand-off that
// fails is no longer confirmed, and goes again whatever the partner says of
// it next. A record stays back only when the partner returns exactly the
// copies the book holds (the same one, or the same copies that differ under
// its id, in the same order); anything else goes, all its copies.
//
// The book speaks of one register. It is asked for the register the batches
// go to once the digests are taken, right before the first batch; a
// register replaced after that (another backend, made for another server or
// anew, or another account signed in to the cloud) has none of what stayed
// back or went before: the hand-off fails, and the next one, kept for the
// new register, sends everything.
template <typename Item>
QCoro::Task<bool> handOver(QList<Item *> items, HandOff handOff);

extern template QCoro::Task<bool> handOver<IntegrationItem>(QList<IntegrationItem *>, HandOff);
extern template QCoro::Task<bool> handOver<IntegrationInvoiceItem>(QList<IntegrationInvoiceItem *>, HandOff);

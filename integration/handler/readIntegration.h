#pragma once

#include "integration/contract/IntegrationApi.h"
#include "integration/handler/MissingItemBook.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>

class IntegrationInvoiceItem;
class IntegrationItem;

// What one integration's read of a window gave.
template <typename Item>
struct Reading {
    enum Outcome {
        // Every record of the window came.
        Whole,
        // The records that came are in `items`, but the partner named
        // others it did not return, which may still come, or left out one
        // an earlier read returned that the register has not had: what came
        // goes to the register all the same, and the mark stays at
        // `waitsFrom` at most, before the window the others may lie in.
        Waiting,
        // The partner could not be read, or went: nothing of the window.
        Failed,
        // The window holds more than one read may carry: nothing of it, and
        // it is to be read in parts.
        OverCap,
        // Switched off for this kind, or not enabled: not asked.
        Skipped,
    };
    QList<Item *> items; // of a whole or waiting read; the receiver's
    Outcome outcome = Failed;
    QDateTime waitsFrom; // of a waiting read: it is whole up to here
    QSet<QString> waitsFor; // of a waiting read: the records that hold it there

    bool delivers() const { return outcome == Whole || outcome == Waiting; }
};

// Asks one integration for the window (scripts or invoices, by Item),
// trying an enabled one that is not active first; an integration switched
// off is skipped. What the partner named and did not return is handed to the
// book, which says whether any of it is still waited for: the read then
// delivers what came but is not whole. `read` says which read of the window
// it is, for the book; a part is asked of the partner as one. A deactivation
// the partner asks for is made. Logs as the poll of its kind.
template <typename Item>
QCoro::Task<Reading<Item>> readIntegration(QString identifier, QPointer<IntegrationApi> integration,
                                           MissingItemBook::Window window, MissingItemBook::Read read,
                                           QPointer<MissingItemBook> book);

extern template QCoro::Task<Reading<IntegrationItem>>
readIntegration<IntegrationItem>(QString, QPointer<IntegrationApi>, MissingItemBook::Window, MissingItemBook::Read,
                                 QPointer<MissingItemBook>);
extern template QCoro::Task<Reading<IntegrationInvoiceItem>>
readIntegration<IntegrationInvoiceItem>(QString, QPointer<IntegrationApi>, MissingItemBook::Window,
                                        MissingItemBook::Read, QPointer<MissingItemBook>);

/*
 * Declares the prescriber record from one field list, which the model macro turns into the class.
 */
#pragma once

#include "frednxt/models/FredDispensePlusModel.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>

// PrescriberNumber is an integer here but text in the script record, so convert before comparing:
// as a number, "0123" and "123" are the same. Postcode is text, which keeps the leading zero of
// "0800".
#define FRED_DISPENSE_PLUS_PRESCRIBER_FIELDS(FIELD) \
    FIELD(QString, StoreNumber) \
    FIELD(qint64, Id) \
    FIELD(QDateTime, ModifiedDateTime) \
    FIELD(QString, LastName) \
    FIELD(QString, FirstName) \
    FIELD(qint64, PrescriberNumber) \
    FIELD(QString, StreetAddress) \
    FIELD(QString, Suburb) \
    FIELD(QString, State) \
    FIELD(QString, Postcode) \
    FIELD(QString, Email) \
    FIELD(QString, Phone) \
    FIELD(QString, Mobile) \
    FIELD(QString, Fax) \
    FIELD(QString, FastCode) \
    FIELD(QString, PrescriberType) \
    FIELD(QString, Status)

namespace FredDispensePlus {

// A prescriber record; the element type of the prescriber result signals.
class FredDispensePlusTPI_Integration_Api_V1_1_Models_Prescriber : public FredDispensePlusObject
{
    FRED_DISPENSE_PLUS_MODEL(FredDispensePlusTPI_Integration_Api_V1_1_Models_Prescriber, FRED_DISPENSE_PLUS_PRESCRIBER_FIELDS)
};

} // namespace FredDispensePlus

// Registers the type with Qt's meta-type system, so that a QVariant can hold it.
Q_DECLARE_METATYPE(FredDispensePlus::FredDispensePlusTPI_Integration_Api_V1_1_Models_Prescriber)
Q_DECLARE_METATYPE(QList<FredDispensePlus::FredDispensePlusTPI_Integration_Api_V1_1_Models_Prescriber>)

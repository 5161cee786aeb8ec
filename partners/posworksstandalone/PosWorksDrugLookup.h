#pragma once

#include <QString>

#include <functional>

class FredApi;

// The four drug look-ups an invoice line needs, as the Fred Dispense
// integration answers them: barcode to Fred drug code, then the code's pack
// size, TPP and schedule. Called from the invoice poll's pool thread.
struct PosWorksDrugLookup {
    std::function<QString(const QString &barcode)> fredDrugCodeForBarcode;
    std::function<int(const QString &fredDrugCode)> packSizeForFredDrugCode;
    std::function<QString(const QString &fredDrugCode)> tppForFredDrugCode;
    std::function<QString(const QString &fredDrugCode)> drugScheduleForFredDrugCode;

    // The look-ups of the Fred Dispense integration, on its tables, which
    // stay as long as a look-up holds them, also when the integration goes
    // during a poll; without one every barcode is unknown.
    static PosWorksDrugLookup of(const FredApi *fred);
};

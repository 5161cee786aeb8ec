#include "partners/posworksstandalone/PosWorksDrugLookup.h"

#include "partners/fred/FredApi.h"

PosWorksDrugLookup PosWorksDrugLookup::of(FredApi *fred)
{
    if (!fred) {
        return {[](const QString &) { return QString(); }, [](const QString &) { return 1; },
                [](const QString &) { return QString(); }, [](const QString &) { return QString(); }};
    }
    // FredApi's look-ups may be called from any thread.
    return {[fred](const QString &barcode) { return fred->fredDrugCodeForBarcode(barcode); },
            [fred](const QString &code) { return fred->packSizeForFredDrugCode(code); },
            [fred](const QString &code) { return fred->tppForFredDrugCode(code); },
            [fred](const QString &code) { return fred->drugScheduleForFredDrugCode(code); }};
}

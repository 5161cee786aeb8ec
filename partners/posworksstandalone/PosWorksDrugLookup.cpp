#include "partners/posworksstandalone/PosWorksDrugLookup.h"

#include "partners/fred/FredApi.h"

PosWorksDrugLookup PosWorksDrugLookup::of(const FredApi *fred)
{
    if (!fred) {
        return {[](const QString &) { return QString(); }, [](const QString &) { return 1; },
                [](const QString &) { return QString(); }, [](const QString &) { return QString(); }};
    }
    // The tables, not the integration: the read on a poll thread may go on
    // after Fred Dispense went. They may be used from any thread.
    const std::shared_ptr<FredDrugTables> tables = fred->drugTables();
    return {[tables](const QString &barcode) { return tables->fredDrugCodeForBarcode(barcode); },
            [tables](const QString &code) { return tables->packSizeForFredDrugCode(code); },
            [tables](const QString &code) { return tables->tppForFredDrugCode(code); },
            [tables](const QString &code) { return tables->drugScheduleForFredDrugCode(code); }};
}

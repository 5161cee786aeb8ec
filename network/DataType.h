#pragma once

#include <QByteArrayView>
#include <QObject>

namespace network {
Q_NAMESPACE

// The kinds of message on the bus. Both are wire format: the LAN stream carries
// the values and the websocket frames carry the key names, so no kind is ever
// renamed or moved, and new kinds go at the end.
enum class DataType : int {
    PlainText,
    Ping,
    Pong,
    Greeting,
    Undefined,
    EditPharmacist,
    AddPharmacist,
    ActiveChangedPharmacist,
    EditPharmacy,
    AddPharmacy,
    EditDoctor,
    AddDoctor,
    EditPatient,
    AddPatient,
    PollPrescriptions,
    PollInvoices,
    CorumClearIsEnabled,
    CorumClearEnabled,
    CorumLotsIsEnabled,
    CorumLotsEnabled,
    FredIsEnabled,
    FredEnabled,
    FredNxtIsEnabled,
    FredNxtEnabled,
    FredOfficeIsEnabled,
    FredOfficeEnabled,
    MinfosIsEnabled,
    MinfosEnabled,
    PosWorksIsEnabled,
    PosWorksEnabled,
    RxOneIsEnabled,
    RxOneEnabled,
    ZIsEnabled,
    ZEnabled,
    TotalIncoming,
    IntegrationStatusRequest,
    IntegrationStatusResponse,
    PrescriptionUpdate,
    InvoiceUpdate,
    PosWorksStandaloneIsEnabled,
    PosWorksStandaloneEnabled,
    CompoundDirectIsEnabled,
    CompoundDirectEnabled,
    FredNxtOfficeIsEnabled,
    FredNxtOfficeEnabled,
};
Q_ENUM_NS(DataType)

// The key name of a kind ("PrescriptionUpdate"); null for a value without one.
const char *dataTypeKey(DataType type);

// The kind a key name stands for, matched case-sensitively; -1 when no key
// matches.
DataType dataTypeFromKey(QByteArrayView key);

} // namespace network

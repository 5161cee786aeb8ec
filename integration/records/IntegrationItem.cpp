/*
 * Builds one dispensing record from the values given, and lets it be compared, digested and
 * written to a debug stream. Comparison and digest share fields(), which covers the constructor's
 * values and six members the constructor does not take. The debug output has its own list of
 * fields and leaves some of those six out, so a new member has to be added in each place where it
 * should count. Like an invoice, the record is a QObject without a parent, and lists of records
 * carry pointers to it, not copies.
 */
#include "integration/records/IntegrationItem.h"
#include "integration/records/recordDigest.h"

#include <QDebug>
#include <QMetaType>

#include <tuple>
#include <utility>

namespace {
// Lists of records travel between threads in queued signals.
void registerIntegrationItemTypes()
{
    // The names are spelled as Qt normalises them, with no space before the asterisk, so that a
    // lookup by the type name in a signal's signature finds them.
    qRegisterMetaType<IntegrationItem *>("IntegrationItem*");
    qRegisterMetaType<QList<IntegrationItem *>>("QList<IntegrationItem*>");
}
}
// Runs the registration during static initialisation, before main, so no start-up code has to call
// it before the first queued signal.
Q_CONSTRUCTOR_FUNCTION(registerIntegrationItemTypes)

IntegrationItem::IntegrationItem(QString integrationSourceID,
                                 QString patientFirstName,
                                 QString patientLastName,
                                 QDate patientDateOfBirth,
                                 QString patientSex,
                                 QString patientAddress,
                                 QString patientCity,
                                 QString patientPostCode,
                                 QString patientState,
                                 QString patientEmail,
                                 QString patientPhoneNumber,
                                 QString patientMobileNumber,
                                 QString patientMedicareNumber,
                                 QString patientMedicareCardPosition,
                                 QString doctorFirstName,
                                 QString doctorLastName,
                                 QString doctorSex,
                                 QString doctorPrescriberNumber,
                                 QString doctorAhpra,
                                 QString doctorClinicName,
                                 QString doctorAddress,
                                 QString doctorCity,
                                 QString doctorState,
                                 QString doctorPostCode,
                                 QString doctorWorkPhone,
                                 QString doctorEmail,
                                 QString pharmacistFirstName,
                                 QString pharmacistLastName,
                                 QString pharmacistAhpra,
                                 QString pharmacistSex,
                                 QDate pharmacistDateOfBirth,
                                 QString pharmacistEmail,
                                 QString pharmacistHomePhoneNumber,
                                 QString pharmacistMobileNumber,
                                 QString pharmacistWorkPhoneNumber,
                                 int pharmacistRole,
                                 QDateTime dispensedDate,
                                 QString matchName,
                                 QString drugTPP,
                                 double quantity,
                                 QString scriptNumber)
    : QObject(nullptr)
    , m_integrationSourceID(std::move(integrationSourceID))
    , m_patientFirstName(std::move(patientFirstName))
    , m_patientLastName(std::move(patientLastName))
    , m_patientDateOfBirth(std::move(patientDateOfBirth))
    , m_patientSex(std::move(patientSex))
    , m_patientAddress(std::move(patientAddress))
    , m_patientCity(std::move(patientCity))
    , m_patientPostCode(std::move(patientPostCode))
    , m_patientState(std::move(patientState))
    , m_patientEmail(std::move(patientEmail))
    , m_patientPhoneNumber(std::move(patientPhoneNumber))
    , m_patientMobileNumber(std::move(patientMobileNumber))
    , m_patientMedicareNumber(std::move(patientMedicareNumber))
    , m_patientMedicareCardPosition(std::move(patientMedicareCardPosition))
    , m_doctorFirstName(std::move(doctorFirstName))
    , m_doctorLastName(std::move(doctorLastName))
    , m_doctorSex(std::move(doctorSex))
    , m_doctorPrescriberNumber(std::move(doctorPrescriberNumber))
    , m_doctorAhpra(std::move(doctorAhpra))
    , m_doctorClinicName(std::move(doctorClinicName))
    , m_doctorAddress(std::move(doctorAddress))
    , m_doctorCity(std::move(doctorCity))
    , m_doctorState(std::move(doctorState))
    , m_doctorPostCode(std::move(doctorPostCode))
    , m_doctorWorkPhone(std::move(doctorWorkPhone))
    , m_doctorEmail(std::move(doctorEmail))
    , m_pharmacistFirstName(std::move(pharmacistFirstName))
    , m_pharmacistLastName(std::move(pharmacistLastName))
    , m_pharmacistAhpra(std::move(pharmacistAhpra))
    , m_pharmacistSex(std::move(pharmacistSex))
    , m_pharmacistDateOfBirth(std::move(pharmacistDateOfBirth))
    , m_pharmacistEmail(std::move(pharmacistEmail))
    , m_pharmacistHomePhoneNumber(std::move(pharmacistHomePhoneNumber))
    , m_pharmacistMobileNumber(std::move(pharmacistMobileNumber))
    , m_pharmacistWorkPhoneNumber(std::move(pharmacistWorkPhoneNumber))
    , m_pharmacistRole(pharmacistRole)
    , m_dispensedDate(std::move(dispensedDate))
    , m_matchName(std::move(matchName))
    , m_drugTPP(std::move(drugTPP))
    , m_quantity(quantity)
    , m_scriptNumber(std::move(scriptNumber))
{
}

// Private to this file in practice: its deduced return type is known to code below this point,
// which is why sameAs and digest follow it.
auto IntegrationItem::fields() const
{
    // std::tie holds references to the members, so the tuple must not outlive the record. The last
    // six, from m_productName to m_pbsCode, are not constructor arguments: two records built from
    // equal arguments still differ here once one of those members differs.
    return std::tie(m_integrationSourceID,
                    m_patientFirstName,
                    m_patientLastName,
                    m_patientDateOfBirth,
                    m_patientSex,
                    m_patientAddress,
                    m_patientCity,
                    m_patientPostCode,
                    m_patientState,
                    m_patientEmail,
                    m_patientPhoneNumber,
                    m_patientMobileNumber,
                    m_patientMedicareNumber,
                    m_patientMedicareCardPosition,
                    m_doctorFirstName,
                    m_doctorLastName,
                    m_doctorSex,
                    m_doctorPrescriberNumber,
                    m_doctorAhpra,
                    m_doctorClinicName,
                    m_doctorAddress,
                    m_doctorCity,
                    m_doctorState,
                    m_doctorPostCode,
                    m_doctorWorkPhone,
                    m_doctorEmail,
                    m_pharmacistFirstName,
                    m_pharmacistLastName,
                    m_pharmacistAhpra,
                    m_pharmacistSex,
                    m_pharmacistDateOfBirth,
                    m_pharmacistEmail,
                    m_pharmacistHomePhoneNumber,
                    m_pharmacistMobileNumber,
                    m_pharmacistWorkPhoneNumber,
                    m_pharmacistRole,
                    m_dispensedDate,
                    m_matchName,
                    m_drugTPP,
                    m_quantity,
                    m_scriptNumber,
                    m_productName,
                    m_isOwing,
                    m_isDeferred,
                    m_isDeleted,
                    m_isS8,
                    m_pbsCode);
}

// Two records that agree in everything but their source id are not the same, since the id is one
// of the compared fields. The comparison looks at values, so two separate objects can be equal.
bool IntegrationItem::sameAs(const IntegrationItem &other) const
{
    // The tuples are compared field by field up to the first difference. The quantity is compared
    // exactly, without a tolerance: 0.1 + 0.2 and 0.3 count as different quantities. A quantity
    // that is NaN makes a record differ even from itself.
    return fields() == other.fields();
}

// Lets a caller remember what a record said without keeping the record: the result is a byte array
// of its own, which stays valid after the record is deleted.
QByteArray IntegrationItem::digest() const
{
    // Passes the same tuple that sameAs compares, flags and product name included, so a change to
    // what counts as a record's content is made in fields() alone.
    return recorddigest::of(fields());
}

// Writes the record as one line of labelled values. Two records that print alike can still differ
// under sameAs: the owing, deferred, deleted and S8 flags and the PBS code are compared but not
// printed.
QDebug operator<<(QDebug debug, const IntegrationItem &item)
{
    // Puts the stream's settings back when the function returns. The QDebug passed by value shares
    // its stream with the caller's, so without this the nospace below would also change how the
    // caller's later output is spaced.
    const QDebugStateSaver saver(debug);
    debug.nospace();
    debug << "IntegrationItem({";
    // The first label has no leading comma and the later ones bring their own, so a field can be
    // added further down without touching its neighbours. By default strings print in quotes and
    // labels do not, as in integrationSourceID:"A1",patientFirstName:"Ann".
    debug << "integrationSourceID:" << item.integrationSourceID();
    debug << ",patientFirstName:" << item.patientFirstName();
    debug << ",patientLastName:" << item.patientLastName();
    debug << ",patientDateOfBirth:" << item.patientDateOfBirth();
    debug << ",patientSex:" << item.patientSex();
    debug << ",patientAddress:" << item.patientAddress();
    debug << ",patientCity:" << item.patientCity();
    debug << ",patientPostCode:" << item.patientPostCode();
    debug << ",patientState:" << item.patientState();
    debug << ",patientEmail:" << item.patientEmail();
    debug << ",patientPhoneNumber:" << item.patientPhoneNumber();
    debug << ",patientMobileNumber:" << item.patientMobileNumber();
    debug << ",patientMedicareNumber:" << item.patientMedicareNumber();
    debug << ",patientMedicareCardPosition:" << item.patientMedicareCardPosition();
    debug << ",doctorFirstName:" << item.doctorFirstName();
    debug << ",doctorLastName:" << item.doctorLastName();
    debug << ",doctorSex:" << item.doctorSex();
    debug << ",doctorPrescriberNumber:" << item.doctorPrescriberNumber();
    debug << ",doctorAhpra:" << item.doctorAhpra();
    debug << ",doctorClinicName:" << item.doctorClinicName();
    debug << ",doctorAddress:" << item.doctorAddress();
    debug << ",doctorCity:" << item.doctorCity();
    // The doctor's state comes before the postcode, while the patient's comes after it. The
    // constructor has the same two orders, and as these are all strings, a call that swaps them
    // still compiles.
    debug << ",doctorState:" << item.doctorState();
    debug << ",doctorPostCode:" << item.doctorPostCode();
    debug << ",doctorWorkPhone:" << item.doctorWorkPhone();
    debug << ",doctorEmail:" << item.doctorEmail();
    debug << ",pharmacistFirstName:" << item.pharmacistFirstName();
    debug << ",pharmacistLastName:" << item.pharmacistLastName();
    debug << ",pharmacistAhpra:" << item.pharmacistAhpra();
    debug << ",pharmacistSex:" << item.pharmacistSex();
    debug << ",pharmacistDateOfBirth:" << item.pharmacistDateOfBirth();
    debug << ",pharmacistEmail:" << item.pharmacistEmail();
    debug << ",pharmacistHomePhoneNumber:" << item.pharmacistHomePhoneNumber();
    debug << ",pharmacistMobileNumber:" << item.pharmacistMobileNumber();
    debug << ",pharmacistWorkPhoneNumber:" << item.pharmacistWorkPhoneNumber();
    debug << ",pharmacistRole:" << item.pharmacistRole();
    debug << ",dispensedDate:" << item.dispensedDate();
    debug << ",matchName:" << item.matchName();
    debug << ",drugTPP:" << item.drugTPP();
    debug << ",productName:" << item.productName();
    // Printed with the stream's default of six significant digits, so 12.3456789 shows as 12.3457.
    // Quantities that look equal here may not be equal to sameAs.
    debug << ",quantity:" << item.quantity();
    debug << ",scriptNumber:" << item.scriptNumber();
    debug << "})";
    return debug;
}

// Serves code that streams the pointers kept in record lists. Without it a pointer would convert
// to QObject and print as a class name and address instead of the record's values.
QDebug operator<<(QDebug debug, const IntegrationItem *item)
{
    // A null pointer gets a text of its own, since the overload for references needs a record to
    // read.
    if (!item)
        return debug << "IntegrationItem(nullptr)";
    return debug << *item;
}

/*
 * Carries the facts of one script from an integration to the register, and lets a repeat of that
 * script be recognised. The constructor takes the patient, doctor, pharmacist and dispensing
 * details in one go; the remaining values start at a default and are filled in through setters.
 * sameAs and digest answer one question in two ways: the first against another record in memory,
 * the second against bytes kept from an earlier send. Both speak for the values held at that
 * moment, so the setters have to run first. Nothing in the inline accessors locks, so a record
 * must not be changed while another thread reads it.
 */
#pragma once

#include <QDate>
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

// A forward declaration is enough for the operators at the end, which just name QDebug in their
// signatures; a source that streams a record includes <QDebug> itself.
class QDebug;

// One dispensed script as a poll hands it to the register backend. Created
// by an integration (often on a worker thread), owned and deleted by the
// handler once the backend has answered. It carries no signals, so it may be
// deleted on a thread other than its own.
class IntegrationItem : public QObject
{
    Q_OBJECT
public:
    // Most parameters are neighbouring QStrings, so two arguments in the wrong order still compile
    // and put text in the wrong field. The groups do not share one order: the patient's address
    // runs city, postcode, state, the doctor's city, state, postcode; the doctor's sex stands
    // before doctorAhpra, the pharmacist's behind pharmacistAhpra.
    IntegrationItem(QString integrationSourceID,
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
                    QString scriptNumber);

    // The getters return by value: Qt's strings share their data, so a copy is cheap, and it stays
    // valid after the record is deleted.
    QString integrationSourceID() const { return m_integrationSourceID; }
    QString patientFirstName() const { return m_patientFirstName; }
    QString patientLastName() const { return m_patientLastName; }
    QDate patientDateOfBirth() const { return m_patientDateOfBirth; }
    QString patientSex() const { return m_patientSex; }
    QString patientAddress() const { return m_patientAddress; }
    QString patientCity() const { return m_patientCity; }
    QString patientPostCode() const { return m_patientPostCode; }
    QString patientState() const { return m_patientState; }
    QString patientEmail() const { return m_patientEmail; }
    QString patientPhoneNumber() const { return m_patientPhoneNumber; }
    QString patientMobileNumber() const { return m_patientMobileNumber; }
    QString patientMedicareNumber() const { return m_patientMedicareNumber; }
    QString patientMedicareCardPosition() const { return m_patientMedicareCardPosition; }
    QString doctorFirstName() const { return m_doctorFirstName; }
    QString doctorLastName() const { return m_doctorLastName; }
    QString doctorSex() const { return m_doctorSex; }
    QString doctorPrescriberNumber() const { return m_doctorPrescriberNumber; }
    QString doctorAhpra() const { return m_doctorAhpra; }
    QString doctorClinicName() const { return m_doctorClinicName; }
    QString doctorAddress() const { return m_doctorAddress; }
    QString doctorCity() const { return m_doctorCity; }
    QString doctorState() const { return m_doctorState; }
    QString doctorPostCode() const { return m_doctorPostCode; }
    QString doctorWorkPhone() const { return m_doctorWorkPhone; }
    QString doctorEmail() const { return m_doctorEmail; }
    QString pharmacistFirstName() const { return m_pharmacistFirstName; }
    QString pharmacistLastName() const { return m_pharmacistLastName; }
    QString pharmacistAhpra() const { return m_pharmacistAhpra; }
    QString pharmacistSex() const { return m_pharmacistSex; }
    QDate pharmacistDateOfBirth() const { return m_pharmacistDateOfBirth; }
    QString pharmacistEmail() const { return m_pharmacistEmail; }
    QString pharmacistHomePhoneNumber() const { return m_pharmacistHomePhoneNumber; }
    QString pharmacistMobileNumber() const { return m_pharmacistMobileNumber; }
    QString pharmacistWorkPhoneNumber() const { return m_pharmacistWorkPhoneNumber; }
    int pharmacistRole() const { return m_pharmacistRole; }
    QDateTime dispensedDate() const { return m_dispensedDate; }
    QString matchName() const { return m_matchName; }
    QString drugTPP() const { return m_drugTPP; }
    double quantity() const { return m_quantity; }
    QString scriptNumber() const { return m_scriptNumber; }

    // These have no constructor parameter: until the matching setter runs, the texts are null and
    // the flags false. A reader cannot tell a flag set to false from one the integration left
    // alone.
    QString productName() const { return m_productName; }
    bool isOwing() const { return m_isOwing; }
    bool isDeferred() const { return m_isDeferred; }
    bool isDeleted() const { return m_isDeleted; }
    bool isS8() const { return m_isS8; }
    QString pbsCode() const { return m_pbsCode; }

    // Plain assignments: no signal tells a holder that the record changed, and a digest taken
    // earlier no longer describes it.
    void setProductName(const QString &productName) { m_productName = productName; }
    void setIsOwing(bool isOwing) { m_isOwing = isOwing; }
    void setIsDeferred(bool isDeferred) { m_isDeferred = isDeferred; }
    void setIsDeleted(bool isDeleted) { m_isDeleted = isDeleted; }
    void setIsS8(bool isS8) { m_isS8 = isS8; }
    void setPbsCode(const QString &pbsCode) { m_pbsCode = pbsCode; }
    // The one constructor value that can be replaced later, so a drugTPP settled after
    // construction does not need a new record.
    void setDrugTPP(const QString &drugTPP) { m_drugTPP = drugTPP; }

    // Whether the other record says the same in every field, its source id
    // included: a copy the register need not be sent twice.
    bool sameAs(const IntegrationItem &other) const;
    // Every field, its source id included, reduced to a digest: a record
    // whose digest the register confirmed need not go again unchanged.
    QByteArray digest() const;

private:
    // The return type is deduced, so a call compiles only where the body has already been seen:
    // its users have to stand below the definition in the same source. A member added to this
    // class has to count in both sameAs and digest; left out, a changed record would pass for one
    // already confirmed.
    auto fields() const;

    QString m_integrationSourceID;
    QString m_patientFirstName;
    QString m_patientLastName;
    QDate m_patientDateOfBirth;
    QString m_patientSex;
    QString m_patientAddress;
    QString m_patientCity;
    QString m_patientPostCode;
    QString m_patientState;
    QString m_patientEmail;
    QString m_patientPhoneNumber;
    QString m_patientMobileNumber;
    QString m_patientMedicareNumber;
    QString m_patientMedicareCardPosition;
    QString m_doctorFirstName;
    QString m_doctorLastName;
    QString m_doctorSex;
    QString m_doctorPrescriberNumber;
    QString m_doctorAhpra;
    QString m_doctorClinicName;
    QString m_doctorAddress;
    QString m_doctorCity;
    QString m_doctorState;
    QString m_doctorPostCode;
    QString m_doctorWorkPhone;
    QString m_doctorEmail;
    QString m_pharmacistFirstName;
    QString m_pharmacistLastName;
    QString m_pharmacistAhpra;
    QString m_pharmacistSex;
    QDate m_pharmacistDateOfBirth;
    QString m_pharmacistEmail;
    QString m_pharmacistHomePhoneNumber;
    QString m_pharmacistMobileNumber;
    QString m_pharmacistWorkPhoneNumber;
    int m_pharmacistRole = 0;
    // Expected on the pharmacy's clock, as partnertime gives it, because the epoch filter goes by
    // its calendar date: 01:15 on 5 March at +10:00 would count as 4 March if left in UTC.
    QDateTime m_dispensedDate;
    QString m_matchName;
    QString m_drugTPP;
    double m_quantity = 0.0;
    QString m_scriptNumber;

    // The constructor has no argument for the members from here on, so the flags rely on their
    // initialisers: a bool without one would hold an indeterminate value, and two equal scripts
    // could then differ in sameAs or digest.
    QString m_productName;
    bool m_isOwing = false;
    bool m_isDeferred = false;
    bool m_isDeleted = false;
    bool m_isS8 = false;
    QString m_pbsCode;
};

QDebug operator<<(QDebug debug, const IntegrationItem &item);
// Without this overload a streamed pointer would go to Qt's own operator for const QObject *,
// which prints the class and address instead of the record.
QDebug operator<<(QDebug debug, const IntegrationItem *item);

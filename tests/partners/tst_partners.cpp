// What the integration handler relies on in each of the thirteen partner
// integrations before their partners are reached: the fixed identifier, the
// switches read from and written to their own keys with their defaults,
// activation and its log lines, and the answer to their own question on the
// message bus (and silence to every other).
#include "minfos/MinfosApi.h"
#include "network/Manager.h"
#include "partners/compounddirect/CompoundDirect.h"
#include "partners/corumclear/CorumClearApi.h"
#include "partners/corumlots/CorumLotsApi.h"
#include "partners/fred/FredApi.h"
#include "partners/frednxt/FredNxtApi.h"
#include "partners/frednxtoffice/FredNxtOfficeApi.h"
#include "partners/fredoffice/FredOfficeApi.h"
#include "partners/posworks/PosWorksApi.h"
#include "partners/posworksstandalone/PosWorksStandalone.h"
#include "partners/pyxora/PyxoraApi.h"
#include "partners/rxone/RxOneApi.h"
#include "partners/z/ZApi.h"
#include "tests/support/BusTerminal.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestMain.h"
#include "backend/settings/SettingsStore.h"

#include <QSettings>
#include <QSignalSpy>

#include <memory>

using network::DataType;

namespace {

// Every partner's own row: identifier, bus question and reply (-1: none),
// its keys ("" where it has none), the defaults of its two poll switches,
// its activation lines and whether being enabled alone makes it active.
struct Partner {
    // The spelling must be exactly what identifier() returns, since make() compares it with case:
    // "fredNxtOffice" has capitals where "frednxt" has none.
    QString identifier;
    // Question and reply are the numeric values of network::DataType and are cast back in
    // answersItsOwnQuestion(). Renumbering that enum means changing this table.
    int question;
    int reply;
    QString enabledKey;
    QString prescriptionsKey;
    QString invoicesKey;
    // These are the values expected when nothing is stored. Where a switch has no key, the value
    // is simply what the integration reports.
    bool prescriptions;
    bool invoices;
    // activationIsLogged() compares both lines in full, so punctuation counts: the lines of
    // PosWorks Standalone end in a full stop, the others do not.
    QString activated;
    QString deactivated;
    bool activeWhenEnabled;
};

// Every test runs once for each row. The rows are filled by position, so they must follow the
// order of the fields in Partner. A new partner needs a row here and a branch in make(), and also
// an entry in fredFor() if it is built on the Fred integration.
const QList<Partner> partners{
    {"corumclear", 16, 17, "CorumClearEnabled", "", "", true, false, "Corum Clear integration activated",
     "Corum Clear integration deactivated", false},
    {"corumlots", 18, 19, "CorumLotsEnabled", "CorumLotsPrescriptionsEnabled", "CorumLotsInvoicesEnabled", true, true,
     "Corum Lots integration activated", "Corum Lots integration deactivated", false},
    {"fred", 20, 21, "fredApiEnabled", "fredApiPrescriptionsEnabled", "fredApiInvoicesEnabled", true, true,
     "FRED integration activated", "FRED integration deactivated", false},
    {"frednxt", 22, 23, "fredNxtApiEnabled", "fredNxtApiPrescriptionsEnabled", "fredNxtApiInvoicesEnabled", true,
     true, "FRED NXT integration activated", "FRED NXT integration deactivated", true},
    {"fredoffice", 24, 25, "FredOfficeEnabled", "FredOfficePrescriptionsEnabled", "FredOfficeInvoicesEnabled", true,
     true, "FRED Office integration activated", "FRED Office integration deactivated", false},
    {"minfos", 26, 27, "minfosEnabled", "MinfosApiPrescriptionsEnabled", "MinfosApiInvoicesEnabled", true, true,
     "Minfos integration activated", "Minfos integration deactivated", false},
    {"posworks", 28, 29, "PosWorksEnabled", "PosWorksPrescriptionsEnabled", "PosWorksInvoicesEnabled", true, true,
     "POS Works integration activated", "POS Works integration deactivated", false},
    {"rxone", 30, 31, "RxOneEnabled", "RxOnePrescriptionsEnabled", "RxOneInvoicesEnabled", true, true,
     "RxOne integration activated", "RxOne integration deactivated", false},
    {"z", 32, 33, "zApiEnabled", "zApiPrescriptionsEnabled", "zApiInvoicesEnabled", true, true,
     "Z Software integration activated", "Z Software integration deactivated", false},
    {"posworksstandalone", 39, 40, "PosWorksStandaloneEnabled", "", "PosWorksStandaloneInvoicesEnabled", false, true,
     "PosWorks Standalone integration activated.", "PosWorks Standalone integration deactivated.", false},
    {"compounddirect", 41, 42, "CompoundDirectEnabled", "CompoundDirectPrescriptionsEnabled", "", true, false,
     "Compound Direct integration activated", "Compound Direct integration deactivated", false},
    {"fredNxtOffice", 43, 44, "FredNxtOfficeEnabled", "", "FredNxtOfficeInvoicesEnabled", false, false,
     "Fred NXT Office API integration activated", "Fred NXT Office API deactivated", true},
    {"pyxora", -1, -1, "PyxoraEnabled", "", "", false, false, "Pyxora api activated", "Pyxora api deactivated",
     false},
};

// The Fred pointer is passed on to the two integrations that take one and is ignored for the rest.
// It stays owned by the caller, which declares it before the integration so that it is destroyed
// after it. An identifier without a branch gives null.
std::unique_ptr<IntegrationApi> make(const QString &identifier, FredApi *fred)
{
    if (identifier == QLatin1String("corumclear"))
        return std::make_unique<CorumClearApi>();
    if (identifier == QLatin1String("corumlots"))
        return std::make_unique<CorumLotsApi>();
    if (identifier == QLatin1String("fred"))
        return std::make_unique<FredApi>();
    if (identifier == QLatin1String("frednxt"))
        return std::make_unique<FredNxtApi>();
    if (identifier == QLatin1String("fredoffice"))
        return std::make_unique<FredOfficeApi>(fred);
    if (identifier == QLatin1String("minfos"))
        return std::make_unique<MinfosApi>();
    if (identifier == QLatin1String("posworks"))
        return std::make_unique<PosWorksApi>();
    if (identifier == QLatin1String("rxone"))
        return std::make_unique<RxOneApi>();
    if (identifier == QLatin1String("z"))
        return std::make_unique<ZApi>();
    if (identifier == QLatin1String("posworksstandalone"))
        return std::make_unique<PosWorksStandalone>(fred);
    if (identifier == QLatin1String("compounddirect"))
        return std::make_unique<CompoundDirect>();
    if (identifier == QLatin1String("fredNxtOffice"))
        return std::make_unique<FredNxtOfficeApi>();
    if (identifier == QLatin1String("pyxora"))
        return std::make_unique<PyxoraApi>();
    return nullptr;
}

// Fred Office and PosWorks Standalone are handed the Fred Dispense
// integration; the others get none, so that no second object answers.
std::unique_ptr<FredApi> fredFor(const Partner &partner)
{
    if (partner.identifier == QLatin1String("fredoffice") || partner.identifier == QLatin1String("posworksstandalone"))
        return std::make_unique<FredApi>();
    return nullptr;
}

QString key(const QString &name)
{
    return QStringLiteral("Integration/") + name;
}

} // namespace

// Each test takes its partner from the shared table, builds a new integration for it and checks
// one side of its behaviour. Settings and network manager are replaced before every row, so
// nothing an earlier partner stored or registered carries over.
class TestPartners : public QObject
{
    Q_OBJECT

    std::unique_ptr<tvtest::BusTerminal> m_terminal;

    // The column carries only the index into the table, and the test looks the partner up by it.
    // The tag is the identifier, so a failure names its partner and a single one can be run from
    // the command line.
    static void rows()
    {
        QTest::addColumn<int>("row");
        for (qsizetype i = 0; i < partners.size(); ++i)
            QTest::newRow(qPrintable(partners[i].identifier)) << int(i);
    }

private Q_SLOTS:
    void init()
    {
        // With an empty store, loadSettings() has only its defaults to fall back on, which
        // switchesComeFromTheirKeys() relies on.
        tv::settings::open()->clear();
        // The manager is in place before a test builds its integration. The integrations are local
        // to the test functions, so they are gone again before cleanup() takes the manager away.
        network::currentManager = std::make_unique<network::Manager>();
    }

    void cleanup()
    {
        // The terminal goes before the manager, the reverse of the order in which they were
        // created.
        m_terminal.reset();
        network::currentManager.reset();
    }

    void answersItsOwnQuestion_data() { rows(); }

    void answersItsOwnQuestion()
    {
        QFETCH(int, row);
        const Partner &partner = partners[row];
        m_terminal = std::make_unique<tvtest::BusTerminal>();
        QVERIFY(m_terminal->start());
        const auto fred = fredFor(partner);
        const auto integration = make(partner.identifier, fred.get());
        QVERIFY(integration);
        QCOMPARE(integration->identifier(), partner.identifier);
        // Pyxora has no question. Not being a listener at all is what shows that it cannot answer
        // one, so the test ends here for it.
        if (partner.question < 0) {
            QVERIFY(!dynamic_cast<network::Listener *>(integration.get()));
            return;
        }
        const auto question = static_cast<DataType>(partner.question);
        // Question 18 is the Corum Lots question itself, so that partner gets the Z question as
        // the foreign one and all others get the Corum Lots question.
        const auto reply = static_cast<DataType>(partner.reply);
        // Someone else's question first: nobody here answers it.
        const DataType other = partner.question == 18 ? DataType::ZIsEnabled : DataType::CorumLotsIsEnabled;
        m_terminal->say(other, QStringLiteral("true"));
        // The text sent with the question differs between the two rounds, "ignored" and then
        // empty, while the answer has to depend on the active flag alone.
        m_terminal->say(question, QStringLiteral("ignored"));
        // The first answer must have arrived before the flag changes, or it could already say
        // "true".
        QVERIFY(m_terminal->waitFor(reply));
        integration->setActive(true);
        m_terminal->say(question, QString());
        // The terminal keeps the first answer, so the second round is complete when two replies
        // have been received.
        QVERIFY(m_terminal->waitFor(reply, 2));
        QStringList answers;
        for (const auto &[kind, message] : m_terminal->received()) {
            // A reply to the foreign question would have another kind and fail here. For Fred
            // Office and PosWorks Standalone the helper Fred integration exists as well, so this
            // also covers a stray answer from it.
            QCOMPARE(kind, reply);
            answers << message;
        }
        QCOMPARE(answers, (QStringList{QStringLiteral("false"), QStringLiteral("true")}));
    }

    // Absent keys give the defaults; stored ones are read back; the enabled
    // switch writes its own key, and switching off deactivates.
    void switchesComeFromTheirKeys_data() { rows(); }

    void switchesComeFromTheirKeys()
    {
        QFETCH(int, row);
        const Partner &partner = partners[row];
        const auto fred = fredFor(partner);
        {
            // This first integration sees an empty store, and its scope ends before the second one
            // is built from stored values.
            const auto integration = make(partner.identifier, fred.get());
            integration->loadSettings();
            QVERIFY(!integration->isEnabled());
            QVERIFY(!integration->isActive());
            QCOMPARE(integration->isPrescriptionsEnabled(), partner.prescriptions);
            QCOMPARE(integration->isInvoicesEnabled(), partner.invoices);
        }

        auto settings = tv::settings::open();
        settings->setValue(key(partner.enabledKey), true);
        // Each partner with a prescriptions key has true as its default, so reading false
        // afterwards proves that the stored value was used.
        if (!partner.prescriptionsKey.isEmpty())
            settings->setValue(key(partner.prescriptionsKey), false);
        // Fred NXT Office is left without a stored invoices value, because the check below looks
        // at what enabling alone does to that switch.
        if (!partner.invoicesKey.isEmpty() && partner.identifier != QLatin1String("fredNxtOffice"))
            settings->setValue(key(partner.invoicesKey), false);
        const auto integration = make(partner.identifier, fred.get());
        if (partner.identifier == QLatin1String("pyxora")) {
            // It reads nothing: its switches are set from outside only.
            integration->setEnabled(true);
        }
        integration->loadSettings();
        QVERIFY(integration->isEnabled());
        // FRED NXT and Fred NXT Office become active just by loading an enabled switch. The others
        // stay inactive until something activates them.
        QCOMPARE(integration->isActive(), partner.activeWhenEnabled);
        if (!partner.prescriptionsKey.isEmpty())
            QVERIFY(!integration->isPrescriptionsEnabled());
        // For Fred NXT Office the invoices switch was false in the first block. With only the
        // enabled key stored it is now expected to be true, whereas the other partners return the
        // stored false.
        if (!partner.invoicesKey.isEmpty())
            QCOMPARE(integration->isInvoicesEnabled(), partner.identifier == QLatin1String("fredNxtOffice"));

        tvtest::LogCapture log;
        // Most partners are still inactive at this point. Without this call, switching off would
        // change nothing and there would be no deactivation line to count.
        integration->setActive(true);
        integration->setEnabled(false);
        // The value is read back from the store, not from the integration, which shows that
        // setEnabled() wrote it under the partner's own key.
        QCOMPARE(settings->value(key(partner.enabledKey)).toBool(), false);
        QVERIFY(!integration->isEnabled());
        QVERIFY(!integration->isActive());
        QCOMPARE(log.messages(QStringLiteral("default")).filter(partner.deactivated).size(), 1);
        integration->setEnabled(true);
        QCOMPARE(settings->value(key(partner.enabledKey)).toBool(), true);
    }

    // Each change of the active flag is logged once; every call signals.
    void activationIsLogged_data() { rows(); }

    void activationIsLogged()
    {
        QFETCH(int, row);
        const Partner &partner = partners[row];
        const auto fred = fredFor(partner);
        const auto integration = make(partner.identifier, fred.get());
        // Four calls make two changes: the second and the fourth repeat the flag's current value.
        // The spy must therefore count four signals while the log holds two lines.
        QSignalSpy changes(integration.get(), &IntegrationApi::activeChanged);
        tvtest::LogCapture log;
        integration->setActive(true);
        integration->setActive(true);
        integration->setActive(false);
        integration->setActive(false);
        QCOMPARE(changes.count(), 4);
        const QStringList lines = log.messages(QStringLiteral("default"));
        // The whole list of default messages is compared, so an additional line from either call
        // would fail as well.
        QCOMPARE(lines, (QStringList{partner.activated, partner.deactivated}));
    }

    // Polled before its partner answers: the activation attempt fails
    // quietly, except where activation needs no partner.
    void tryActivateBeforeThePartnerIsReached_data() { rows(); }

    void tryActivateBeforeThePartnerIsReached()
    {
        QFETCH(int, row);
        const Partner &partner = partners[row];
        const auto fred = fredFor(partner);
        const auto integration = make(partner.identifier, fred.get());
        // This differs from activeWhenEnabled: Fred NXT Office becomes active when loaded as
        // enabled but fails here, while Pyxora succeeds here and does not become active by being
        // enabled.
        const bool expected = partner.identifier == QLatin1String("frednxt") || partner.identifier == QLatin1String("pyxora");
        // loadSettings() is not called first, so the integration has been given no stored
        // connection details when it tries.
        QCOMPARE(integration->tryActivate(), expected);
        // The flag has to agree with the returned value, so a failed attempt must leave the
        // integration inactive.
        QCOMPARE(integration->isActive(), expected);
    }
};

TV_TEST_MAIN(TestPartners)
#include "tst_partners.moc"

// CriticalMessageBox as a QML document sees it through "import
// OstrelToolbox.Utilities": requests matched to their answers by cookie in
// whatever order the answers come, the values QML fills in, and the most
// acceptable button of a set.
#include "tests/support/TestEnvironment.h"
#include "toolbox/Utilities/CriticalMessageBox.h"

#include <QCoro/QCoroQml>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include <memory>

Q_IMPORT_QML_PLUGIN(OstrelToolbox_UtilitiesPlugin)

// The program constructs no box; a presenter's tests need one.
class Setup : public QObject
{
    Q_OBJECT
public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine *)
    {
        QCoro::Qml::registerTypes();
        if (!m_box)
            m_box = std::make_unique<CriticalMessageBox>();
    }
    void cleanupTestCase() { m_box.reset(); }

private:
    std::unique_ptr<CriticalMessageBox> m_box;
};

int main(int argc, char **argv)
{
    tvtest::TestEnvironment environment;
    Setup setup;
    return quick_test_main_with_setup(argc, argv, "criticalmessagebox", QUICK_TEST_SOURCE_DIR, &setup);
}

#include "tst_criticalmessageboxqml.moc"

// The tray icon in a real tray on the X server: it docks and shows its
// image, also when the tray is busy as it comes, the window comes forward
// from both the menu and a double click in the tray, and the icon is gone
// from the tray before the application is asked to quit.
#include "qml/TvQmlModule.h"
#include "tests/support/Await.h"
#include "tests/support/Screenshots.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TrayHost.h"

#include <QApplication>
#include <QDebug>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QScreen>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QtTest/QTest>

#include <chrono>

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The tray inside a document whose "appWindow" records what is asked of it.
const QByteArray trayDocument = R"(
import QtQuick
import Qt.labs.platform as Platform
import "qrc:/Items" as Items

Item {
    id: root
    property var calls: []
    property QtObject appWindow: QtObject {
        function show() { root.calls.push("show") }
        function raise() { root.calls.push("raise") }
        function requestActivate() { root.calls.push("requestActivate") }
    }
    property alias tray: tray

    function trigger(index) { tray.menu.items[index].triggered() }
    function click(doubleClick) {
        tray.activated(doubleClick ? Platform.SystemTrayIcon.DoubleClick : Platform.SystemTrayIcon.Trigger)
    }

    Items.SystemTray { id: tray }
}
)";

} // namespace

class TestSystemTray : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        linkTvQmlModule();
        QVERIFY2(m_host.error().isEmpty(), qPrintable(m_host.error()));
        // The icon reads this once, when it is made.
        QVERIFY(tvtest::waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
    }

    void init()
    {
        makeIcon();
    }

    void cleanup()
    {
        m_host.letGo();
        m_root.reset();
        m_engine.reset();
    }

    void menuTexts()
    {
        const QObject *menu = m_tray->property("menu").value<QObject *>();
        QVERIFY(menu);
        const auto items = menu->findChildren<QObject *>(Qt::FindDirectChildrenOnly);
        QStringList texts;
        for (const QObject *item : items) {
            if (item->metaObject()->indexOfProperty("text") >= 0)
                texts.append(item->property("text").toString());
        }
        QCOMPARE(texts, (QStringList{u"&Open Tolvane Integration Utilty"_s, u"&Exit"_s}));
    }

    void clicksAndMenu_data()
    {
        QTest::addColumn<QString>("act");
        QTest::addColumn<QStringList>("calls");
        const QStringList forward{u"show"_s, u"raise"_s, u"requestActivate"_s};
        QTest::newRow("open entry") << u"open"_s << forward;
        QTest::newRow("double click") << u"double click"_s << forward;
        QTest::newRow("single click") << u"single click"_s << QStringList{};
    }

    void clicksAndMenu()
    {
        QFETCH(QString, act);
        QFETCH(QStringList, calls);
        if (act == u"open"_s)
            QVERIFY(QMetaObject::invokeMethod(m_root.get(), "trigger", Q_ARG(QVariant, 0)));
        else
            QVERIFY(QMetaObject::invokeMethod(m_root.get(), "click", Q_ARG(QVariant, act == u"double click"_s)));
        QCOMPARE(m_root->property("calls").toStringList(), calls);
    }

    void docksAndShowsItsImage_data() { trayBusy_data(); }
    void docksAndShowsItsImage()
    {
        QFETCH(bool, trayBusy);
        if (trayBusy)
            QVERIFY(makeIconWhileTheTrayIsBusy());
        const QRect geometry = dockedGeometry();
        QVERIFY2(geometry.isValid(), qPrintable(whereTheIconIs(geometry)));
        QImage image;
        const bool drawn = tvtest::waitUntil(
            [&] {
                image = QGuiApplication::primaryScreen()
                            ->grabWindow(0, geometry.x(), geometry.y(), geometry.width(), geometry.height())
                            .toImage();
                return !tvtest::isBlank(image);
            },
            60s);
        if (!drawn)
            tvtest::saveArtefact(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), u"tray-screen"_s);
        QVERIFY2(drawn, qPrintable(whereTheIconIs(geometry)));
        QVERIFY(!tvtest::saveArtefact(image, u"tray"_s).isEmpty());
    }

    // A single click does nothing; a double click (whose first click is a
    // single one) brings the window forward once.
    void clicksInTheTray_data() { trayBusy_data(); }
    void clicksInTheTray()
    {
        QFETCH(bool, trayBusy);
        if (trayBusy)
            QVERIFY(makeIconWhileTheTrayIsBusy());
        const QRect geometry = dockedGeometry();
        QVERIFY2(geometry.isValid(), qPrintable(whereTheIconIs(geometry)));
        QSignalSpy activated(m_tray, SIGNAL(activated(QPlatformSystemTrayIcon::ActivationReason)));
        QVERIFY(activated.isValid());
        QVERIFY(tvtest::TrayHost::click(geometry.center(), false));
        QVERIFY2(tvtest::waitUntil([&] { return activated.size() == 1; }, 60s), qPrintable(whereTheIconIs(geometry)));
        QCOMPARE(m_root->property("calls").toStringList(), QStringList());
        QVERIFY(tvtest::TrayHost::click(geometry.center(), true));
        QVERIFY(tvtest::waitUntil([&] { return !m_root->property("calls").toStringList().isEmpty(); }, 60s));
        QCOMPARE(m_root->property("calls").toStringList(),
                 (QStringList{u"show"_s, u"raise"_s, u"requestActivate"_s}));
    }

    void exitHidesTheIconBeforeQuitting()
    {
        int quits = 0;
        bool visibleAtQuit = true;
        connect(m_engine.get(), &QQmlEngine::quit, this, [&] {
            ++quits;
            visibleAtQuit = m_tray->property("visible").toBool();
        });
        QVERIFY(QMetaObject::invokeMethod(m_root.get(), "trigger", Q_ARG(QVariant, 1)));
        QCOMPARE(quits, 1);
        QVERIFY(!visibleAtQuit);
    }

private:
    // A tray busy elsewhere (at logon, say) docks an icon late: until then
    // the icon is neither where it will be shown nor at the size it will be.
    static void trayBusy_data()
    {
        QTest::addColumn<bool>("trayBusy");
        QTest::newRow("tray ready") << false;
        QTest::newRow("tray busy as the icon comes") << true;
    }

    void makeIcon()
    {
        m_engine = std::make_unique<QQmlEngine>();
        QQmlComponent component(m_engine.get());
        component.setData(trayDocument, QUrl(u"qrc:/tst_systemtray.qml"_s));
        m_root.reset(component.create());
        QVERIFY2(m_root, qPrintable(component.errorString()));
        m_tray = m_root->property("tray").value<QObject *>();
        QVERIFY(m_tray);
        QVERIFY(m_tray->property("visible").toBool());
        QVERIFY(m_tray->property("available").toBool());
    }

    // The icon made anew while the tray stands still; the tray goes on a
    // moment later, while the test waits.
    bool makeIconWhileTheTrayIsBusy()
    {
        m_root.reset();
        m_engine.reset();
        if (!m_host.hold())
            return false;
        makeIcon();
        if (QTest::currentTestFailed())
            return false;
        QTimer::singleShot(500ms, m_root.get(), [this] { m_host.letGo(); });
        return true;
    }

    // Where the icon is once the tray has docked it: the one icon the tray
    // shows, at the tray's size, where the icon itself says it is. Until the
    // tray gets to it, the icon says it is where Qt made it, at the size Qt
    // made it; under load that lasts long enough for a click to miss it.
    // Invalid when it never docks.
    QRect dockedGeometry() const
    {
        const QSize docked(tvtest::TrayHost::iconSize, tvtest::TrayHost::iconSize);
        QRect geometry;
        const bool found = tvtest::waitUntil(
            [&] {
                geometry = m_tray->property("geometry").toRect();
                return geometry.size() == docked && m_host.icons() == QList<QRect>{geometry};
            },
            60s);
        return found ? geometry : QRect();
    }

    // For a failure: where the icon was looked for, where it says it is now,
    // where the tray shows icons, and the tray's end if it has gone.
    QString whereTheIconIs(const QRect &lookedAt) const
    {
        QString text;
        QDebug(&text).nospace() << "icon looked for at " << lookedAt << ", now at "
                                << m_tray->property("geometry").toRect() << ", the tray shows icons at "
                                << m_host.icons() << "; ";
        const QString ended = m_host.ended();
        return text + (ended.isEmpty() ? u"the tray still runs"_s : ended);
    }

    tvtest::TrayHost m_host;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QObject> m_root;
    QObject *m_tray = nullptr;
};

int main(int argc, char **argv)
{
    tvtest::TestEnvironment environment;
    QApplication app(argc, argv);
    TestSystemTray test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_systemtray.moc"

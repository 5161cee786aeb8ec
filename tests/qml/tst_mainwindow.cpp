// The window on the X server with Mesa's OpenGL, as the program shows it:
// what shows while the page loads and after, the settings menu and how it
// closes, the update entry following the updater, hiding instead of closing,
// the debug window's log, and the settings dialogs that the menu opens.
// Screenshots are kept in the build folder.
#include "qml/TvQmlModule.h"
#include "tests/support/FakeIntegrationHandler.h"
#include "tests/support/FakeLogger.h"
#include "tests/support/QmlMocks.h"
#include "tests/support/TestEnvironment.h"
#include "tests/toolbox/RecordingBackend.h"
#include "toolbox/AutoUpdating/AutoUpdater.h"
#include "toolbox/AutoUpdating/AutoUpdatingModule.h"

#include <QApplication>
#include <QCoro/QCoroQml>
#include <QDir>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlIncubationController>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest/QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Upper bound for the waits below. They return as soon as their condition holds, so a generous
// bound costs time only when a check fails.
constexpr int waitMs = 30000;

// Saves the picture beside the test and tells whether it shows more than
// one colour.
bool keepScreenshot(const QImage &image, const QString &name)
{
    // The folder hangs on the application's directory, so a QApplication must exist before the
    // first call.
    const QDir folder(QCoreApplication::applicationDirPath() + u"/screenshots"_s);
    // The null check comes first because the pixel reads below need a real image. mkpath also
    // succeeds when the folder already exists, so repeated runs overwrite their pictures.
    if (image.isNull() || !QDir().mkpath(folder.path()) || !image.save(folder.filePath(name + u".png"_s)))
        return false;
    const QRgb first = image.pixel(0, 0);
    // Reads every second pixel of every second row and stops at the first that differs from the
    // corner. A 720 by 600 picture costs at most 360 * 300 = 108000 reads; a difference confined
    // to odd rows or columns goes unnoticed.
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            if (image.pixel(x, y) != first)
                return true;
        }
    }
    return false;
}

} // namespace

// Qt Test runs the private slots: initTestCase once, then init and cleanup around each test and
// each data row. The updater and its backend therefore last for the whole run, while engine, mocks
// and window are new for each test.
class TestMainWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        linkTvQmlModule();
        QCoro::Qml::registerTypes();
        // The plain pointer is kept so that a test can emit the backend's signals by hand and
        // watch the menu follow.
        m_backend = new RecordingBackend;
        m_updater = std::make_unique<AutoUpdater>(m_backend);
        autoUpdaterInstance = m_updater.get();
    }

    void init()
    {
        m_engine = std::make_unique<QQmlEngine>();
        // Context properties are set before create() loads main.qml, so its bindings find them at
        // their first evaluation.
        m_engine->rootContext()->setContextProperty(u"Logger"_s, &m_logger);
        // What the page and the dialogs read of the program's objects.
        m_mocks = std::make_unique<tvtest::QmlMocks>(m_engine.get());
        QVERIFY2(m_mocks->isValid(), qPrintable(m_mocks->errorString()));
        tvtest::FakeIntegrationHandler &handler = *m_mocks->integrationHandler();
        handler.presetEpochDate(QDateTime(QDate(2024, 3, 15), QTime(0, 0)));
        handler.presetPolling(120000, 900000, 1800000, 28800000);
        handler.presetCloud(u"https://analytics.example"_s, u"LOC-1"_s, u"robin"_s, u"s3cret"_s, 7);
        // Records the engine's quit requests without acting on them, so a request shows up as a
        // count and doesn't end the run.
        m_quits = std::make_unique<QSignalSpy>(m_engine.get(), &QQmlEngine::quit);
    }

    void cleanup()
    {
        // The order matters: QML objects must go before the engine that made them, and the mocks
        // were built on that engine too. After a failed create() the window pointer is null and
        // the reset does nothing.
        m_window.reset();
        m_mocks.reset();
        m_engine.reset();
    }

    void onlyLoadingShowsUntilThePageIsReady()
    {
        QVERIFY(create(true));
        // Whatever the page's state, the header and the page show exactly
        // when it is ready, the busy indicator exactly when not.
        const bool ready = child("pageLoader")->property("status").toInt() == 1;
        // Status 1 is Loader.Ready. The value was read once, and no events are processed between
        // these comparisons, so they all judge the same moment.
        QCOMPARE(header()->isVisible(), ready);
        QCOMPARE(child("busyIndicator")->isVisible(), !ready);
        QCOMPARE(child("pageLoader")->isVisible(), ready);
        QVERIFY(keepScreenshot(m_window->grabWindow(), u"loading"_s));

        // The wait keeps processing events, which lets a page that is still loading finish.
        QTRY_VERIFY_WITH_TIMEOUT(child("pageLoader")->isVisible(), waitMs);
        QVERIFY(header()->isVisible());
        QVERIFY(!child("busyIndicator")->isVisible());
        QVERIFY(child("settingsButton")->isVisible());
        QVERIFY(keepScreenshot(m_window->grabWindow(), u"header"_s));
    }

    void thePageLoadsInAHiddenWindow()
    {
        QVERIFY(create(false));
        QTRY_VERIFY_WITH_TIMEOUT(child("pageLoader")->property("status").toInt() == 1, waitMs);
        // Loading the page must not bring the window up as a side effect.
        QVERIFY(!m_window->isVisible());
    }

    // Nobody sees the busy indicator of a window started hidden, and an
    // animation started in a window that was never shown keeps the animation
    // timer ticking for as long as the program runs. Shown while the page
    // still loads, the window runs it. The page is made only when the test
    // says, as the window's own controller makes it between frames.
    void theBusyIndicatorRunsOnlyInAShownWindow()
    {
        // Nothing drives this controller by itself, so the page stays unfinished until the loop
        // below calls incubateFor.
        QQmlIncubationController incubation;
        // Must come before create(), so that the page's loading is already under this controller
        // when it begins.
        m_engine->setIncubationController(&incubation);
        // A failing check returns from the function at once, so the clean-up sits in a guard. It
        // drops the window, with whatever is still being made, and takes the controller from the
        // engine before the local controller is destroyed.
        const auto detach = qScopeGuard([&] {
            m_window.reset();
            m_engine->setIncubationController(nullptr);
        });
        QVERIFY(create(false));
        QQuickItem *busy = child("busyIndicator");
        QCOMPARE(child("pageLoader")->property("status").toInt(), 2); // Loader.Loading
        // The item counts as visible although its window is hidden, so visibility alone can't
        // decide whether the animation runs.
        QVERIFY(busy->isVisible());
        QVERIFY(!busy->property("running").toBool());

        m_window->show();
        // Checked straight after show() with no wait: the running state has to follow the window's
        // visibility at once.
        QVERIFY(busy->property("running").toBool());

        // One call works for about 100 ms at most and may leave objects unfinished, hence the loop
        // until the count is zero.
        while (incubation.incubatingObjectCount() > 0)
            incubation.incubateFor(100);
        QCOMPARE(child("pageLoader")->property("status").toInt(), 1); // Loader.Ready
        QVERIFY(!busy->property("running").toBool());
    }

    void theMenuHasItsEntries()
    {
        QVERIFY(createReady());
        QObject *menu = m_window->findChild<QObject *>(u"settingsMenu"_s);
        QVERIFY(menu);
        QStringList texts;
        for (int i = 0; i < menu->property("count").toInt(); ++i) {
            QQuickItem *item = nullptr;
            // The menu is known here only as a QObject, so its itemAt is called by name. The
            // return type must be given exactly as QQuickItem * or the call fails.
            QVERIFY(QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, i)));
            texts.append(item->property("text").toString());
        }
        // Order counts as well as wording: other tests reach entries by index, 0 to 2 for the
        // dialogs and 4 for the update check.
        QCOMPARE(texts, (QStringList{u"Application..."_s, u"Polling..."_s, u"Data Analytics..."_s,
                                     u"Minimize to Tray"_s, u"Check for Updates"_s, QString(), u"Exit"_s}));
    }

    void checkForUpdatesFollowsTheUpdater()
    {
        QVERIFY(createReady());
        QObject *menu = m_window->findChild<QObject *>(u"settingsMenu"_s);
        QQuickItem *entry = nullptr;
        QVERIFY(QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem *, entry), Q_ARG(int, 4)));
        QVERIFY(entry->isEnabled());
        // The entry is compared right after the signal, with no wait, so the way from backend
        // through updater to menu must work synchronously.
        Q_EMIT m_backend->busyChanged(true);
        QVERIFY(!entry->isEnabled());
        Q_EMIT m_backend->busyChanged(false);
        QVERIFY(entry->isEnabled());
    }

    // Each row gives theMenuCloses another run in a fresh window, so one way of closing can't
    // affect the next.
    void theMenuCloses_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("gear") << u"gear"_s;
        QTest::newRow("escape") << u"escape"_s;
        QTest::newRow("click outside") << u"outside"_s;
    }

    void theMenuCloses()
    {
        QFETCH(QString, how);
        QVERIFY(createReady());
        QObject *menu = m_window->findChild<QObject *>(u"settingsMenu"_s);
        clickGear();
        // A popup reports opened only once its opening transition is over, so the second action
        // doesn't land halfway through it.
        QTRY_VERIFY_WITH_TIMEOUT(menu->property("opened").toBool(), waitMs);
        if (how == u"gear"_s)
            QVERIFY(keepScreenshot(m_window->grabWindow(), u"menu"_s));

        // The gear row clicks the same button again, which must close the menu and not open it
        // anew. The outside click lands 20 pixels from the left and bottom edges, at (20, 580) in
        // a window 600 high.
        if (how == u"gear"_s)
            clickGear();
        else if (how == u"escape"_s)
            QTest::keyClick(m_window.get(), Qt::Key_Escape);
        else
            QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, QPoint(20, m_window->height() - 20));
        // The popup stays visible during a closing transition, so this waits for its real end.
        QTRY_VERIFY_WITH_TIMEOUT(!menu->property("visible").toBool(), waitMs);
    }

    void closingHidesTheWindowAndTheProgramGoesOn()
    {
        QVERIFY(createReady());
        QSignalSpy lastWindowClosed(qApp, &QGuiApplication::lastWindowClosed);
        m_window->close();
        QVERIFY(!m_window->isVisible());
        // Hiding the last visible window could otherwise end the application, so both ways out are
        // checked: Qt's own signal and the engine's quit request.
        QCOMPARE(lastWindowClosed.count(), 0);
        QCOMPARE(m_quits->count(), 0);
        // Showing it again proves that close() hid the window and left it usable.
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    void f12ShowsTheDebugWindowWithLinesLoggedWhileItIsOpen()
    {
        QVERIFY(createReady());
        // Made only when first asked for.
        QVERIFY(!m_window->findChild<QQuickWindow *>());

        // Sent before the debug window exists; the empty log checked below shows that earlier
        // lines are not caught up on.
        Q_EMIT m_logger.newMessageLogged(u"before the window\n"_s);
        QTest::keyClick(m_window.get(), Qt::Key_F12);
        QQuickWindow *debugWindow = nullptr;
        // The assignment sits inside the condition so that each poll searches again, and the
        // pointer found last serves the rest of the test.
        QTRY_VERIFY_WITH_TIMEOUT((debugWindow = m_window->findChild<QQuickWindow *>()) && debugWindow->isVisible(),
                                 waitMs);
        QObject *log = debugWindow->findChild<QObject *>(u"logTextArea"_s);
        QVERIFY(log);
        QCOMPARE(log->property("text").toString(), QString());
        QCOMPARE(debugWindow->title(), u"Debug"_s);
        QCOMPARE(debugWindow->size(), QSize(720, 600));
        Q_EMIT m_logger.newMessageLogged(u"first line\n"_s);
        Q_EMIT m_logger.newMessageLogged(u"second line\n"_s);
        // Each message brings its own line break, and the log joins them without adding anything.
        QCOMPARE(log->property("text").toString(), u"first line\nsecond line\n"_s);
        QVERIFY(QTest::qWaitForWindowExposed(debugWindow));
        QVERIFY(keepScreenshot(debugWindow->grabWindow(), u"debug"_s));

        // F12 in the debug window hides it and keeps its text.
        QVERIFY(activate(debugWindow));
        QTest::keyClick(debugWindow, Qt::Key_F12);
        QTRY_VERIFY_WITH_TIMEOUT(!debugWindow->isVisible(), waitMs);
        // A line logged while the window is hidden is dropped: the comparison after reopening
        // expects just the two earlier lines.
        Q_EMIT m_logger.newMessageLogged(u"while hidden\n"_s);
        QVERIFY(activate(m_window.get()));
        QTest::keyClick(m_window.get(), Qt::Key_F12);
        QTRY_VERIFY_WITH_TIMEOUT(debugWindow->isVisible(), waitMs);
        QCOMPARE(log->property("text").toString(), u"first line\nsecond line\n"_s);

        // Its close button clears it.
        debugWindow->close();
        QTRY_VERIFY_WITH_TIMEOUT(!debugWindow->isVisible(), waitMs);
        QVERIFY(activate(m_window.get()));
        QTest::keyClick(m_window.get(), Qt::Key_F12);
        QTRY_VERIFY_WITH_TIMEOUT(debugWindow->isVisible(), waitMs);
        // Hiding by F12 kept the text while closing empties it. The same log object is read
        // throughout, so the window is reused, not made again.
        QCOMPARE(log->property("text").toString(), QString());
    }

    void theSettingsEntriesOpenTheirDialogs_data()
    {
        QTest::addColumn<int>("entry");
        QTest::addColumn<QString>("dialog");
        // Each row pairs an entry's index in the menu with the object name of the dialog it must
        // open.
        QTest::newRow("Application...") << 0 << u"applicationSettings"_s;
        QTest::newRow("Polling...") << 1 << u"pollingSettings"_s;
        QTest::newRow("Data Analytics...") << 2 << u"dataAnalyticsSettings"_s;
    }

    void theSettingsEntriesOpenTheirDialogs()
    {
        QFETCH(int, entry);
        QFETCH(QString, dialog);
        QVERIFY(createReady());
        QObject *menu = m_window->findChild<QObject *>(u"settingsMenu"_s);
        // Made only when first asked for.
        QVERIFY(!m_window->findChild<QObject *>(dialog));
        clickGear();
        QTRY_VERIFY_WITH_TIMEOUT(menu->property("opened").toBool(), waitMs);
        QQuickItem *item = nullptr;
        QVERIFY(QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, entry)));
        // The entry's centre is mapped to scene coordinates because the simulated click expects a
        // position in the window.
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {},
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        QObject *opened = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((opened = m_window->findChild<QObject *>(dialog)) && opened->property("opened").toBool(),
                                 waitMs);
        QVERIFY(opened->property("modal").toBool());

        // Centred in the window's area below the header.
        const QQuickItem *frame = opened->property("background").value<QQuickItem *>();
        const QQuickItem *area = opened->property("parent").value<QQuickItem *>();
        QVERIFY(frame && area);
        // The content item is read as a property to get the application window's own, which leaves
        // out the header; QQuickWindow::contentItem() would give the root item that spans the
        // whole window.
        QCOMPARE(area, m_window->property("contentItem").value<QQuickItem *>());
        const QPointF centre = frame->mapToScene(QPointF(frame->width() / 2, frame->height() / 2));
        const QPointF areaCentre = area->mapToScene(QPointF(area->width() / 2, area->height() / 2));
        // The horizontal and vertical offsets are added up, leaving room for rounding: 0.5 and 1
        // give 1.5 and pass, 1.5 and 1 give 2.5 and fail.
        QVERIFY2((centre - areaCentre).manhattanLength() <= 2,
                 qPrintable(u"%1,%2"_s.arg(centre.x()).arg(centre.y())));
        QVERIFY(keepScreenshot(m_window->grabWindow(), dialog));

        QTest::keyClick(m_window.get(), Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!opened->property("visible").toBool(), waitMs);
        // Opening a dialog and leaving it with Escape must not record any call on the integration
        // handler.
        QVERIFY(m_mocks->integrationHandler()->calls().isEmpty());
    }

private:
    bool create(bool visible)
    {
        QQmlComponent component(m_engine.get(), QUrl(u"qrc:/main.qml"_s));
        // The initial property is set during creation, so a window asked for as hidden is not
        // shown even briefly.
        QObject *object = component.createWithInitialProperties({{u"visible"_s, visible}});
        if (!object) {
            qWarning() << component.errorString();
            return false;
        }
        // The created object belongs to the caller and is held by the smart pointer from here on.
        // A root that isn't a QQuickWindow gives null, and so false.
        m_window.reset(qobject_cast<QQuickWindow *>(object));
        return bool(m_window);
    }

    bool createReady()
    {
        if (!create(true) || !QTest::qWaitForWindowExposed(m_window.get()))
            return false;
        // The steps build on each other: exposed, page visible, then active, so that clicks and
        // shortcuts sent afterwards reach a finished window.
        return QTest::qWaitFor([&] { return child("pageLoader")->isVisible(); }, waitMs) && activate(m_window.get());
    }

    // Shortcuts act in the active window only.
    static bool activate(QWindow *window)
    {
        // Activation is a request to the window system and takes effect later, so the result has
        // to be waited for.
        window->requestActivate();
        return QTest::qWaitForWindowActive(window, waitMs);
    }

    // Searches the whole object tree by object name and returns null when nothing matches. Callers
    // use the result unchecked, so a name changed in the documents must be changed here too.
    QQuickItem *child(const char *name) const { return m_window->findChild<QQuickItem *>(QString::fromLatin1(name)); }
    QQuickItem *header() const { return m_window->property("header").value<QQuickItem *>(); }

    void clickGear()
    {
        QQuickItem *gear = child("settingsButton");
        const QPointF centre = gear->mapToScene(QPointF(gear->width() / 2, gear->height() / 2));
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, centre.toPoint());
    }

    // Members are destroyed in reverse order, so the logger, declared before the engine, outlives
    // the QML that refers to it.
    tvtest::FakeLogger m_logger;
    RecordingBackend *m_backend = nullptr;
    std::unique_ptr<AutoUpdater> m_updater;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<tvtest::QmlMocks> m_mocks;
    std::unique_ptr<QQuickWindow> m_window;
    std::unique_ptr<QSignalSpy> m_quits;
};

int main(int argc, char **argv)
{
    // Built before the application, so that it is in place when QApplication starts and is
    // destroyed after it.
    tvtest::TestEnvironment environment;
    QApplication app(argc, argv);
    TestMainWindow test;
    // The result is the number of failed tests, so the process exits with zero only when none
    // failed.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow.moc"

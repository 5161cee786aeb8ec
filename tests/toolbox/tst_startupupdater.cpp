// The start-up updater against the update layer, its feed a local folder or
// an HTTPS server on loopback that fails as each case scripts: which dialogs
// each set of flags lets it show, what they say and offer, that the progress
// box holds its parts whole within a window's margins, that a check or a
// download is tried three times before anyone is asked and that Retry tries
// again, that progress values reach the dialog on the main thread only, and
// with which code the event loop it hands back ends - and, when a download or
// apply fails with no box to tell of it, that the caller learns why, so that
// the installed version starts instead, in an event loop of its own. The
// dialogs are real windows on the test's X display, answered by a timer that
// finds the active modal widget; pictures of them are kept beside the test
// program.
#include "tests/support/Await.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/FakeUpdateFeed.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Screenshots.h"
#include "tests/support/TestCertificateAuthority.h"
#include "tests/support/TestEnvironment.h"
#include "toolbox/vpk/StartupUpdater.h"
#include "toolbox/vpkc/vpkc.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QStyle>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest/QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Flag = vpk::StartupUpdater::Flag;

// The flags the program passes: plain start, "--update", "--minimized".
constexpr int plainStart = Flag::NoPrompt;
constexpr int updateStart = 0x3E;
constexpr int minimizedStart = 0x3F;

const QString feedPath = u"/feed/releases.json"_s;

// A message box as it was shown.
struct Box {
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    QString parentTitle; // the title of the window it belongs to, if any
    bool pictured = false; // a picture of it with something drawn was kept
    Qt::TextFormat textFormat = Qt::AutoText;
};

// Answers every message box that becomes the active modal widget with the
// next of its answers (Cancel once they run out), after keeping a picture
// of it as it is on the screen.
class BoxAnswerer : public QObject
{
public:
    explicit BoxAnswerer(QList<QMessageBox::StandardButton> answers, QString picturePrefix = {})
        : m_answers(std::move(answers))
        , m_picturePrefix(std::move(picturePrefix))
    {
        connect(&m_timer, &QTimer::timeout, this, &BoxAnswerer::look);
        m_timer.start(20ms);
    }

    QList<Box> boxes;

private:
    void look()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || box == m_answered)
            return;
        if (box != m_seen) {
            m_seen = box;
            m_seenAt.start();
        }
        // A window is drawn a moment after it is mapped; wait for that,
        // boundedly, so that the picture shows the box.
        const QImage picture = tvtest::windowImage(box->windowHandle());
        const bool drawn = !tvtest::isBlank(picture) && tvtest::showsRendering(picture, box->grab().toImage());
        if (!drawn && m_seenAt.elapsed() < 20000)
            return;

        Box seen{box->windowTitle(), box->text(), box->standardButtons(),
                 box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::NoButton,
                 box->parentWidget() ? box->parentWidget()->windowTitle() : QString(), drawn, box->textFormat()};
        if (drawn && !m_picturePrefix.isEmpty())
            tvtest::saveArtefact(picture, m_picturePrefix + QString::number(boxes.size() + 1));
        boxes.append(seen);
        m_answered = box;
        const QMessageBox::StandardButton answer = m_answers.isEmpty() ? QMessageBox::Cancel : m_answers.takeFirst();
        if (QAbstractButton *button = box->button(answer))
            button->click();
        else
            box->reject();
    }

    QList<QMessageBox::StandardButton> m_answers;
    QString m_picturePrefix;
    QTimer m_timer;
    QPointer<QMessageBox> m_seen;
    QPointer<QMessageBox> m_answered;
    QElapsedTimer m_seenAt;
};

// Every window that was shown, by title, in order.
class ShownWindows : public QObject
{
public:
    ShownWindows() { qApp->installEventFilter(this); }
    ~ShownWindows() override { qApp->removeEventFilter(this); }

    QStringList titles;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto *widget = qobject_cast<QWidget *>(watched); widget && widget->isWindow())
                titles.append(widget->windowTitle());
        }
        return false;
    }
};

// The progress dialog as it was while the package was being fetched.
struct ProgressSnapshot {
    bool found = false;
    QString title;
    QString label;
    bool hasCancel = true;
    int minimum = -1;
    int maximum = -1;
    bool visible = false;
    Qt::WindowModality modality = Qt::NonModal;
    bool pictured = false;
    QString cramped; // see crampedParts
};

// Where the box's parts do not fit it: each part at its whole size, inside a
// window's margins of its style (the label's text where its alignment puts
// it). Empty when they fit.
QString crampedParts(const QProgressDialog &dialog)
{
    const auto metric = [&dialog](QStyle::PixelMetric which) {
        return dialog.style()->pixelMetric(which, nullptr, &dialog);
    };
    const QRect room = dialog.rect().marginsRemoved(
        QMargins(metric(QStyle::PM_LayoutLeftMargin), metric(QStyle::PM_LayoutTopMargin),
                 metric(QStyle::PM_LayoutRightMargin), metric(QStyle::PM_LayoutBottomMargin)));
    const QLabel *label = dialog.findChild<QLabel *>();
    const QProgressBar *bar = dialog.findChild<QProgressBar *>();
    if (!label || !bar)
        return u"no label or no bar"_s;
    const QRect text =
        QStyle::alignedRect(Qt::LeftToRight, label->alignment(), label->sizeHint(), label->geometry());
    const auto shown = [](const QRect &rect) {
        return u"%1x%2+%3+%4"_s.arg(rect.width()).arg(rect.height()).arg(rect.x()).arg(rect.y());
    };
    QStringList faults;
    if (!room.contains(text))
        faults << u"the text %1 is not within %2"_s.arg(shown(text), shown(room));
    if (!room.contains(bar->geometry()))
        faults << u"the bar %1 is not within %2"_s.arg(shown(bar->geometry()), shown(room));
    if (bar->height() < bar->sizeHint().height())
        faults << u"the bar is %1 pixels high of %2"_s.arg(bar->height()).arg(bar->sizeHint().height());
    if (text.bottom() >= bar->geometry().top())
        faults << u"the text %1 runs into the bar %2"_s.arg(shown(text), shown(bar->geometry()));
    return faults.join(u"; "_s);
}

QProgressDialog *progressDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<QProgressDialog *>(widget))
            return dialog;
    }
    return nullptr;
}

ProgressSnapshot snapshotProgress(const QString &pictureName)
{
    ProgressSnapshot snapshot;
    QProgressDialog *dialog = progressDialog();
    if (!dialog)
        return snapshot;
    snapshot.found = true;
    snapshot.title = dialog->windowTitle();
    const QLabel *label = dialog->findChild<QLabel *>();
    snapshot.label = label ? label->text() : QString();
    snapshot.hasCancel = dialog->findChild<QPushButton *>() != nullptr;
    snapshot.minimum = dialog->minimum();
    snapshot.maximum = dialog->maximum();
    snapshot.visible = dialog->isVisible();
    snapshot.modality = dialog->windowModality();
    snapshot.cramped = crampedParts(*dialog);
    if (snapshot.visible && !pictureName.isEmpty()) {
        QImage picture;
        snapshot.pictured = QTest::qWaitFor(
            [&] {
                picture = tvtest::windowImage(dialog->windowHandle());
                return !tvtest::isBlank(picture) && tvtest::showsRendering(picture, dialog->grab().toImage());
            },
            20s);
        if (snapshot.pictured)
            tvtest::saveArtefact(picture, pictureName);
    }
    return snapshot;
}

// Runs the event loop that checkAndUpdate hands back, as the program does;
// one that never ends gives -99 instead of hanging the run.
int runUpdateLoop()
{
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(-99); });
    guard.start(90s);
    return QApplication::exec();
}

// Runs the event loop once more, as a start that goes on after its update
// failed does: 42 unless something left from the update's run ends it.
int runNextLoop()
{
    QTimer::singleShot(1s, [] { QCoreApplication::exit(42); });
    return QApplication::exec();
}

// Windows closed with their deletion scheduled go now, as they do once the
// program's event loop has ended.
void deleteClosedWindows()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

int count(const QStringList &lines, const QString &text)
{
    return int(std::count_if(lines.cbegin(), lines.cend(), [&](const QString &line) { return line.contains(text); }));
}

QStringList vpkWarnings(const tvtest::LogCapture &log)
{
    QStringList warnings = log.lines().filter(u"tv.vpk|warning|"_s);
    for (QString &line : warnings)
        line.remove(u"tv.vpk|warning|"_s);
    return warnings;
}

void useHelper(const QString &path)
{
    vpkc::ApplyTarget target;
    target.helper = path.toStdString();
    vpkc::setApplyTarget(target);
}

QString cacheFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + "/packages"_L1;
}

} // namespace

class TestStartupUpdater : public QObject
{
    Q_OBJECT

    tvtest::TestCertificateAuthority m_ca;
    QTemporaryDir m_scratch;
    QStringList m_restartArguments{u"/opt/tolvane/tolvane-integration"_s, u"--update"_s, u"two words"_s};

    // Stands in for the update helper: records what it was asked to do.
    QString helper() const { return m_scratch.filePath(u"apply-update.sh"_s); }
    QString helperRecord() const { return m_scratch.filePath(u"helper-arguments.txt"_s); }
    // The helper runs on its own once the updater has let go of it, so its
    // record may come after the update loop has ended.
    bool helperRecorded() const
    {
        return tvtest::waitUntil([this] { return QFile::exists(helperRecord()); }, 30s);
    }
    QStringList helperArguments() const
    {
        QFile file(helperRecord());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    std::unique_ptr<vpk::StartupUpdater> makeUpdater(const QString &feed, int flags)
    {
        auto updater = std::make_unique<vpk::StartupUpdater>(feed);
        updater->setFlags(flags);
        updater->setRestartArguments(m_restartArguments);
        return updater;
    }

    // An HTTPS feed offering 1.13.21, with the package in pieces.
    static void serveUpdate(tvtest::FakeHttpServer &server, tvtest::FakeUpdateFeed &feed)
    {
        QByteArray package(4000, 'p');
        feed.publish(u"1.13.21"_s, package);
        feed.serve(server);
        server.setHandler("GET", tvtest::FakeUpdateFeed::path() + u'/' + feed.fileName(),
                          [package](const tvtest::FakeHttpServer::Request &) {
                              return tvtest::FakeHttpServer::Reply{
                                  .body = {}, .contentType = "application/octet-stream",
                                  .pieces = {package.first(1000), package.sliced(1000, 1000),
                                             package.sliced(2000, 1000), package.sliced(3000)},
                                  .interval = 30ms};
                          });
    }

    static QString feedAddress(const tvtest::FakeHttpServer &server)
    {
        return server.baseUrl().toString() + tvtest::FakeUpdateFeed::path();
    }

    static QString packagePath(const tvtest::FakeUpdateFeed &feed)
    {
        return tvtest::FakeUpdateFeed::path() + u'/' + feed.fileName();
    }

    static int requestsFor(const tvtest::FakeHttpServer &server, const QString &path)
    {
        const auto requests = server.requests();
        return int(std::count_if(requests.cbegin(), requests.cend(),
                                 [&](const tvtest::FakeHttpServer::Request &request) { return request.path == path; }));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QGuiApplication::platformName() == "xcb"_L1, "the dialogs are meant for a real X display");
        QVERIFY2(m_ca.create(), qPrintable(m_ca.error()));
        QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
        trusting.addCaCertificate(m_ca.caCertificate());
        QSslConfiguration::setDefaultConfiguration(trusting);
        vpkc::setCurrentVersion("1.13.20");

        QFile script(helper());
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The record appears only once it is whole: the test reads it as soon as it exists.
        const QByteArray record = helperRecord().toUtf8();
        script.write("#!/bin/sh\nfor argument in \"$@\"; do printf '%s\\n' \"$argument\"; done > '" + record
                     + ".part' && mv -f '" + record + ".part' '" + record + "'\n");
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    void init()
    {
        // No package, journal or record of a failed update from the case before.
        QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).removeRecursively();
        QFile::remove(helperRecord());
        useHelper(helper());
        vpkc::setProgressFromOtherThread(false);
    }

    void cleanup()
    {
        // Every window of a case is gone before the next case starts.
        deleteClosedWindows();
        QCOMPARE(QApplication::topLevelWidgets(), QWidgetList());
    }

    void noUpdateBuildsNoDialog_data()
    {
        QTest::addColumn<int>("flags");
        QTest::newRow("plain start") << plainStart;
        QTest::newRow("--update") << updateStart;
        QTest::newRow("--minimized") << minimizedStart;
        QTest::newRow("with the question") << 0;
    }
    void noUpdateBuildsNoDialog()
    {
        QFETCH(int, flags);
        tvtest::FakeUpdateFeed feed;
        feed.publish(u"1.13.20"_s, "the running version");
        ShownWindows shown;
        BoxAnswerer answerer({});
        auto updater = makeUpdater(feed.folder(), flags);
        QVERIFY(!updater->checkAndUpdate());
        QCoreApplication::processEvents();
        QCOMPARE(shown.titles, QStringList());
        QCOMPARE(answerer.boxes.size(), 0);
        QCOMPARE(progressDialog(), nullptr);
    }

    void anUnusableFeedMeansANormalStart()
    {
        tvtest::LogCapture log;
        auto updater = makeUpdater(u"http://127.0.0.1:9/feed"_s, plainStart);
        QVERIFY(!updater->checkAndUpdate());
        QCOMPARE(vpkWarnings(log).size(), 1);
        QVERIFY2(vpkWarnings(log).first().startsWith("Velopack::UpdateManager: Unsupported feed address"_L1),
                 qPrintable(vpkWarnings(log).first()));
    }

    // Only without NoPrompt is there a question; any answer but Yes is a
    // normal start.
    void theQuestionComesFirst()
    {
        tvtest::FakeUpdateFeed feed;
        feed.publish(u"1.13.21"_s, "package");
        ShownWindows shown;
        BoxAnswerer answerer({QMessageBox::No}, u"question-"_s);
        auto updater = makeUpdater(feed.folder(), 0);
        QVERIFY(!updater->checkAndUpdate());
        QCOMPARE(answerer.boxes.size(), 1);
        const Box &box = answerer.boxes.first();
        QCOMPARE(box.title, u"Application Update"_s);
        QCOMPARE(box.text, u"A new update is available.\n\nThe application will download and install the update, then "
                           "launch the updated version.\n\nWould you like to start the update now?"_s);
        QCOMPARE(box.buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(box.defaultButton, QMessageBox::Yes);
        QVERIFY(box.pictured);
        QCOMPARE(shown.titles, QStringList{u"Application Update"_s});
    }

    // The update goes through without a question; what shows depends on the
    // flags, and the helper is told the restart arguments and whether to
    // apply silently.
    void anUpdateShowsWhatTheFlagsAllow_data()
    {
        QTest::addColumn<int>("flags");
        QTest::addColumn<bool>("progressShown");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<bool>("progressFromOtherThread");
        QTest::newRow("plain start") << plainStart << true << false << false;
        QTest::newRow("--update") << updateStart << true << true << false;
        QTest::newRow("--minimized") << minimizedStart << false << true << false;
        QTest::newRow("progress from another thread") << plainStart << true << false << true;
    }
    void anUpdateShowsWhatTheFlagsAllow()
    {
        QFETCH(int, flags);
        QFETCH(bool, progressShown);
        QFETCH(bool, silent);
        QFETCH(bool, progressFromOtherThread);
        tvtest::FakeHttpServer server;
        QVERIFY(server.listen(m_ca.serverConfiguration()));
        tvtest::FakeUpdateFeed feed;
        serveUpdate(server, feed);
        vpkc::setProgressFromOtherThread(progressFromOtherThread);

        // Looks at the dialog while its package is being fetched. A dialog
        // that must stay hidden has to stay so past the time after which a
        // progress dialog shows itself (four seconds).
        ProgressSnapshot snapshot;
        QList<int> values;
        bool valuesOnMainThread = true;
        QObject scope;
        connect(&server, &tvtest::FakeHttpServer::requestReceived, &scope,
                [&](const tvtest::FakeHttpServer::Request &request) {
                    if (request.path != packagePath(feed) || snapshot.found)
                        return;
                    snapshot = snapshotProgress(progressShown ? u"progress-%1"_s.arg(flags) : QString());
                    if (QProgressDialog *dialog = progressDialog()) {
                        // Direct: the values are recorded on the thread that sets them.
                        connect(
                            dialog->findChild<QProgressBar *>(), &QProgressBar::valueChanged, &scope,
                            [&](int value) {
                                values.append(value);
                                valuesOnMainThread = valuesOnMainThread && QThread::isMainThread();
                            },
                            Qt::DirectConnection);
                    }
                    if (!progressShown)
                        QTest::qWait(5000);
                });

        tvtest::LogCapture log;
        ShownWindows shown;
        BoxAnswerer answerer({});
        auto updater = makeUpdater(feedAddress(server), flags);
        QVERIFY(updater->checkAndUpdate());
        QCOMPARE(runUpdateLoop(), 0);
        updater.reset();

        QVERIFY2(snapshot.found, "no progress dialog while the package was fetched");
        QCOMPARE(snapshot.title, u"Updating"_s);
        QCOMPARE(snapshot.label, u"Downloading updates..."_s);
        QVERIFY(!snapshot.hasCancel);
        QCOMPARE(snapshot.minimum, 0);
        QCOMPARE(snapshot.maximum, 100);
        QCOMPARE(snapshot.modality, Qt::WindowModal);
        QCOMPARE(snapshot.visible, progressShown);
        // A hidden box is never laid out.
        if (progressShown)
            QVERIFY2(snapshot.cramped.isEmpty(), qPrintable(snapshot.cramped));
        QCOMPARE(snapshot.pictured, progressShown);
        QCOMPARE(shown.titles, progressShown ? QStringList{u"Updating"_s} : QStringList());
        QCOMPARE(answerer.boxes.size(), 0);

        QVERIFY2(valuesOnMainThread, "the progress dialog was touched off the main thread");
        QVERIFY(values.contains(100));
        if (progressFromOtherThread)
            QVERIFY2(std::any_of(values.cbegin(), values.cend(), [](int value) { return value > 0 && value < 100; }),
                     qPrintable(QVariant::fromValue(values).toString()));
        QVERIFY(count(log.messages(u"tv.vpk"_s), u"Downloaded 100%"_s) == 1);
        QCOMPARE(vpkWarnings(log), QStringList{u"Restarting application to update"_s});

        QVERIFY(helperRecorded());
        const QStringList arguments = helperArguments();
        QCOMPARE(arguments.contains(u"--silent"_s), silent);
        QCOMPARE(arguments.mid(arguments.indexOf(u"--"_s) + 1), m_restartArguments.mid(1));
        deleteClosedWindows();
        QCOMPARE(progressDialog(), nullptr);
    }

    // Three attempts, then the question; Retry tries once more and asks
    // again after the next failure. Without the dialog, giving up is Cancel.
    void aFailingCheckAsksAfterThreeAttempts_data()
    {
        QTest::addColumn<int>("flags");
        QTest::addColumn<int>("failures");
        QTest::addColumn<QList<QMessageBox::StandardButton>>("answers");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<bool>("updating");
        QTest::addColumn<QStringList>("warnings");
        const QString failed = u"Velopack::UpdateManager::CheckForUpdates: Cannot fetch"_s;
        const QString automatic = u"Automatically retry CheckForUpdates"_s;
        const QStringList three{failed, automatic, failed, automatic, failed};
        QTest::newRow("cancel") << plainStart << 9 << QList{QMessageBox::Cancel} << 3 << false
                                << three + QStringList{u"Cancel CheckForUpdates"_s};
        QTest::newRow("retry fails, cancel")
            << plainStart << 9 << QList{QMessageBox::Retry, QMessageBox::Cancel} << 4 << false
            << three + QStringList{u"Retry CheckForUpdates"_s, failed, u"Cancel CheckForUpdates"_s};
        QTest::newRow("retry finds the update")
            << plainStart << 3 << QList{QMessageBox::Retry} << 4 << true
            << three + QStringList{u"Retry CheckForUpdates"_s, u"Restarting application to update"_s};
        QTest::newRow("--update gives up") << updateStart << 9 << QList<QMessageBox::StandardButton>{} << 3 << false
                                           << three + QStringList{u"Cancel CheckForUpdates"_s};
        QTest::newRow("--minimized gives up") << minimizedStart << 9 << QList<QMessageBox::StandardButton>{} << 3
                                              << false << three + QStringList{u"Cancel CheckForUpdates"_s};
    }
    void aFailingCheckAsksAfterThreeAttempts()
    {
        QFETCH(int, flags);
        QFETCH(int, failures);
        QFETCH(QList<QMessageBox::StandardButton>, answers);
        QFETCH(int, attempts);
        QFETCH(bool, updating);
        QFETCH(QStringList, warnings);
        tvtest::FakeHttpServer server;
        QVERIFY(server.listen(m_ca.serverConfiguration()));
        tvtest::FakeUpdateFeed feed;
        serveUpdate(server, feed);
        for (int i = 0; i < failures; ++i)
            server.enqueue("GET", feedPath, {.status = 500});

        tvtest::LogCapture log;
        ShownWindows shown;
        BoxAnswerer answerer(answers, u"check-failed-%1-"_s.arg(QTest::currentDataTag()).replace(u' ', u'_'));
        auto updater = makeUpdater(feedAddress(server), flags);
        QCOMPARE(updater->checkAndUpdate(), updating);
        if (updating)
            QCOMPARE(runUpdateLoop(), 0);

        QCOMPARE(requestsFor(server, feedPath), attempts);
        const QStringList logged = vpkWarnings(log);
        QCOMPARE(logged.size(), warnings.size());
        for (int i = 0; i < warnings.size(); ++i)
            QVERIFY2(logged.at(i).startsWith(warnings.at(i)), qPrintable(logged.at(i)));

        QCOMPARE(answerer.boxes.size(), answers.size());
        for (const Box &box : std::as_const(answerer.boxes)) {
            QCOMPARE(box.title, u"Update Check Failed"_s);
            QVERIFY2(box.text.startsWith("An error occurred checking for updates:\n\nCannot fetch "_L1), qPrintable(box.text));
            QVERIFY(box.text.endsWith("HTTP status 500\n\nPress Retry to try again or Cancel to stop checking."_L1));
            QCOMPARE(box.buttons, QMessageBox::Retry | QMessageBox::Cancel);
            QCOMPARE(box.defaultButton, QMessageBox::Cancel);
            QCOMPARE(box.parentTitle, QString());
            QVERIFY(box.pictured);
        }
        if (!updating)
            QCOMPARE(shown.titles.filter(u"Updating"_s), QStringList());
    }

    // A feed that takes the connection and never answers: after three
    // attempts the box says the check timed out, and where. The transfer
    // time-out runs from each request's start, the TLS handshake included,
    // so it leaves a loaded machine room for the handshake; the feed is
    // asked every time, and what runs out is its silence.
    void aFeedThatNeverAnswersIsNamedATimeOut()
    {
        tvtest::FakeHttpServer server;
        QVERIFY(server.listen(m_ca.serverConfiguration()));
        tvtest::FakeUpdateFeed feed;
        serveUpdate(server, feed);
        for (int i = 0; i < 3; ++i)
            server.enqueue("GET", feedPath, {.stall = true});
        vpkc::setTransferTimeout(2s);
        const auto restore = qScopeGuard([] { vpkc::setTransferTimeout(0ms); });

        BoxAnswerer answerer({QMessageBox::Cancel}, u"check-timed-out-"_s);
        auto updater = makeUpdater(feedAddress(server), plainStart);
        QVERIFY(!updater->checkAndUpdate());
        QCOMPARE(requestsFor(server, feedPath), 3);
        QCOMPARE(answerer.boxes.size(), 1);
        const Box &box = answerer.boxes.first();
        QCOMPARE(box.title, u"Update Check Failed"_s);
        QCOMPARE(box.text, u"An error occurred checking for updates:\n\nCannot fetch %1/releases.json: timed out, nothing "
                           "received for 2 s\n\nPress Retry to try again or Cancel to stop checking."_s
                               .arg(feedAddress(server)));
        QVERIFY(box.pictured);
    }

    // Three attempts, then the question; Retry tries once more. Without the
    // dialog, giving up is Cancel, and the cause is left for the caller,
    // which starts the installed version instead of ending.
    void aFailingDownloadAsksAfterThreeAttempts_data()
    {
        QTest::addColumn<int>("flags");
        QTest::addColumn<int>("fault");
        QTest::addColumn<QList<QMessageBox::StandardButton>>("answers");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("lastWarnings");
        QTest::addColumn<QString>("unreported");
        const QStringList quits{u"Cancel DownloadUpdates"_s, u"Exit with error"_s};
        const QStringList goesOn{u"Cancel DownloadUpdates"_s, u"Continue with the installed version"_s};
        QTest::newRow("cancel") << plainStart << 503 << QList{QMessageBox::Cancel} << 3 << 1 << quits << QString();
        QTest::newRow("retry fetches it") << plainStart << 503 << QList{QMessageBox::Retry} << 4 << 0
                                          << QStringList{u"Retry DownloadUpdates"_s,
                                                         u"Restarting application to update"_s}
                                          << QString();
        for (const auto &[start, flags] : {std::pair{"--update", updateStart}, {"--minimized", minimizedStart}}) {
            QTest::addRow("%s, HTTP 503", start) << flags << 503 << QList<QMessageBox::StandardButton>{} << 3 << 1
                                                 << goesOn << u": HTTP status 503"_s;
            QTest::addRow("%s, HTTP 404", start) << flags << 404 << QList<QMessageBox::StandardButton>{} << 3 << 1
                                                 << goesOn << u": HTTP status 404"_s;
            QTest::addRow("%s, no answer", start) << flags << 0 << QList<QMessageBox::StandardButton>{} << 3 << 1
                                                  << goesOn << u": timed out, nothing received for 3 s"_s;
        }
    }
    void aFailingDownloadAsksAfterThreeAttempts()
    {
        QFETCH(int, flags);
        QFETCH(int, fault); // an HTTP status, or 0 for a server that never answers
        QFETCH(QList<QMessageBox::StandardButton>, answers);
        QFETCH(int, attempts);
        QFETCH(int, exitCode);
        QFETCH(QStringList, lastWarnings);
        QFETCH(QString, unreported);
        tvtest::FakeHttpServer server;
        QVERIFY(server.listen(m_ca.serverConfiguration()));
        tvtest::FakeUpdateFeed feed;
        serveUpdate(server, feed);
        for (int i = 0; i < 3; ++i)
            server.enqueue("GET", packagePath(feed), fault ? tvtest::FakeHttpServer::Reply{.status = fault}
                                                           : tvtest::FakeHttpServer::Reply{.stall = true});
        // Time enough for a handshake on a loaded machine, and no more.
        if (!fault)
            vpkc::setTransferTimeout(3s);
        const auto restore = qScopeGuard([] { vpkc::setTransferTimeout(0ms); });

        tvtest::LogCapture log;
        ShownWindows shown;
        BoxAnswerer answerer(answers, u"download-failed-%1-"_s.arg(QTest::currentDataTag()).replace(u' ', u'_'));
        auto updater = makeUpdater(feedAddress(server), flags);
        QVERIFY(updater->checkAndUpdate());
        QCOMPARE(runUpdateLoop(), exitCode);
        if (unreported.isEmpty()) {
            QCOMPARE(updater->unreportedFailure(), QString());
        } else {
            QCOMPARE(updater->unreportedFailure(),
                     u"Cannot fetch %1/%2"_s.arg(feedAddress(server), feed.fileName()) + unreported);
            // The run that goes on is not ended by anything of the update's.
            QCOMPARE(runNextLoop(), 42);
        }
        updater.reset();

        QCOMPARE(requestsFor(server, packagePath(feed)), attempts);
        const QStringList logged = vpkWarnings(log);
        QCOMPARE(count(logged, u"Velopack::UpdateManager::DownloadUpdates: Cannot fetch"_s), 3);
        QCOMPARE(count(logged, u"Automatically retry DownloadUpdates"_s), 2);
        QCOMPARE(logged.mid(logged.size() - lastWarnings.size()), lastWarnings);
        // The helper never starts when the loop ends with an error.
        if (exitCode == 0)
            QVERIFY(helperRecorded());
        else
            QVERIFY(!QFile::exists(helperRecord()));
        deleteClosedWindows();

        QCOMPARE(answerer.boxes.size(), answers.size());
        for (const Box &box : std::as_const(answerer.boxes)) {
            QCOMPARE(box.title, u"Download Failed"_s);
            QVERIFY2(box.text.startsWith("An error occurred downloading the update:\n\nCannot fetch "_L1),
                     qPrintable(box.text));
            QVERIFY(box.text.endsWith("HTTP status 503\n\nPress Retry to try again or Cancel to quit the application."_L1));
            QCOMPARE(box.buttons, QMessageBox::Retry | QMessageBox::Cancel);
            QCOMPARE(box.defaultButton, QMessageBox::Cancel);
            QCOMPARE(box.parentTitle, u"Updating"_s);
            QVERIFY(box.pictured);
        }
        QCOMPARE(shown.titles.filter(u"Failed"_s).size(), answers.size());
        QCOMPARE(progressDialog(), nullptr);
    }

    // A package that does not match the feed is never handed over; a start
    // without dialogs learns why and goes on.
    void aPackageThatDoesNotMatchIsNeverHandedOver_data()
    {
        QTest::addColumn<int>("flags");
        QTest::addColumn<QStringList>("shownTitles");
        QTest::newRow("--update") << updateStart << QStringList{u"Updating"_s};
        QTest::newRow("--minimized") << minimizedStart << QStringList();
    }
    void aPackageThatDoesNotMatchIsNeverHandedOver()
    {
        QFETCH(int, flags);
        QFETCH(QStringList, shownTitles);
        tvtest::FakeUpdateFeed feed;
        feed.publish(u"1.13.21"_s, "package", {}, QByteArray(64, 'a'));
        tvtest::LogCapture log;
        ShownWindows shown;
        BoxAnswerer answerer({});
        auto updater = makeUpdater(feed.folder(), flags);
        QVERIFY(updater->checkAndUpdate());
        QCOMPARE(runUpdateLoop(), 1);
        QCOMPARE(updater->unreportedFailure(),
                 u"The package %1 does not match the SHA-256 of the feed"_s.arg(feed.fileName()));
        QCOMPARE(runNextLoop(), 42);
        const QStringList logged = vpkWarnings(log);
        QCOMPARE(count(logged, u"does not match the SHA-256"_s), 3);
        QCOMPARE(logged.last(), u"Continue with the installed version"_s);
        QCOMPARE(answerer.boxes.size(), 0);
        QCOMPARE(shown.titles, shownTitles);
        QVERIFY(!QFile::exists(helperRecord()));
        QVERIFY(QDir(cacheFolder()).isEmpty());
    }

    // The "Update Error" box ends the process once it is answered; without
    // it, the caller learns why and goes on.
    void aFailedApplyEndsTheUpdateRun_data()
    {
        QTest::addColumn<int>("flags");
        QTest::addColumn<bool>("box");
        QTest::newRow("plain start") << plainStart << true;
        QTest::newRow("without the apply error box") << (plainStart | Flag::NoApplyErrorDialog) << false;
        QTest::newRow("--update") << updateStart << false;
        QTest::newRow("--minimized") << minimizedStart << false;
    }
    void aFailedApplyEndsTheUpdateRun()
    {
        QFETCH(int, flags);
        QFETCH(bool, box);
        const QString missing = m_scratch.filePath(u"no-such-helper"_s);
        useHelper(missing);
        tvtest::FakeUpdateFeed feed;
        feed.publish(u"1.13.21"_s, "package");
        tvtest::LogCapture log;
        BoxAnswerer answerer({QMessageBox::Ok}, u"update-error-%1-"_s.arg(flags));
        auto updater = makeUpdater(feed.folder(), flags);
        QVERIFY(updater->checkAndUpdate());
        QCOMPARE(runUpdateLoop(), 1);

        const QString error = u"The update helper %1 is missing"_s.arg(missing);
        QCOMPARE(updater->unreportedFailure(), box ? QString() : error);
        QCOMPARE(vpkWarnings(log),
                 (QStringList{u"Velopack::UpdateManager::WaitExitThenApplyUpdates: "_s + error,
                              box ? u"Exit with error"_s : u"Continue with the installed version"_s}));
        QCOMPARE(answerer.boxes.size(), box ? 1 : 0);
        if (box) {
            const Box &shown = answerer.boxes.first();
            QCOMPARE(shown.title, u"Update Error"_s);
            QCOMPARE(shown.text, u"An error occurred starting the Updater process:\n\n"_s + error);
            QCOMPARE(shown.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
            QCOMPARE(shown.defaultButton, QMessageBox::Ok);
            QVERIFY(shown.pictured);
        } else {
            QCOMPARE(runNextLoop(), 42);
        }
    }

    // An error may quote what the feed names (the package's file) or a
    // path, either of which may hold markup: the box shows it as it is.
    void aBoxShowsTheErrorAsText_data()
    {
        QTest::addColumn<bool>("download");
        QTest::newRow("download") << true;
        QTest::newRow("apply") << false;
    }
    void aBoxShowsTheErrorAsText()
    {
        QFETCH(bool, download);
        const QString markup = u"<b>x<img src=probe.png>"_s;
        tvtest::FakeUpdateFeed feed;
        if (download) {
            feed.publish(u"1.13.21"_s, "package", {}, QByteArray(64, 'a'));
            const QString name = markup + u"-full.tar.gz"_s;
            QVERIFY(QFile::rename(feed.packagePath(), QDir(feed.folder()).filePath(name)));
            feed.setDocument(feed.document().replace(feed.fileName().toUtf8(), name.toUtf8()));
        } else {
            feed.publish(u"1.13.21"_s, "package");
            useHelper(m_scratch.filePath(markup));
        }
        BoxAnswerer answerer({}, u"markup-%1-"_s.arg(QTest::currentDataTag()));
        auto updater = makeUpdater(feed.folder(), plainStart);
        QVERIFY(updater->checkAndUpdate());
        QCOMPARE(runUpdateLoop(), 1);
        deleteClosedWindows();

        QCOMPARE(answerer.boxes.size(), 1);
        const Box &box = answerer.boxes.first();
        QCOMPARE(box.title, download ? u"Download Failed"_s : u"Update Error"_s);
        QVERIFY2(box.text.contains(markup), qPrintable(box.text));
        QCOMPARE(box.textFormat, Qt::PlainText);
        QVERIFY(box.pictured);
    }
};

int main(int argc, char **argv)
{
    tvtest::TestEnvironment environment;
    QApplication application(argc, argv);
    TestStartupUpdater test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_startupupdater.moc"

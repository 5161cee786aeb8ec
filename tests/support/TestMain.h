#pragma once

#include "tests/support/PrivateNetwork.h"
#include "tests/support/TestEnvironment.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QtTest/QTest>

#include <cstdio>

// Like QTEST_MAIN, but every test process first gets private user folders
// (see TestEnvironment) before the application object exists.
#define TV_TEST_MAIN(TestObject)                                                                   \
    QTEST_MAIN_WRAPPER(TestObject, tvtest::TestEnvironment tvTestEnvironment;                     \
                       QTEST_QAPP_SETUP(QCoreApplication))

#define TV_TEST_GUI_MAIN(TestObject)                                                               \
    QTEST_MAIN_WRAPPER(TestObject, tvtest::TestEnvironment tvTestEnvironment;                     \
                       QTEST_QAPP_SETUP(QGuiApplication))

// Like TV_TEST_MAIN, for tests that start the LAN transport or build networks
// of their own: the process first moves into a PrivateNetwork (its own network
// and host-name namespaces, host name "pharmacy-pc"), so that nothing it
// binds or broadcasts reaches the machine's interfaces. A process that cannot
// do so fails.
#define TV_TEST_MAIN_PRIVATE_NETWORK(TestObject)                                                   \
    QTEST_MAIN_WRAPPER(                                                                            \
        TestObject,                                                                                \
        if (const QString tvNetworkError = tvtest::PrivateNetwork::enter();                        \
            !tvNetworkError.isEmpty()) {                                                           \
            std::fprintf(stderr, "FAIL: %s\n", qPrintable(tvNetworkError));                       \
            return 1;                                                                              \
        } tvtest::TestEnvironment tvTestEnvironment;                                               \
        QTEST_QAPP_SETUP(QCoreApplication))

#pragma once

#include "tests/support/TestEnvironment.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QtTest/QTest>

// Like QTEST_MAIN, but every test process first gets private user folders
// (see TestEnvironment) before the application object exists.
#define TV_TEST_MAIN(TestObject)                                                                   \
    QTEST_MAIN_WRAPPER(TestObject, tvtest::TestEnvironment tvTestEnvironment;                     \
                       QTEST_QAPP_SETUP(QCoreApplication))

#define TV_TEST_GUI_MAIN(TestObject)                                                               \
    QTEST_MAIN_WRAPPER(TestObject, tvtest::TestEnvironment tvTestEnvironment;                     \
                       QTEST_QAPP_SETUP(QGuiApplication))

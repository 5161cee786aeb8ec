#pragma once

#include <QString>

class QQmlApplicationEngine;

// A test build of the program reports its start-up choices, the order in
// which it builds and tears down its parts, and its teardown on standard
// error, so that tests of the whole program can see what otherwise leaves no
// trace. Only such a build turns the trace on, first thing in main; in the
// program itself startupTrace does nothing.
void enableStartupTrace();
void startupTrace(const QString &what);
// In a traced build, reports every frame the engine's window swaps ("trace:
// frame swapped"), so that a test can tell a window at rest from one that
// keeps drawing.
void traceFrames(QQmlApplicationEngine *engine);

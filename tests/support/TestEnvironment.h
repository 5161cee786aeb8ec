#pragma once

#include <QString>
#include <QTemporaryDir>

namespace tvtest {

// Gives the test process its own home, settings and application-data folders,
// so that no test reads or writes a real user's files. Made before the
// application object, torn down after it.
class TestEnvironment
{
public:
    TestEnvironment();
    ~TestEnvironment();

    TestEnvironment(const TestEnvironment &) = delete;
    TestEnvironment &operator=(const TestEnvironment &) = delete;

    static TestEnvironment *instance();

    QString root() const;
    QString settingsFile() const; // the per-user INI file every component opens
    QString appDataLocation() const;

private:
    QTemporaryDir m_root;
    static TestEnvironment *s_instance;
};

} // namespace tvtest

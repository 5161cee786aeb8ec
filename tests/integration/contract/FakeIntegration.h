#pragma once

#include "integration/contract/IntegrationApi.h"

// The smallest concrete integration: a partner that answers the connection
// test as told, and the usual tryActivate of the partners.
class FakeIntegration : public IntegrationApi
{
    Q_OBJECT
public:
    using IntegrationApi::IntegrationApi;

    bool reachable = false;
    int connectionTests = 0;

    bool testConnection() override
    {
        ++connectionTests;
        return reachable;
    }
    bool tryActivate() override
    {
        setActive(testConnection());
        return isActive();
    }
    QString identifier() const override { return QStringLiteral("corumlots"); }
};

#pragma once

#include <QString>

// Something with a fixed id of its own.
class IIdentifiable
{
public:
    virtual QString id() const = 0;

protected:
    // Objects are deleted through their QObject base, never through this one.
    ~IIdentifiable() = default;
};

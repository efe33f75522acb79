#pragma once

#include <QMetaType>
#include <QSharedPointer>
#include <QVariantMap>

// The outcome of a task: created once, never changed, shared between the task's
// signal handlers and released with the last reference. It turns itself into
// the map of values that the page receives.
class IResponse
{
public:
    virtual ~IResponse() = default;
    virtual QVariantMap toVariantMap() const = 0;
};

Q_DECLARE_METATYPE(QSharedPointer<IResponse>)

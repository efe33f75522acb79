#pragma once

#include <QExplicitlySharedDataPointer>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

#include "shell/QMLEventData.h"

// A value handle to shared event data that travels through signals, QML and
// QVariant. Copies share one data object, which goes with the last copy. A
// default-constructed event holds no data: type 0, empty class name, empty map.
class QMLEvent
{
    Q_GADGET
    Q_PROPERTY(int type READ type)
    Q_PROPERTY(QString className READ className)
public:
    // Takes shared ownership of `data`.
    explicit QMLEvent(QMLEventData* data = nullptr) : d(data) {}
    QMLEvent(const QMLEvent& other) = default;
    QMLEvent& operator=(const QMLEvent& other) = default;
    virtual ~QMLEvent() = default;

    int type() const { return d ? d->type() : 0; }
    QString className() const { return d ? d->className() : QString(); }
    Q_INVOKABLE QVariantMap toVariantMap() const { return d ? d->toVariantMap() : QVariantMap(); }

    bool isNull() const { return !d; }
    const QMLEventData* data() const { return d.data(); }

    // Makes the type known to queued connections under the name "QMLEvent".
    static void registerMetaType();

private:
    QExplicitlySharedDataPointer<QMLEventData> d;
};

Q_DECLARE_METATYPE(QMLEvent)

#pragma once

#include <QMetaObject>
#include <QSharedData>
#include <QString>
#include <QVariantMap>

// The shared, immutable data of an application event handed to QML and the
// page. Concrete event classes are gadgets derived from this one; their
// meta-properties, with "type" and "className" first, make up the map the
// page receives.
class QMLEventData : public QSharedData
{
    Q_GADGET
    Q_PROPERTY(int type READ type)
    Q_PROPERTY(QString className READ className)
public:
    explicit QMLEventData(const QMetaObject* metaObject) : m_metaObject(metaObject) {}
    virtual ~QMLEventData() = default;

    // The event type number of the concrete class.
    virtual int type() const = 0;
    // The concrete class's name, for example "QMLFileOpenEvent".
    QString className() const;
    // Every property of the concrete class, keyed by property name.
    QVariantMap toVariantMap() const;

private:
    const QMetaObject* m_metaObject;
};

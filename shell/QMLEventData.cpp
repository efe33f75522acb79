#include "shell/QMLEventData.h"

#include <QMetaProperty>

QString QMLEventData::className() const
{
    return QString::fromUtf8(m_metaObject->className());
}

QVariantMap QMLEventData::toVariantMap() const
{
    QVariantMap map;
    for (int i = 0; i < m_metaObject->propertyCount(); ++i) {
        const QMetaProperty property = m_metaObject->property(i);
        // Concrete classes derive from this one alone, so `this` is also the
        // address of the concrete gadget.
        map.insert(QString::fromUtf8(property.name()), property.readOnGadget(this));
    }
    return map;
}

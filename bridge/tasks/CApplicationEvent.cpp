/*
 * Keeps its own event and builds the map at each call.
 */
#include "bridge/tasks/CApplicationEvent.h"

CApplicationEvent::CApplicationEvent(QMLEvent event)
    : m_event(std::move(event))
{
}

QVariantMap CApplicationEvent::toVariantMap() const
{
    return m_event.toVariantMap();
}

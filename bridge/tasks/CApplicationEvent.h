#pragma once

#include "bridge/tasks/IResponse.h"
#include "shell/QMLEvent.h"

// An application event as the page receives it: the event's properties by
// name ("type", "className" and those of its data, such as "url").
class CApplicationEvent : public IResponse
{
public:
    explicit CApplicationEvent(QMLEvent event);

    QVariantMap toVariantMap() const override;

private:
    const QMLEvent m_event;
};

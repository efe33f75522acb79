#pragma once

#include "bridge/tasks/IResponse.h"

// The outcome of the application plugin's initialisation; it carries nothing.
class CApplicationResponse : public IResponse
{
public:
    QVariantMap toVariantMap() const override { return {}; }
};

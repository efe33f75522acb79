#pragma once

#include <QVariantList>

// What the USB device lister returns: 0 and the device maps, or a failure
// code and no devices.
struct UsbListResult
{
    int code = 0;
    QVariantList devices;
};

#pragma once

#include <QString>

#include "bridge/plugins/UsbListResult.h"

// Lists the USB devices that are plugged in, as the page sees them: one map
// per device with "idVendor", "idProduct" (lower-case hexadecimal),
// "serialNumber" (the device's serial, or the system's name for the device
// when it has none), and "product" and "manufacturer", which stay empty.
// Reads the sysfs tree below its root, /sys unless a test names another.
class Hardware
{
public:
    explicit Hardware(const QString& sysfsRoot = QStringLiteral("/sys"));

    // The devices below the sysfs root. Code 611 when the device folder
    // exists but cannot be listed; no USB subsystem at all is an empty list.
    UsbListResult getUSBDevices() const;

private:
    QString sysfsRoot;
};

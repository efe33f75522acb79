#pragma once

#include <QString>

#include "bridge/plugins/UsbListResult.h"

// Lists the USB devices that are plugged in, as the page sees them: one map
// per device with "idVendor", "idProduct" (lower-case hexadecimal),
// "serialNumber" (the device's serial, or the system's name for the device
// when it has none), and "product" and "manufacturer", which stay empty.
// Holds no state.
class Hardware
{
public:
    // The devices of the running system.
    UsbListResult getUSBDevices() const;
    // The devices of the sysfs tree below `sysfsRoot`. Code 611 when the
    // device folder exists but cannot be listed; no USB subsystem at all is
    // an empty list.
    UsbListResult getUSBDevices(const QString& sysfsRoot) const;
};

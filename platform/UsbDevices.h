#pragma once

#include <QList>
#include <QString>

namespace Platform {

// One USB device that the system has enumerated.
struct UsbDevice
{
    QString vendorId;      // lower-case hexadecimal, as the system writes it
    QString productId;     // lower-case hexadecimal, as the system writes it
    QString serialNumber;  // the device's serial, or the system's name for it when it has none
};

// The USB devices present, read from the sysfs tree below `sysfsRoot`
// (normally /sys): every entry of bus/usb/devices that is a device (one with
// idVendor and idProduct), root hubs left out, in the order of the entries'
// names. `readable` is false only when the device folder exists but cannot be
// listed; a system without a USB subsystem has no devices and is readable.
struct UsbDeviceList
{
    bool readable = true;
    QList<UsbDevice> devices;
};

UsbDeviceList usbDevices(const QString& sysfsRoot = QStringLiteral("/sys"));

} // namespace Platform

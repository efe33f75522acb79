/*
 * Turns the platform's USB device list into the maps that the page receives. Nothing is cached:
 * each call reads the devices below the root again.
 */
#include "bridge/plugins/Hardware.h"

#include "bridge/Constants.h"
#include "platform/UsbDevices.h"

#include <QVariantMap>

Hardware::Hardware(const QString& sysfsRoot)
    : sysfsRoot(sysfsRoot)
{
}

UsbListResult Hardware::getUSBDevices() const
{
    const Platform::UsbDeviceList list = Platform::usbDevices(sysfsRoot);
    UsbListResult result;
    // The code is what tells an unreadable folder from a machine without devices, since the list
    // is empty in both cases.
    if (!list.readable) {
        result.code = Constants::ErrorCode::UsbListUnreadable;
        return result;
    }
    for (const Platform::UsbDevice& device : list.devices) {
        result.devices.append(QVariantMap{{QStringLiteral("idVendor"), device.vendorId},
                                          {QStringLiteral("idProduct"), device.productId},
                                          {QStringLiteral("serialNumber"), device.serialNumber},
                                          {QStringLiteral("product"), QString()},
                                          {QStringLiteral("manufacturer"), QString()}});
    }
    return result;
}

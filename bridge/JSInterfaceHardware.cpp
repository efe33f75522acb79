// The page's device requests: mounted volumes and plugged-in USB devices.

#include "bridge/JSInterface.h"

#include <QStorageInfo>
#include <QVariantList>

// Answers two device queries from the page, each with a single reply sent before the method
// returns. The volume query copies what Qt reports at that moment and has no failure reply, while
// the USB query passes on either the list or the error code that the hardware member returns.
void JSInterface::getMountedDevices(const QString& uuid)
{
    QVariantList devices;
    const QList<QStorageInfo> volumes = QStorageInfo::mountedVolumes();
    // No volume is filtered out, so the page has to look at isValid and isReady before it relies
    // on the sizes.
    for (const QStorageInfo& volume : volumes) {
        devices.append(QVariantMap{{QStringLiteral("name"), volume.name()},
                                   {QStringLiteral("isValid"), volume.isValid()},
                                   {QStringLiteral("isReady"), volume.isReady()},
                                   {QStringLiteral("rootPath"), volume.rootPath()},
                                   {QStringLiteral("isReadOnly"), volume.isReadOnly()},
                                   {QStringLiteral("displayName"), volume.displayName()},
                                   {QStringLiteral("bytesTotal"), volume.bytesTotal()},
                                   {QStringLiteral("bytesAvailable"), volume.bytesAvailable()},
                                   {QStringLiteral("bytesFree"), volume.bytesFree()},
                                   {QStringLiteral("device"), volume.device()}});
    }
    reply(QStringLiteral("getMountedDevicesDone"),
          {{QStringLiteral("uuid"), uuid}, {QStringLiteral("devices"), devices}});
}

void JSInterface::getUSBDevices(const QString& uuid)
{
    const UsbListResult result = hardware.getUSBDevices();
    // Zero means success; any other code goes to the page unchanged, and the device list is then
    // left out.
    if (result.code != 0) {
        reply(QStringLiteral("getUSBDevicesFail"),
              {{QStringLiteral("uuid"), uuid}, {QStringLiteral("code"), result.code}});
        return;
    }
    reply(QStringLiteral("getUSBDevicesDone"),
          {{QStringLiteral("uuid"), uuid}, {QStringLiteral("devices"), result.devices}});
}

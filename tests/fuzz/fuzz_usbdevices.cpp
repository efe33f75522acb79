// Fuzz target for the USB device lister: a sysfs device folder of arbitrary
// entries and attribute files gives exactly its devices, in name order, each
// with a vendor and product id and a serial number, and never a root hub or
// an entry without ids.
//
// Input: entries separated by 0x00. In an entry, the bytes before the first
// 0x01 make its name (mapped onto the characters sysfs names use); the rest
// is split at 0x01 into the contents of idVendor, idProduct and serial, each
// file written only when its part is there.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>

#include "platform/UsbDevices.h"

namespace {

void check(bool promise)
{
    if (!promise)
        __builtin_trap();
}

struct Entry
{
    QList<QByteArray> attributes;   // idVendor, idProduct, serial: as many as given
};

// What a reader of an attribute file sees: its first line, without blanks.
QString attributeText(const QByteArray& contents)
{
    const int end = contents.indexOf('\n');
    return QString::fromUtf8(end < 0 ? contents : contents.left(end + 1)).trimmed();
}

bool writeFile(const QString& path, const QByteArray& contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const char alphabet[] = "0123456789-.:usbUSB";
    const QByteArray input(reinterpret_cast<const char*>(data), int(qMin<size_t>(size, 1 << 14)));

    QMap<QString, Entry> entries;
    for (const QByteArray& chunk : input.split('\0')) {
        QList<QByteArray> parts = chunk.split('\x01');
        QString name;
        for (const char byte : parts.takeFirst())
            name += QLatin1Char(alphabet[uchar(byte) % (sizeof(alphabet) - 1)]);
        if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || entries.contains(name)
            || entries.size() >= 16)
            continue;
        entries.insert(name, Entry{parts.mid(0, 3)});
    }

    QTemporaryDir root;
    if (!root.isValid())
        return 0;
    const QString folder = root.path() + QStringLiteral("/bus/usb/devices");
    static const char* const files[] = {"idVendor", "idProduct", "serial"};
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        if (!QDir().mkpath(folder + QLatin1Char('/') + it.key()))
            return 0;
        for (int i = 0; i < it->attributes.size(); ++i) {
            if (!writeFile(folder + QLatin1Char('/') + it.key() + QLatin1Char('/') + QLatin1String(files[i]),
                           it->attributes.at(i)))
                return 0;
        }
    }

    const Platform::UsbDeviceList list = Platform::usbDevices(root.path());
    check(list.readable);

    // The devices expected, in the order of their names.
    QList<Platform::UsbDevice> expected;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        if (it.key().startsWith(QLatin1Char('.')) || it.key().startsWith(QLatin1String("usb")))
            continue;
        const QList<QByteArray>& attributes = it->attributes;
        const QString vendor = attributes.size() > 0 ? attributeText(attributes.at(0)) : QString();
        const QString product = attributes.size() > 1 ? attributeText(attributes.at(1)) : QString();
        if (vendor.isEmpty() || product.isEmpty())
            continue;
        QString serial = attributes.size() > 2 ? attributeText(attributes.at(2)) : QString();
        if (serial.isEmpty())
            serial = it.key();
        expected.append({vendor, product, serial});
    }

    check(list.devices.size() == expected.size());
    for (int i = 0; i < expected.size() && i < list.devices.size(); ++i) {
        const Platform::UsbDevice& device = list.devices.at(i);
        check(device.vendorId == expected.at(i).vendorId);
        check(device.productId == expected.at(i).productId);
        check(device.serialNumber == expected.at(i).serialNumber);
        check(!device.serialNumber.isEmpty() && !device.vendorId.contains(QLatin1Char('\n')));
    }
    return 0;
}

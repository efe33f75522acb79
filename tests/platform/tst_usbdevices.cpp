// The USB device lister over sysfs trees made by the test, and over the
// running system's own tree.

#include "platform/UsbDevices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

namespace {

bool writeFile(const QString& path, const QByteArray& contents)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

// One entry of a fake bus/usb/devices folder: as on a real system, a link to
// the entry's folder in the device tree, holding the given attribute files.
bool addEntry(const QString& sysfs, const QString& name, const QMap<QString, QByteArray>& attributes)
{
    const QString device = sysfs + "/devices/pci0000:00/" + name;
    if (!QDir().mkpath(device))
        return false;
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
        if (!writeFile(device + "/" + it.key(), it.value()))
            return false;
    }
    QDir().mkpath(sysfs + "/bus/usb/devices");
    return QFile::link(device, sysfs + "/bus/usb/devices/" + name);
}

QStringList describe(const QList<Platform::UsbDevice>& devices)
{
    QStringList lines;
    for (const auto& device : devices)
        lines << device.vendorId + ":" + device.productId + " " + device.serialNumber;
    return lines;
}

} // namespace

class TestUsbDevices : public QObject
{
    Q_OBJECT

private slots:
    void listsDevicesOnly();
    void noUsbSubsystemIsAnEmptyList_data();
    void noUsbSubsystemIsAnEmptyList();
    void unreadableDeviceFolderFails();
    void runningSystem();
};

void TestUsbDevices::listsDevicesOnly()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString sysfs = root.path();
    // A root hub, a device with a serial, one without, and two interfaces.
    QVERIFY(addEntry(sysfs, "usb1", {{"idVendor", "1d6b\n"}, {"idProduct", "0002\n"}, {"serial", "0000:00:14.0\n"}}));
    QVERIFY(addEntry(sysfs, "1-1", {{"idVendor", "046d\n"}, {"idProduct", "c52b\n"}, {"serial", "5A3C9F01\n"}}));
    QVERIFY(addEntry(sysfs, "1-1:1.0", {{"bInterfaceClass", "03\n"}}));
    QVERIFY(addEntry(sysfs, "1-1.2", {{"idVendor", "0bda\n"}, {"idProduct", "8153\n"}}));
    QVERIFY(addEntry(sysfs, "1-1.2:1.0", {{"bInterfaceClass", "ff\n"}}));
    // A device whose serial file is empty counts as one without a serial.
    QVERIFY(addEntry(sysfs, "2-3", {{"idVendor", "0781\n"}, {"idProduct", "5581\n"}, {"serial", "\n"}}));

    const Platform::UsbDeviceList list = Platform::usbDevices(sysfs);
    QVERIFY(list.readable);
    QCOMPARE(describe(list.devices),
             (QStringList{"046d:c52b 5A3C9F01", "0bda:8153 1-1.2", "0781:5581 2-3"}));
}

void TestUsbDevices::noUsbSubsystemIsAnEmptyList_data()
{
    QTest::addColumn<QString>("layout");
    QTest::newRow("no bus folder") << "";
    QTest::newRow("no devices folder") << "bus/usb";
    QTest::newRow("empty devices folder") << "bus/usb/devices";
}

void TestUsbDevices::noUsbSubsystemIsAnEmptyList()
{
    QFETCH(QString, layout);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    if (!layout.isEmpty())
        QVERIFY(QDir().mkpath(root.filePath(layout)));

    const Platform::UsbDeviceList list = Platform::usbDevices(root.path());
    QVERIFY(list.readable);
    QVERIFY(list.devices.isEmpty());
}

void TestUsbDevices::unreadableDeviceFolderFails()
{
    // Something stands where the device folder should be, but cannot be listed.
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(writeFile(root.filePath("bus/usb/devices"), "not a folder"));

    const Platform::UsbDeviceList list = Platform::usbDevices(root.path());
    QVERIFY(!list.readable);
    QVERIFY(list.devices.isEmpty());
}

void TestUsbDevices::runningSystem()
{
    // What the system's own tree holds, read here entry by entry.
    QStringList expected;
    const QDir devices("/sys/bus/usb/devices");
    for (const QString& name : devices.entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString vendor = QFileInfo(devices.filePath(name + "/idVendor")).exists() ? name : QString();
        if (vendor.isEmpty() || name.startsWith("usb"))
            continue;
        expected << name;
    }

    const Platform::UsbDeviceList list = Platform::usbDevices();
    QVERIFY(list.readable);
    QCOMPARE(list.devices.size(), expected.size());
    for (const auto& device : list.devices) {
        QCOMPARE(device.vendorId, device.vendorId.toLower());
        QVERIFY(!device.vendorId.isEmpty());
        QVERIFY(!device.productId.isEmpty());
        QVERIFY(!device.serialNumber.isEmpty());
    }
}

QTEST_GUILESS_MAIN(TestUsbDevices)
#include "tst_usbdevices.moc"

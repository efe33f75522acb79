#include "platform/UsbDevices.h"

#include <QFile>
#include <QStringList>

#include <dirent.h>
#include <cerrno>
#include <memory>

namespace Platform {

namespace {

// The first line of a small attribute file, without surrounding blanks; a
// null string when the file cannot be read.
QString readAttribute(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readLine(4096)).trimmed();
}

struct DirCloser
{
    void operator()(DIR* dir) const { closedir(dir); }
};

} // namespace

UsbDeviceList usbDevices(const QString& sysfsRoot)
{
    UsbDeviceList list;
    const QString folder = sysfsRoot + QStringLiteral("/bus/usb/devices");

    const std::unique_ptr<DIR, DirCloser> dir(opendir(QFile::encodeName(folder).constData()));
    if (!dir) {
        // No USB subsystem at all is an empty list, not a failure.
        list.readable = (errno == ENOENT);
        return list;
    }

    QStringList names;
    for (;;) {
        errno = 0;   // readdir tells its end from a failure only by errno
        const dirent* entry = readdir(dir.get());
        if (!entry)
            break;
        names << QFile::decodeName(entry->d_name);
    }
    if (errno != 0) {
        list.readable = false;
        return list;
    }
    names.sort();

    for (const QString& name : qAsConst(names)) {
        // Root hubs stand for the controllers, not for plugged-in devices.
        if (name.startsWith(QLatin1Char('.')) || name.startsWith(QLatin1String("usb")))
            continue;
        const QString device = folder + QLatin1Char('/') + name;
        const QString vendor = readAttribute(device + QStringLiteral("/idVendor"));
        const QString product = readAttribute(device + QStringLiteral("/idProduct"));
        // Interfaces (such as 1-1:1.0) have neither.
        if (vendor.isEmpty() || product.isEmpty())
            continue;
        QString serial = readAttribute(device + QStringLiteral("/serial"));
        if (serial.isEmpty())
            serial = name;
        list.devices.append({vendor, product, serial});
    }
    return list;
}

} // namespace Platform

#include "content/ZipEntryDevice.h"

#include "content/ZipHandle.h"
#include "content/ZipHandlePool.h"
#include "content/zipCryptoCheck.h"


namespace {

constexpr unsigned long dataDescriptorFlag = 0x8;

// The byte against which the decrypted encryption header is checked.
quint8 checkByteOf(const ZipEntryLocation& info)
{
    if (info.flags & dataDescriptorFlag)
        return static_cast<quint8>((info.dosDate >> 8) & 0xFF);
    return static_cast<quint8>((info.crc >> 24) & 0xFF);
}

// Whether the password fits the entry that is open on `handle`. The zip
// library has consumed the encryption header in front of the data without
// checking it, so it is read again from the file.
bool passwordFits(ZipHandle& handle, const ZipEntryLocation& info, const QByteArray& password)
{
    const auto dataStart = static_cast<qint64>(unzGetCurrentFileZStreamPos64(handle.zip().getUnzFile()));
    if (dataStart < zipCryptoHeaderSize)
        return false;
    const QByteArray header = handle.readRaw(dataStart - zipCryptoHeaderSize, zipCryptoHeaderSize);
    return zipCryptoPasswordMatches(header, password, checkByteOf(info));
}

} // namespace

ZipEntryDevice::ZipEntryDevice(std::shared_ptr<ZipHandlePool> pool, std::unique_ptr<ZipHandle> archive,
                               std::unique_ptr<ZipEntryReader> entry, qint64 size)
    : m_pool(std::move(pool)), m_archive(std::move(archive)), m_entry(std::move(entry)), m_size(size)
{
}

ZipEntryDevice::~ZipEntryDevice()
{
    ZipEntryDevice::close();
    m_entry.reset();
    m_pool->give(std::move(m_archive));
}

std::unique_ptr<ZipEntryDevice> ZipEntryDevice::openEntry(const std::shared_ptr<ZipHandlePool>& pool,
                                                          const ZipEntryLocation& entry, const QByteArray& password,
                                                          int* error)
{
    std::unique_ptr<ZipHandle> archive = pool->take(error);
    if (!archive)
        return nullptr;
    unzFile handle = archive->zip().getUnzFile();
    int result = unzGoToFilePos64(handle, &entry.position);
    if (result != UNZ_OK) {
        *error = result;
        return nullptr;
    }

    // The password applies to encrypted entries only: given to a plain entry
    // the zip library would scramble it. Without the right password an
    // encrypted entry would only read as noise, a damaged stream to the zip
    // library, and is refused as such.
    auto reader = std::make_unique<ZipEntryReader>(handle);
    result = reader->open(password.isEmpty() ? nullptr : password.constData());
    if (result == UNZ_OK && entry.isEncrypted() && !passwordFits(*archive, entry, password))
        result = UNZ_CRCERROR;
    if (result != UNZ_OK) {
        *error = result;
        reader.reset();
        pool->give(std::move(archive));
        return nullptr;
    }

    std::unique_ptr<ZipEntryDevice> device(
        new ZipEntryDevice(pool, std::move(archive), std::move(reader), entry.size));
    device->QIODevice::open(QIODevice::ReadOnly);
    *error = UNZ_OK;
    return device;
}

qint64 ZipEntryDevice::bytesAvailable() const
{
    if (!isOpen() || m_failed)
        return QIODevice::bytesAvailable();
    return qMax<qint64>(0, m_size - m_entry->consumed()) + QIODevice::bytesAvailable();
}

bool ZipEntryDevice::atEnd() const
{
    // A damaged entry never reaches its end: readers that look at atEnd()
    // after a failed read (the web engine does) take the failure for what it
    // is instead of for the end of the data.
    if (m_failed)
        return false;
    return bytesAvailable() == 0;
}

void ZipEntryDevice::close()
{
    if (m_entry)
        m_entry->close();
    if (isOpen())
        QIODevice::close();
}

qint64 ZipEntryDevice::readData(char* data, qint64 maxSize)
{
    if (m_failed)
        return -1;
    if (maxSize <= 0)
        return 0;
    const qint64 read = m_entry->read(data, maxSize);
    if (read < 0) {
        m_failed = true;
        setErrorString(QStringLiteral("damaged zip entry (zip error %1)").arg(m_entry->error()));
    }
    return read;
}

qint64 ZipEntryDevice::writeData(const char*, qint64)
{
    return -1;
}

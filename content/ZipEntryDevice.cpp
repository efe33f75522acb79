#include "content/ZipEntryDevice.h"

#include "content/ZipHandle.h"
#include "content/ZipHandlePool.h"
#include "content/zipCryptoCheck.h"

#include <limits>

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

ZipEntryDevice::ZipEntryDevice(std::shared_ptr<ZipHandlePool> pool, std::unique_ptr<ZipHandle> archive, qint64 size)
    : m_pool(std::move(pool)), m_archive(std::move(archive)), m_size(size)
{
}

ZipEntryDevice::~ZipEntryDevice()
{
    ZipEntryDevice::close();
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
    const bool encrypted = entry.isEncrypted();
    if (encrypted && password.isEmpty()) {
        pool->give(std::move(archive));
        *error = UNZ_CRCERROR;
        return nullptr;
    }
    result = unzOpenCurrentFile3(handle, nullptr, nullptr, 0, encrypted ? password.constData() : nullptr);
    if (result != UNZ_OK) {
        *error = result;
        return nullptr;
    }
    if (encrypted && !passwordFits(*archive, entry, password)) {
        unzCloseCurrentFile(handle);
        pool->give(std::move(archive));
        *error = UNZ_CRCERROR;
        return nullptr;
    }

    std::unique_ptr<ZipEntryDevice> device(
        new ZipEntryDevice(pool, std::move(archive), entry.size));
    device->QIODevice::open(QIODevice::ReadOnly);
    *error = UNZ_OK;
    return device;
}

qint64 ZipEntryDevice::bytesAvailable() const
{
    if (!isOpen() || m_failed)
        return QIODevice::bytesAvailable();
    return qMax<qint64>(0, m_size - m_consumed) + QIODevice::bytesAvailable();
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
    if (m_entryOpen && m_archive) {
        unzCloseCurrentFile(m_archive->zip().getUnzFile());
        m_entryOpen = false;
    }
    if (isOpen())
        QIODevice::close();
}

qint64 ZipEntryDevice::readData(char* data, qint64 maxSize)
{
    if (m_failed)
        return -1;
    if (!m_entryOpen || maxSize <= 0)
        return 0;
    unzFile handle = m_archive->zip().getUnzFile();
    const auto chunk = static_cast<unsigned>(qMin<qint64>(maxSize, std::numeric_limits<int>::max()));
    const int read = unzReadCurrentFile(handle, data, chunk);
    if (read < 0)
        return fail(read);
    // The zip library ends quietly when the compressed data stop before the
    // entry's declared size (a truncated or damaged archive): that is no end
    // but a damaged entry.
    if (read == 0 && m_consumed < m_size)
        return fail(UNZ_BADZIPFILE);
    m_consumed += read;
    // The entry's checksum is known once its last declared byte has been
    // read. It is checked with that byte, not on a further read, so that a
    // reader that stops at atEnd() learns of a damaged entry too: the last
    // block is then not delivered.
    if (m_consumed >= m_size) {
        const int closed = unzCloseCurrentFile(handle);
        m_entryOpen = false;
        if (closed != UNZ_OK)
            return fail(closed);
    }
    return read;
}

qint64 ZipEntryDevice::fail(int zipError)
{
    if (m_entryOpen) {
        unzCloseCurrentFile(m_archive->zip().getUnzFile());
        m_entryOpen = false;
    }
    m_failed = true;
    setErrorString(QStringLiteral("damaged zip entry (zip error %1)").arg(zipError));
    return -1;
}

qint64 ZipEntryDevice::writeData(const char*, qint64)
{
    return -1;
}

#include "content/ZipEntryDevice.h"

#include "content/zipCryptoCheck.h"

#include <quazip.h>

#include <limits>

namespace {

constexpr unsigned long encryptedFlag = 0x1;
constexpr unsigned long dataDescriptorFlag = 0x8;

// The byte against which the decrypted encryption header is checked.
quint8 checkByteOf(const unz_file_info64& info)
{
    if (info.flag & dataDescriptorFlag)
        return static_cast<quint8>((info.dosDate >> 8) & 0xFF);
    return static_cast<quint8>((info.crc >> 24) & 0xFF);
}

// Reads the entry's encryption header as stored, without decrypting it.
int readEncryptionHeader(unzFile handle, QByteArray* header)
{
    int method = 0;
    int level = 0;
    const int opened = unzOpenCurrentFile3(handle, &method, &level, 1, nullptr);
    if (opened != UNZ_OK)
        return opened;
    header->resize(zipCryptoHeaderSize);
    const int read = unzReadCurrentFile(handle, header->data(), zipCryptoHeaderSize);
    const int closed = unzCloseCurrentFile(handle);
    if (read < 0)
        return read;
    if (read != zipCryptoHeaderSize)
        return UNZ_BADZIPFILE;
    return closed;
}

} // namespace

ZipEntryDevice::ZipEntryDevice(std::unique_ptr<QuaZip> archive, qint64 size)
    : m_archive(std::move(archive)), m_size(size)
{
}

ZipEntryDevice::~ZipEntryDevice()
{
    ZipEntryDevice::close();
}

std::unique_ptr<ZipEntryDevice> ZipEntryDevice::openEntry(const QString& zipName, const unz64_file_pos& position,
                                                          const QByteArray& password, int* error)
{
    auto archive = std::make_unique<QuaZip>(zipName);
    if (!archive->open(QuaZip::mdUnzip)) {
        *error = archive->getZipError();
        return nullptr;
    }
    unzFile handle = archive->getUnzFile();
    int result = unzGoToFilePos64(handle, &position);
    unz_file_info64 info{};
    if (result == UNZ_OK)
        result = unzGetCurrentFileInfo64(handle, &info, nullptr, 0, nullptr, 0, nullptr, 0);
    if (result != UNZ_OK) {
        *error = result;
        return nullptr;
    }

    const bool encrypted = (info.flag & encryptedFlag) != 0;
    if (encrypted) {
        // Without the right password the entry would only read as noise; a
        // damaged stream is what the zip library reports for that.
        if (password.isEmpty()) {
            *error = UNZ_CRCERROR;
            return nullptr;
        }
        QByteArray header;
        result = readEncryptionHeader(handle, &header);
        if (result != UNZ_OK) {
            *error = result;
            return nullptr;
        }
        if (!zipCryptoPasswordMatches(header, password, checkByteOf(info))) {
            *error = UNZ_CRCERROR;
            return nullptr;
        }
    }

    result = unzOpenCurrentFile3(handle, nullptr, nullptr, 0, encrypted ? password.constData() : nullptr);
    if (result != UNZ_OK) {
        *error = result;
        return nullptr;
    }
    std::unique_ptr<ZipEntryDevice> device(
        new ZipEntryDevice(std::move(archive), static_cast<qint64>(info.uncompressed_size)));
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
    return bytesAvailable() == 0;
}

void ZipEntryDevice::close()
{
    if (m_entryOpen && m_archive) {
        unzCloseCurrentFile(m_archive->getUnzFile());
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
    const auto chunk = static_cast<unsigned>(qMin<qint64>(maxSize, std::numeric_limits<int>::max()));
    const int read = unzReadCurrentFile(m_archive->getUnzFile(), data, chunk);
    if (read > 0) {
        m_consumed += read;
        return read;
    }
    // End of the entry or an error: closing the entry verifies its CRC.
    const int closed = unzCloseCurrentFile(m_archive->getUnzFile());
    m_entryOpen = false;
    if (read < 0 || closed != UNZ_OK) {
        m_failed = true;
        setErrorString(QStringLiteral("zip error %1").arg(read < 0 ? read : closed));
        return -1;
    }
    m_consumed = m_size;
    return 0;
}

qint64 ZipEntryDevice::writeData(const char*, qint64)
{
    return -1;
}

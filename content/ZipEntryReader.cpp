/*
 * Reads one zip entry as a stream and holds it to its declared size and CRC. Opening resets the
 * counters and takes flags and size from the directory; each read adds to the count, and reaching
 * the size closes the library's entry at once, because that close reports a CRC mismatch. The
 * first failure stays in m_error and blocks reading until the entry is opened again. The name
 * functions at the end work on the archive's current entry without a reader.
 */
#include "content/ZipEntryReader.h"

#include <QTextCodec>

#include <quazip.h>

#include <limits>

ZipEntryReader::ZipEntryReader(unzFile handle) : m_handle(handle) {}

ZipEntryReader::~ZipEntryReader()
{
    close();
}

int ZipEntryReader::open(const char* password)
{
    unz_file_info64 info{};
    const int result = unzGetCurrentFileInfo64(m_handle, &info, nullptr, 0, nullptr, 0, nullptr, 0);
    if (result != UNZ_OK) {
        close();
        return m_error = result;
    }
    return open(info, password);
}

int ZipEntryReader::open(const unz_file_info64& info, const char* password)
{
    close();
    m_consumed = 0;
    m_whole = false;
    m_error = UNZ_OK;
    m_flags = info.flag;
    // The declared size is unsigned: a value above the qint64 maximum would turn negative and make
    // the first read look complete.
    m_size = static_cast<qint64>(qMin<quint64>(info.uncompressed_size, quint64(std::numeric_limits<qint64>::max())));
    if (isEncrypted() && !password)
        return m_error = UNZ_CRCERROR;
    const int result = unzOpenCurrentFile3(m_handle, nullptr, nullptr, 0, isEncrypted() ? password : nullptr);
    if (result != UNZ_OK)
        return m_error = result;
    m_open = true;
    return UNZ_OK;
}

qint64 ZipEntryReader::read(char* data, qint64 maxSize)
{
    if (m_error != UNZ_OK)
        return -1;
    if (!m_open || m_whole)
        return 0;
    int got = 0;
    if (maxSize > 0) {
        // The library returns its count as an int, so a 3 GiB request yields at most 2147483647
        // bytes and the caller must ask again.
        const auto chunk = static_cast<unsigned>(qMin<qint64>(maxSize, std::numeric_limits<int>::max()));
        got = unzReadCurrentFile(m_handle, data, chunk);
        if (got < 0)
            return fail(got);
        // Data that end before the declared size are a damaged entry, not
        // its end.
        if (got == 0 && m_consumed < m_size)
            return fail(UNZ_BADZIPFILE);
        m_consumed += got;
    }
    // With 10 declared bytes and reads of 8, the second read brings the count to 10 and closes
    // here; a bad CRC turns its 2 bytes into -1. An empty entry gets here on its first read.
    if (m_consumed >= m_size) {
        const int closed = unzCloseCurrentFile(m_handle);
        // Cleared before fail(), whose close() would otherwise close the entry a second time.
        m_open = false;
        if (closed != UNZ_OK)
            return fail(closed);
        m_whole = true;
    }
    return got;
}

void ZipEntryReader::close()
{
    if (m_open) {
        unzCloseCurrentFile(m_handle);
        m_open = false;
    }
}

qint64 ZipEntryReader::fail(int error)
{
    close();
    m_error = error != UNZ_OK ? error : UNZ_BADZIPFILE;
    return -1;
}

namespace {

bool readEntryName(QuaZip& archive, const unz_file_info64& info, QString* name)
{
    // Sized exactly, with no room for a terminator, so decoding must go by the length.
    QByteArray bytes(static_cast<int>(info.size_filename), Qt::Uninitialized);
    if (!bytes.isEmpty()
        && unzGetCurrentFileInfo64(archive.getUnzFile(), nullptr, bytes.data(), static_cast<uLong>(bytes.size()),
                                   nullptr, 0, nullptr, 0)
               != UNZ_OK)
        return false;
    if ((info.flag & UNZ_ENCODING_UTF8) || archive.isUtf8Enabled())
        *name = QString::fromUtf8(bytes.constData(), bytes.size());
    else
        *name = archive.getFileNameCodec()->toUnicode(bytes);
    return true;
}

} // namespace

QString zipEntryName(QuaZip& archive, const unz_file_info64& info)
{
    QString name;
    return readEntryName(archive, info, &name) ? name : QString();
}

bool currentZipEntry(QuaZip& archive, unz_file_info64* info, QString* name)
{
    // The order matters: the name's length and encoding flag come from the info filled first.
    return unzGetCurrentFileInfo64(archive.getUnzFile(), info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK
           && readEntryName(archive, *info, name);
}

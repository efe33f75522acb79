/*
 * Serves the content of one archive entry through QIODevice, copying stored bytes straight from
 * the file or inflating deflated ones. readData clips a request to the entry, fetches the bytes
 * with readStored or readDeflated, and passes them to checksum before reporting them. The
 * decoder's position and the checksummed prefix persist between calls, so a forward read goes on
 * where the last one stopped. Read errors go through fail, which sets m_failed for good, so later
 * reads fail too.
 */
#include "qelbox/EntryDevice.h"

#include "qelbox/ArchiveFile.h"

#include <zlib.h>

#include <algorithm>

namespace qelbox {

namespace {
constexpr quint64 inputBlock = 64 * 1024;
}

struct EntryDevice::Inflater
{
    // Negative window bits make zlib expect raw deflate data, without a zlib header or trailing
    // checksum.
    Inflater() { ok = inflateInit2(&stream, -MAX_WBITS) == Z_OK; }
    ~Inflater()
    {
        if (ok)
            inflateEnd(&stream);
    }
    // The zlib state behind stream is freed by inflateEnd, so a copied object would free it twice.
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // inflateReset leaves the input fields alone. They are cleared along with consumed, so that
    // the next read loads the payload from its start instead of feeding leftover bytes to a fresh
    // decoder.
    void restart()
    {
        inflateReset(&stream);
        stream.next_in = nullptr;
        stream.avail_in = 0;
        consumed = 0;
        produced = 0;
        ended = false;
    }

    z_stream stream{};
    bool ok = false;
    bool ended = false;        // the deflate stream reached its end
    QByteArray input;
    quint64 consumed = 0;      // payload bytes read into `input` so far
    quint64 produced = 0;      // content bytes decoded so far
};

EntryDevice::EntryDevice(std::shared_ptr<const ArchiveFile> file, const Location& location)
    : m_file(std::move(file)), m_location(location)
{
    if (m_location.deflated) {
        m_inflater = std::make_unique<Inflater>();
        // A 1000-byte payload gets a 1000-byte buffer, a larger one at most 65536 bytes; the
        // minimum of 1 keeps the buffer from being empty.
        m_inflater->input.resize(int(std::min(inputBlock, std::max<quint64>(m_location.storedSize, 1))));
    }
}

EntryDevice::~EntryDevice() = default;

bool EntryDevice::seek(qint64 pos)
{
    // The end itself is a valid position, where a read gives 0. Seeking decodes nothing;
    // readDeflated catches up at the next read.
    if (pos < 0 || quint64(pos) > m_location.size)
        return false;
    return QIODevice::seek(pos);
}

qint64 EntryDevice::fail(const QString& reason)
{
    m_failed = true;
    setErrorString(reason);
    return -1;
}

qint64 EntryDevice::readData(char* data, qint64 maxSize)
{
    if (m_failed)
        return -1;
    const quint64 at = quint64(pos());
    if (at >= m_location.size || maxSize <= 0) {
        // An empty entry never reaches checksum, so its recorded value is tested here.
        if (m_location.size == 0 && m_location.crc != 0)
            return fail(QStringLiteral("entry checksum mismatch"));
        return 0;
    }
    const quint64 length = std::min(quint64(maxSize), m_location.size - at);

    qint64 got = 0;
    if (m_location.deflated) {
        got = readDeflated(at, data, length);
        if (got < 0)
            return -1;
    } else {
        if (!readStored(at, data, length))
            return fail(QStringLiteral("entry data cannot be read"));
        got = qint64(length);
    }

    checksum(at, data, quint64(got));
    if (m_failed)
        return -1;
    return got;
}

bool EntryDevice::readStored(quint64 at, char* data, quint64 length)
{
    return m_file->readAt(m_location.dataOffset + at, data, length);
}

void EntryDevice::checksum(quint64 at, const char* data, quint64 length)
{
    const quint64 end = at + length;
    // Only bytes that continue the prefix count. With m_crcEnd at 100, a read of 60 to 149 skips
    // 40 bytes and adds the other 50, while a read at 120 would leave a gap and is ignored.
    if (at > m_crcEnd || end <= m_crcEnd)
        return;
    const quint64 skip = m_crcEnd - at;
    // zlib's crc32 takes at most 4 GiB a call.
    for (quint64 done = skip; done < length;) {
        const uInt chunk = uInt(std::min<quint64>(length - done, 1u << 30));
        m_crc = quint32(crc32(m_crc, reinterpret_cast<const Bytef*>(data + done), chunk));
        done += chunk;
    }
    m_crcEnd = end;
    if (m_crcEnd == m_location.size && m_crc != m_location.crc)
        fail(QStringLiteral("entry checksum mismatch"));
}

qint64 EntryDevice::readDeflated(quint64 at, char* data, quint64 length)
{
    Inflater& z = *m_inflater;
    if (!z.ok)
        return fail(QStringLiteral("cannot start decompression"));
    // The decoder cannot step back: with 5000 bytes produced, a read at 1000 restarts it and then
    // skips 1000 bytes.
    if (at < z.produced)
        z.restart();
    if (at > z.produced && !skipDeflated(at))
        return -1;

    quint64 done = 0;
    while (done < length) {
        if (z.ended)
            return fail(QStringLiteral("compressed entry ends early"));
        // Input is loaded only once the last block is used up, because loading overwrites the
        // buffer that next_in points into.
        if (z.stream.avail_in == 0 && z.consumed < m_location.storedSize) {
            const quint64 block = std::min<quint64>(quint64(z.input.size()), m_location.storedSize - z.consumed);
            if (!m_file->readAt(m_location.dataOffset + z.consumed, z.input.data(), block))
                return fail(QStringLiteral("entry data cannot be read"));
            z.consumed += block;
            z.stream.next_in = reinterpret_cast<Bytef*>(z.input.data());
            z.stream.avail_in = uInt(block);
        }
        const uInt room = uInt(std::min<quint64>(length - done, 1u << 30));
        z.stream.next_out = reinterpret_cast<Bytef*>(data + done);
        z.stream.avail_out = room;
        const uInt inputBefore = z.stream.avail_in;
        const int ret = inflate(&z.stream, Z_NO_FLUSH);
        const quint64 made = room - z.stream.avail_out;
        // Z_BUF_ERROR alone may just mean that more input is needed. With input at hand and
        // nothing consumed or made, the loop would never end.
        if (ret == Z_BUF_ERROR && made == 0 && inputBefore != 0 && z.stream.avail_in == inputBefore)
            return fail(QStringLiteral("compressed entry is damaged"));
        done += made;
        z.produced += made;
        if (ret == Z_STREAM_END) {
            z.ended = true;
            continue;
        }
        if (ret == Z_BUF_ERROR && z.stream.avail_in == 0 && z.consumed == m_location.storedSize)
            return fail(QStringLiteral("compressed entry is truncated"));
        if (ret != Z_OK && ret != Z_BUF_ERROR)
            return fail(QStringLiteral("compressed entry is damaged"));
    }

    if (z.produced == m_location.size) {
        // The content is complete: the stream must end here, with nothing
        // left of the payload.
        char extra;
        // All content can be out before inflate has seen the end mark. One spare output byte lets
        // it go on, and if that byte gets filled, the stream holds more than size.
        while (!z.ended) {
            if (z.stream.avail_in == 0 && z.consumed < m_location.storedSize) {
                const quint64 block =
                    std::min<quint64>(quint64(z.input.size()), m_location.storedSize - z.consumed);
                if (!m_file->readAt(m_location.dataOffset + z.consumed, z.input.data(), block))
                    return fail(QStringLiteral("entry data cannot be read"));
                z.consumed += block;
                z.stream.next_in = reinterpret_cast<Bytef*>(z.input.data());
                z.stream.avail_in = uInt(block);
            }
            z.stream.next_out = reinterpret_cast<Bytef*>(&extra);
            z.stream.avail_out = 1;
            const int ret = inflate(&z.stream, Z_NO_FLUSH);
            if (z.stream.avail_out == 0)
                return fail(QStringLiteral("compressed entry is longer than recorded"));
            if (ret == Z_STREAM_END)
                z.ended = true;
            else if (ret == Z_BUF_ERROR && z.stream.avail_in == 0 && z.consumed == m_location.storedSize)
                return fail(QStringLiteral("compressed entry is truncated"));
            else if (ret != Z_OK && ret != Z_BUF_ERROR)
                return fail(QStringLiteral("compressed entry is damaged"));
        }
        // avail_in covers bytes loaded but unused, consumed those not loaded yet: if a 70000-byte
        // payload's stream ends at byte 65536, only the second test notices.
        if (z.stream.avail_in != 0 || z.consumed != m_location.storedSize)
            return fail(QStringLiteral("compressed entry has trailing data"));
    }
    return qint64(done);
}

bool EntryDevice::skipDeflated(quint64 to)
{
    QByteArray scratch(int(std::min<quint64>(to - m_inflater->produced, inputBlock)), Qt::Uninitialized);
    while (m_inflater->produced < to) {
        const quint64 from = m_inflater->produced;
        const quint64 n = std::min<quint64>(to - from, quint64(scratch.size()));
        // Reading from exactly the produced position means readDeflated neither restarts nor
        // skips, so the two do not recurse further. A skip of 100000 bytes takes passes of 65536
        // and 34464.
        const qint64 got = readDeflated(from, scratch.data(), n);
        if (got <= 0) {
            if (got == 0)
                fail(QStringLiteral("compressed entry ends early"));
            return false;
        }
        // Skipped bytes count towards the checksum too, so a seek ahead leaves no gap in a
        // deflated entry's prefix.
        checksum(from, scratch.constData(), quint64(got));
        if (m_failed)
            return false;
    }
    return true;
}

qint64 EntryDevice::writeData(const char*, qint64)
{
    return -1;
}

} // namespace qelbox

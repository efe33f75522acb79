/*
 * Builds a small PCM tone in memory and parses WAV files by walking their chunks. writeTone stores
 * the bytes of tone, while read works on any file and reports the first problem it meets in Info
 * instead of failing.
 */
#include "support/WavFile.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <cmath>

namespace WavFile {

QByteArray tone(int milliseconds)
{
    const quint32 rate = 8000;
    // The product is taken in 32 bits, so milliseconds must lie between 0 and 536870. For 500 it
    // gives 4000 samples, hence 8000 data bytes.
    const quint32 samples = rate * quint32(milliseconds) / 1000;
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    // The RIFF size leaves out its own 8-byte header: 4 bytes for "WAVE", 24 for the fmt chunk and
    // 8 for the data header make 36.
    out << quint32(36 + samples * 2);
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(1) << rate << quint32(rate * 2) << quint16(2) << quint16(16);
    out.writeRawData("data", 4);
    out << quint32(samples * 2);
    for (quint32 i = 0; i < samples; ++i)
        out << qint16(6000 * std::sin(2 * M_PI * 440 * i / rate));
    return bytes;
}

bool writeTone(const QString& path, int milliseconds)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    const QByteArray bytes = tone(milliseconds);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

Info read(const QString& path)
{
    Info info;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        info.problem = QStringLiteral("cannot open");
        return info;
    }
    const QByteArray bytes = file.readAll();
    // Neither reader checks bounds; the size tests before each use do.
    const auto u32 = [&](int at) { return qFromLittleEndian<quint32>(bytes.constData() + at); };
    const auto u16 = [&](int at) { return qFromLittleEndian<quint16>(bytes.constData() + at); };
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE") {
        info.problem = QStringLiteral("no RIFF/WAVE header");
        return info;
    }
    // The match must be exact, so bytes appended after the RIFF chunk are rejected as well as a
    // truncated file.
    if (u32(4) + 8 != quint32(bytes.size())) {
        info.problem = QStringLiteral("RIFF size %1 does not fit the file size %2").arg(u32(4)).arg(bytes.size());
        return info;
    }
    bool haveFormat = false;
    for (qint64 at = 12; at + 8 <= bytes.size();) {
        const QByteArray id = bytes.mid(int(at), 4);
        const qint64 size = u32(int(at) + 4);
        if (at + 8 + size > bytes.size()) {
            info.problem = QStringLiteral("chunk %1 runs past the end").arg(QString::fromLatin1(id));
            return info;
        }
        // Field offsets count from the chunk's 8-byte header; the byte rate and block alignment at
        // 16 to 21 are skipped.
        if (id == "fmt " && size >= 16) {
            info.format = u16(int(at) + 8);
            info.channels = u16(int(at) + 10);
            info.sampleRate = int(u32(int(at) + 12));
            info.bitsPerSample = u16(int(at) + 22);
            haveFormat = true;
        } else if (id == "data") {
            // The walk ends at the first data chunk, so the format must have come before it.
            info.dataBytes = size;
            info.valid = haveFormat;
            if (!haveFormat)
                info.problem = QStringLiteral("data before fmt");
            return info;
        }
        // Chunks are padded to even length without counting the pad byte: a size of 5 advances by
        // 14.
        at += 8 + size + (size & 1);
    }
    info.problem = QStringLiteral("no data chunk");
    return info;
}

} // namespace WavFile

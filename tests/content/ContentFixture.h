#pragma once

// Real zip archives for the content tests, made with the zip tool.

#include "content/ZipArchiveAccessManager.h"
#include "support/TestArchives.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace ContentFixture {

using Entries = QMap<QString, QByteArray>;

// Writes `entries` below `root` and adds them to `archive` with the zip tool;
// with a password they are encrypted with it. Adding to an existing archive
// lets one archive hold both encrypted and plain entries. Returns the path.
inline QString addToZip(const QString& root, const QString& archive, const Entries& entries,
                        const QByteArray& password = QByteArray(), bool store = false)
{
    const QDir dir(root);
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        const QString file = dir.filePath(it.key());
        QDir().mkpath(QFileInfo(file).path());
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(it.value()) != it.value().size())
            qFatal("cannot write fixture file");
    }
    if (!TestArchives::addFiles(root, archive, entries.keys(), password, store))
        qFatal("zip failed");
    return archive;
}

enum class Damage {
    CutShort,      // the entry's compressed data end at half their length
    ByteChanged,   // one byte in the middle of the entry's data is changed
};

// Damages the first entry of an archive made by the zip tool, in place,
// keeping its headers readable: cut short, its local and central headers
// announce half of its compressed data (the rest is left in the file as
// junk), so that the data end early without the zip library noticing.
inline bool damageFirstEntry(const QString& archive, Damage damage)
{
    QFile file(archive);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    QByteArray bytes = file.readAll();
    auto u16 = [&bytes](int at) { return quint8(bytes[at]) | quint8(bytes[at + 1]) << 8; };
    auto u32 = [&](int at) { return quint32(u16(at)) | quint32(u16(at + 2)) << 16; };
    auto put32 = [&bytes](int at, quint32 value) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = char((value >> (8 * i)) & 0xFF);
    };
    if (!bytes.startsWith("PK\x03\x04"))
        return false;
    const quint32 dataStart = 30 + u16(26) + u16(28);
    const quint32 dataSize = u32(18);
    const int central = bytes.indexOf("PK\x01\x02");
    if (dataSize < 64 || central < 0)
        return false;
    if (damage == Damage::CutShort) {
        put32(18, dataSize / 2);
        put32(central + 20, dataSize / 2);
    } else {
        bytes[int(dataStart + dataSize / 2)] = char(bytes[int(dataStart + dataSize / 2)] ^ 0x5a);
    }
    return file.seek(0) && file.write(bytes) == bytes.size();
}

// Bytes that deflate to about half their size or less, never to nothing.
inline QByteArray textLikeBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = 12345;
    for (char& c : bytes) {
        state = state * 1103515245u + 12345u;
        c = char('a' + (state >> 16) % 16);
    }
    return bytes;
}

// An archive of entries encrypted with the installation's password, in a
// temporary folder of its own, opened by the zip archive manager. The folder
// is removed with the object.
class EncryptedArchive
{
public:
    // Packs `entries` into data.bin in the folder (written out below src
    // first) and opens it; false when the folder could not be made.
    bool create(const Entries& entries)
    {
        if (!m_dir.isValid())
            return false;
        const QString archive = addToZip(m_dir.filePath(QStringLiteral("src")),
                                         m_dir.filePath(QStringLiteral("data.bin")), entries, TestArchives::contentPassword());
        m_manager = std::make_unique<ZipArchiveAccessManager>(archive);
        return true;
    }

    // The opened archive; null before create().
    ZipArchiveAccessManager* get() const { return m_manager.get(); }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<ZipArchiveAccessManager> m_manager;
};

} // namespace ContentFixture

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

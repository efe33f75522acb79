#pragma once

// Folders of files and qelbox archives made from them by the real packer.

#include "qelbox/Archive.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>

#include <memory>

namespace QelboxFixture {

using Files = QMap<QString, QByteArray>;

inline QString packerProgram() { return QStringLiteral(QUORIN_BINARY_DIR "/bin/qelbox-pack"); }

// Writes `files` below `root`, making folders as needed.
inline void writeFiles(const QString& root, const Files& files)
{
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString path = root + QLatin1Char('/') + it.key();
        QDir().mkpath(QFileInfo(path).path());
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(it.value()) != it.value().size())
            qFatal("cannot write fixture file %s", qPrintable(path));
    }
}

// Runs qelbox-pack; its exit code, or -1 when it did not run to its end.
inline int runPacker(const QStringList& args, QByteArray* errors = nullptr)
{
    QProcess packer;
    packer.start(packerProgram(), args);
    if (!packer.waitForFinished(300000) || packer.exitStatus() != QProcess::NormalExit)
        return -1;
    if (errors)
        *errors = packer.readAllStandardError();
    return packer.exitCode();
}

inline QByteArray randomBytes(int size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char(random.bounded(256));
    return data;
}

// Text that deflates well, different for each seed.
inline QByteArray compressibleBytes(int size, quint32 seed)
{
    QByteArray data;
    data.reserve(size);
    int line = 0;
    while (data.size() < size)
        data += "line " + QByteArray::number(line++) + " of seed " + QByteArray::number(seed) + " says hello\n";
    data.truncate(size);
    return data;
}

inline std::unique_ptr<qelbox::Archive> load(const QString& path, QString* error = nullptr)
{
    return std::unique_ptr<qelbox::Archive>(qelbox::Archive::makeAndLoad(path, error));
}

} // namespace QelboxFixture

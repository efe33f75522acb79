#pragma once

// Real zip archives for the content tests, made with the zip tool.

#include <ContentSettings.h>

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

namespace ContentFixture {

// The installation's entry password, as the packer passes it to zip -P.
inline QByteArray installedPassword()
{
    const volatile unsigned char* masked = ContentSettings::maskedPassword;
    volatile unsigned char mask = ContentSettings::passwordMask;
    QByteArray password;
    for (size_t i = 0; i < sizeof ContentSettings::maskedPassword; ++i)
        password.append(static_cast<char>(masked[i] ^ mask));
    return password;
}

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
    QStringList args{QStringLiteral("-q"), QStringLiteral("-X")};
    if (store)
        args << QStringLiteral("-0");
    if (!password.isEmpty())
        args << QStringLiteral("-P") << QString::fromLatin1(password);
    args << archive;
    args << entries.keys();
    QProcess zip;
    zip.setWorkingDirectory(root);
    zip.start(QStringLiteral("zip"), args);
    if (!zip.waitForFinished(120000) || zip.exitStatus() != QProcess::NormalExit || zip.exitCode() != 0)
        qFatal("zip failed: %s", zip.readAllStandardError().constData());
    return archive;
}

} // namespace ContentFixture

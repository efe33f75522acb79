/*
 * Recovers the masked entry password and drives the external zip program to build or extend
 * archives. packFolder and addFiles both take their leading switches from zipOptions, append the
 * archive and its inputs, and return what runZip reports. Nothing is kept between calls except the
 * archive on disk.
 */
#include "support/TestArchives.h"

#include <ContentSettings.h>

#include <QProcess>

#include <cstdio>

namespace TestArchives {

QByteArray contentPassword()
{
    // Reading through volatile makes the XOR happen at run time, so the compiler cannot fold the
    // result into a plain constant.
    const volatile unsigned char* masked = ContentSettings::maskedPassword;
    volatile unsigned char mask = ContentSettings::passwordMask;
    QByteArray password;
    for (size_t i = 0; i < sizeof ContentSettings::maskedPassword; ++i)
        password.append(static_cast<char>(masked[i] ^ mask));
    return password;
}

bool runZip(const QString& workingDir, const QStringList& arguments)
{
    QProcess zip;
    zip.setWorkingDirectory(workingDir);
    zip.start(QStringLiteral("zip"), arguments);
    // The wait has no time limit, however large the archive; a zip that cannot start also ends up
    // here as a failure.
    const bool ok = zip.waitForFinished(-1) && zip.exitStatus() == QProcess::NormalExit && zip.exitCode() == 0;
    if (!ok)
        std::fprintf(stderr, "zip failed: %s\n", zip.readAllStandardError().constData());
    return ok;
}

namespace {

QStringList zipOptions(const QByteArray& password, bool store)
{
    // -X: no extra attributes, so that entries hold exactly their data.
    QStringList options{QStringLiteral("-q"), QStringLiteral("-X")};
    if (store)
        options << QStringLiteral("-0");
    if (!password.isEmpty())
        options << QStringLiteral("-P") << QString::fromLatin1(password);
    return options;
}

} // namespace

bool packFolder(const QString& sourceDir, const QString& archive, const QByteArray& password, bool store)
{
    // Running inside sourceDir with "." is what makes the entry names relative; a relative archive
    // path is resolved from there too.
    return runZip(sourceDir, zipOptions(password, store) << QStringLiteral("-r") << archive << QStringLiteral("."));
}

bool addFiles(const QString& root, const QString& archive, const QStringList& names,
              const QByteArray& password, bool store)
{
    return runZip(root, zipOptions(password, store) << archive << names);
}

} // namespace TestArchives

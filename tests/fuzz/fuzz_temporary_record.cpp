// Fuzz target for the record of temporary files as the next start reads it: a
// record of arbitrary bytes (damaged, cut short, of another form, naming
// anything) removes no file whose identity it does not hold, and is set right
// by the removal: nothing is left named, and the next file of the run is
// recorded and removed as it should be.
//
// Input: the record's bytes; each "@" stands for the folder the files are
// made in, so that lines can name the files that stand there.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <cstdint>

#include "platform/Platform.h"
#include "shell/TemporaryFileRecord.h"

namespace {

void check(bool promise)
{
    if (!promise)
        __builtin_trap();
}

bool writeFile(const QString& path, const QByteArray& contents)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        QLoggingCategory::setFilterRules(QStringLiteral("quorin.*=false"));
        return true;
    }();
    Q_UNUSED(quiet);

    QTemporaryDir root;
    check(root.isValid());
    const QString folder = root.filePath("tmp");
    const QString record = root.filePath("data/record.list");
    const QStringList standing{folder + "/a", folder + "/sub/b", folder + "/b c", root.filePath("outside")};
    for (const QString& path : standing)
        check(writeFile(path, QFile::encodeName(path)));

    QByteArray text(reinterpret_cast<const char*>(data), int(qMin<size_t>(size, 1 << 16)));
    text.replace('@', QFile::encodeName(folder));
    check(writeFile(record, text));

    {
        TemporaryFileRecord next(record, {folder});
        check(next.removeLeftovers() == 0);
    }
    for (const QString& path : standing)
        check(readFile(path) == QFile::encodeName(path));
    check(!QFile::exists(record));

    // Set right: a file of the next run is named and removed after its crash.
    const QString made = folder + "/made";
    check(writeFile(made, "copy"));
    check(TemporaryFileRecord(record, {folder}).add(made, Platform::fileIdentity(made)));
    check(TemporaryFileRecord(record, {folder}).removeLeftovers() == 1);
    check(!QFile::exists(made));
    return 0;
}

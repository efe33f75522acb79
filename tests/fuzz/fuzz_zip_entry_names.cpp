// Fuzz target: the handling of entry names by the unzip thread and the zip
// jobs. The input is a list of entry names, one per line (UTF-8).
//
// It checks what the code promises:
// - every output path that ZipEntryPath accepts lies in the target folder,
//   with "\" read as a separator in the name, and holds no NUL;
// - unpacking an archive with these names (written by the zip plugin) writes
//   nothing outside the target folder, whatever the run's outcome, and a run
//   that finishes leaves every file entry's bytes under its own name;
// - the zip plugin lists the names it wrote, in order, and reads back the
//   bytes of every entry whose name is unique.

#include "bridge/plugins/Zip.h"
#include "bridge/plugins/ZipEntryPath.h"
#include "bridge/plugins/ZipExtractionThread.h"

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition, const char* what)
{
    if (!condition) {
        fprintf(stderr, "broken promise: %s\n", what);
        abort();
    }
}

QStringList everythingBelow(const QString& root)
{
    QStringList found;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(QDir(root).relativeFilePath(it.next()));
    return found;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    static QTemporaryDir sandbox;
    const QString root = sandbox.path() + QStringLiteral("/run");
    QDir(root).removeRecursively();
    const QString target = root + QStringLiteral("/x/y/target");
    QDir().mkpath(target);

    QStringList names = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size)).split(QLatin1Char('\n'));
    while (names.size() > 16)
        names.removeLast();

    // The path rule alone.
    const QString clean = ZipEntryPath::cleanTarget(target);
    for (const QString& name : names) {
        const QString out = ZipEntryPath::outputPath(target, clean, name);
        if (out.isNull())
            continue;
        check(!out.contains(QChar(0)), "an accepted path holds a NUL");
        QString relative = name;
        relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
        check(ZipEntryPath::isInside(QDir::cleanPath(clean + QLatin1Char('/') + relative), clean),
              "an accepted path leaves the target");
        check(ZipEntryPath::isInside(QDir::cleanPath(out), clean), "an accepted output path leaves the target");
    }

    // An archive with these names, written by the zip plugin.
    Zip zip;
    QVariantMap lastAnswer;
    QObject::connect(&zip, &Zip::invokeJSCall, [&](const QString&, const QVariantMap& map) { lastAnswer = map; });
    QVariantMap files;
    QStringList stored; // the names that went into the archive, in order
    for (int i = 0; i < names.size(); ++i) {
        const QString key = QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0'));
        files.insert(key, QVariantMap{{"path", names[i]}, {"data", key}});
    }
    const QString archive = root + QStringLiteral("/a.zip");
    zip.zipAddFilesJob(QStringLiteral("u"), archive, QStringLiteral("create"), files);
    for (int i = 0; i < names.size(); ++i) {
        const QString key = QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0'));
        if (lastAnswer.value(key).toMap().value("code").toInt() == 0)
            stored.append(names[i]);
    }

    // Listing gives the stored names in order (names with NUL are cut by the
    // format's C strings and are not compared).
    zip.zipListContentsJob(QStringLiteral("u"), archive);
    const QVariantList listed = lastAnswer.value("data").toList();
    check(listed.size() == stored.size(), "listing does not give every stored entry");
    for (int i = 0; i < stored.size(); ++i) {
        if (!stored[i].contains(QChar(0)))
            check(listed[i].toMap().value("zipPath").toString() == stored[i], "a listed name differs");
    }

    // Reading by name gives each uniquely named entry's bytes.
    QVariantMap wanted;
    for (int i = 0; i < names.size(); ++i) {
        if (stored.contains(names[i]) && names.count(names[i]) == 1 && !names[i].contains(QChar(0)))
            wanted.insert(QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0')), names[i]);
    }
    zip.zipReadFilesJob(QStringLiteral("u"), archive, wanted);
    for (auto it = wanted.begin(); it != wanted.end(); ++it) {
        const QVariantMap item = lastAnswer.value(it.key()).toMap();
        check(item.value("code").toInt() == 0, "a stored entry cannot be read");
        check(item.value("data").toString() == it.key(), "an entry reads back other bytes");
    }

    // Unpacking writes nothing outside the target, whatever the outcome.
    ZipExtractionThread extraction;
    bool finished = false;
    QObject::connect(&extraction, &ZipExtractionThread::zipFinish, [&] { finished = true; });
    extraction.extract(archive, target);
    if (finished) {
        QMap<QString, QByteArray> expected; // a later entry of the same path replaces an earlier one
        for (int i = 0; i < names.size(); ++i) {
            // A name with a NUL went into the archive cut short.
            if (!stored.contains(names[i]) || ZipEntryPath::isFolderEntry(names[i]) || names[i].contains(QChar(0)))
                continue;
            const QString out = ZipEntryPath::outputPath(target, clean, names[i]);
            check(!out.isNull(), "a run finished over a refused name");
            expected.insert(QDir::cleanPath(out), QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0')).toUtf8());
        }
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            QFile file(it.key());
            check(file.open(QIODevice::ReadOnly) && file.readAll() == it.value(), "an entry was not written under its name");
        }
    }
    for (const QString& path : everythingBelow(root)) {
        check(path == QLatin1String("a.zip") || path == QLatin1String("x") || path == QLatin1String("x/y")
                  || path == QLatin1String("x/y/target") || path.startsWith(QLatin1String("x/y/target/")),
              "unpacking wrote outside the target");
    }
    return 0;
}

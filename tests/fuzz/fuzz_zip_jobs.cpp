// Fuzz target: the page's zip jobs (reading, extracting, adding) and the
// unzip thread over an arbitrary archive file.
//
// The input is written to a file; the zip library read directly is the
// reference (first entry of each name, without a password). What the jobs
// promise:
// - an entry answered with code 0 by zipReadFiles or zipExtractFiles is one
//   the library reads whole with a matching CRC, and its bytes are the
//   library's; any other entry hands on no bytes and writes no file;
// - a run of the unzip thread that finishes leaves every entry the library
//   reads whole under its name with the library's bytes, and one that fails
//   leaves no file of an entry that is not whole;
// - zipAddFiles in "add" mode either fails and leaves the archive byte for
//   byte as it was, or gives an archive in which the added entry and every
//   old entry the library read whole read as before; no other file remains.

#include "bridge/plugins/Zip.h"
#include "bridge/plugins/ZipExtractionThread.h"
#include "content/ZipEntryReader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QTemporaryDir>

#include <quazip.h>
#include <quazipfile.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

void check(bool condition, const char* what)
{
    if (!condition) {
        fprintf(stderr, "zip jobs: %s\n", what);
        abort();
    }
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Reference
{
    QString name;
    std::optional<QByteArray> whole; // set when the library reads it whole and checked
    bool big = false;                // too large to be read here
    bool repeated = false;           // another entry has the same name, or one that differs only in case
};

// The library's entries, first of each name, at most `most`, with the bytes
// of those it reads whole without a password.
std::vector<Reference> libraryEntries(const QString& archive, size_t most)
{
    std::vector<Reference> listed;
    QuaZip zip(archive);
    if (!zip.open(QuaZip::mdUnzip))
        return listed;
    QHash<QString, size_t> seen; // case-folded name -> its first entry
    int walked = 0;
    for (bool more = zip.goToFirstFile(); more && ++walked <= 4096; more = zip.goToNextFile()) {
        unz_file_info64 info{};
        Reference entry;
        if (!currentZipEntry(zip, &info, &entry.name) || entry.name.isEmpty() || entry.name.contains(QChar(0)))
            continue;
        const QString folded = entry.name.toCaseFolded();
        if (seen.contains(folded)) {
            listed[seen.value(folded)].repeated = true;
            continue;
        }
        if (listed.size() >= most)
            continue;
        seen.insert(folded, listed.size());
        entry.big = info.uncompressed_size >= (16u << 20);
        QuaZipFile file(&zip);
        if (!(info.flag & 1) && !entry.big && file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            file.close();
            if (file.getZipError() == UNZ_OK && quint64(bytes.size()) == info.uncompressed_size)
                entry.whole = bytes;
        }
        listed.push_back(entry);
    }
    return listed;
}

QByteArray answeredBytes(const QVariantMap& item)
{
    const QString data = item.value(QStringLiteral("data")).toString();
    if (item.value(QStringLiteral("encoding")).toString() == QLatin1String("base64"))
        return QByteArray::fromBase64(data.toLatin1());
    return data.toUtf8();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool silenced = (qInstallMessageHandler(quiet), true);
    Q_UNUSED(silenced);
    QTemporaryDir dir;
    check(dir.isValid(), "no temporary folder");
    const QString archive = dir.filePath(QStringLiteral("in.zip"));
    {
        QFile file(archive);
        check(file.open(QIODevice::WriteOnly), "cannot write the archive file");
        check(file.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size), "short write");
    }
    const QByteArray original = readFile(archive);
    const std::vector<Reference> listed = libraryEntries(archive, 16);

    Zip zip;
    QList<QVariantMap> answers;
    QObject::connect(&zip, &Zip::invokeJSCall, &zip,
                     [&answers](const QString&, const QVariantMap& map) { answers.append(map); },
                     Qt::DirectConnection);

    // Reading and extracting chosen entries.
    QVariantMap names;
    QVariantMap paths;
    for (size_t i = 0; i < listed.size(); ++i) {
        const QString key = QStringLiteral("e%1").arg(i, 2, 10, QLatin1Char('0'));
        names.insert(key, listed[i].name);
        paths.insert(key, QVariantMap{{QStringLiteral("source"), listed[i].name},
                                      {QStringLiteral("target"), dir.filePath(QStringLiteral("x/") + key)}});
    }
    zip.zipReadFilesJob(QStringLiteral("r"), archive, names);
    zip.zipExtractFilesJob(QStringLiteral("x"), archive, paths);
    check(answers.size() == 2, "a job did not answer exactly once");
    for (size_t i = 0; i < listed.size(); ++i) {
        const QString key = QStringLiteral("e%1").arg(i, 2, 10, QLatin1Char('0'));
        const QVariantMap read = answers.at(0).value(key).toMap();
        const QVariantMap extracted = answers.at(1).value(key).toMap();
        const QString target = dir.filePath(QStringLiteral("x/") + key);
        if (read.value(QStringLiteral("code")).toInt() == 0) {
            check(listed[i].whole.has_value(), "zipReadFiles answers 0 for an entry that is not whole");
            check(answeredBytes(read) == *listed[i].whole, "zipReadFiles answers other bytes");
        } else {
            check(read.value(QStringLiteral("data")).toString().isEmpty(), "bytes of a failed entry are answered");
        }
        if (extracted.value(QStringLiteral("code")).toInt() == 0) {
            check(listed[i].whole.has_value(), "zipExtractFiles answers 0 for an entry that is not whole");
            check(readFile(target) == *listed[i].whole, "zipExtractFiles writes other bytes");
        } else {
            check(!QFile::exists(target), "zipExtractFiles leaves a file for a failed entry");
        }
    }

    // Unpacking the whole archive: a run that finishes read every entry whole.
    {
        ZipExtractionThread thread;
        bool finished = false;
        QObject::connect(&thread, &ZipExtractionThread::zipFinish, &thread, [&finished] { finished = true; },
                         Qt::DirectConnection);
        const QString target = dir.filePath(QStringLiteral("u"));
        thread.extract(archive, target);
        for (const Reference& entry : listed) {
            if (!finished || entry.name.endsWith(QLatin1Char('/')) || entry.big)
                continue;
            check(entry.whole.has_value(), "the unzip thread finishes over an entry that is not whole");
            const bool plainName = !entry.name.contains(QLatin1Char('\\')) && !entry.name.contains(QLatin1String(".."))
                                   && !entry.name.startsWith(QLatin1Char('/')) && !entry.name.contains(QLatin1String("//"))
                                   && !entry.name.contains(QLatin1String("/./")) && !entry.name.startsWith(QLatin1String("./"));
            if (plainName && !entry.repeated)
                check(readFile(target + QLatin1Char('/') + entry.name) == *entry.whole,
                      "the unzip thread writes other bytes");
        }
    }

    // Adding an entry: all or nothing.
    answers.clear();
    zip.zipAddFilesJob(QStringLiteral("a"), archive, QStringLiteral("add"),
                       {{QStringLiteral("n"), QVariantMap{{QStringLiteral("path"), QStringLiteral("fuzz-added.txt")},
                                                          {QStringLiteral("data"), QStringLiteral("added")}}}});
    check(answers.size() == 1, "zipAddFiles did not answer exactly once");
    const bool added = answers.first().contains(QStringLiteral("n"));
    if (!added) {
        check(readFile(archive) == original, "a failed zipAddFiles changed the archive");
    } else {
        check(answers.first().value(QStringLiteral("n")).toMap().value(QStringLiteral("code")).toInt() == 0,
              "the added entry has a code");
        QuaZip result(archive);
        check(result.open(QuaZip::mdUnzip), "the archive written by zipAddFiles does not open");
        QHash<QString, QByteArray> now;
        for (const Reference& entry : libraryEntries(archive, 64)) {
            if (entry.whole && !now.contains(entry.name))
                now.insert(entry.name, *entry.whole);
        }
        check(now.value(QStringLiteral("fuzz-added.txt")) == "added", "the added entry does not read back");
        for (const Reference& entry : listed) {
            if (entry.whole)
                check(now.contains(entry.name) && now.value(entry.name) == *entry.whole,
                      "an old entry reads otherwise after adding");
        }
    }
    const QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    check(left == QStringList{QStringLiteral("in.zip")}, "a temporary file remains beside the archive");
    return 0;
}

/*
 * Makes, reads and damages zip archives, and lists folder trees for comparison. pythonZip and
 * pythonRead exchange JSON with short Python scripts through runPython, entries going in on
 * standard input and results coming back on standard output. zipTool runs the zip command instead,
 * and damageFirstEntryData edits the archive's bytes directly.
 */
#include "support/ZipFixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace ZipFixture {

namespace {

// The fixed timestamp keeps entry metadata the same from run to run. The upper 16 bits of
// external_attr hold the Unix mode, and 0x10 is the DOS folder flag.
const char* const writerScript = R"(
import base64, json, sys, zipfile
entries = json.load(sys.stdin)
with zipfile.ZipFile(sys.argv[1], "w") as archive:
    for e in entries:
        method = zipfile.ZIP_STORED if e["stored"] else zipfile.ZIP_DEFLATED
        info = zipfile.ZipInfo(e["name"], date_time=(2024, 5, 6, 7, 8, 10))
        info.compress_type = method
        info.external_attr = (0o40755 << 16) | 0x10 if e["name"].endswith("/") else 0o100644 << 16
        archive.writestr(info, base64.b64decode(e["data"]))
)";

// Printing comes last, so an exception on a bad entry leaves no partial list, only a failing exit
// code.
const char* const readerScript = R"(
import base64, json, sys, zipfile
out = []
with zipfile.ZipFile(sys.argv[1]) as archive:
    for info in archive.infolist():
        out.append({"name": info.filename, "crc": info.CRC,
                    "data": base64.b64encode(archive.read(info)).decode()})
print(json.dumps(out))
)";

bool runPython(const char* script, const QStringList& arguments, const QByteArray& input, QByteArray* output)
{
    QProcess python;
    python.start(QStringLiteral("python3"), QStringList{QStringLiteral("-c"), QString::fromUtf8(script)} + arguments);
    if (!python.waitForStarted(30000))
        return false;
    python.write(input);
    // json.load reads until end of input, so the writer script would wait forever without this.
    python.closeWriteChannel();
    if (!python.waitForFinished(120000) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
        qWarning("python3: %s", python.readAllStandardError().constData());
        return false;
    }
    if (output)
        *output = python.readAllStandardOutput();
    return true;
}

} // namespace

bool pythonZip(const QString& path, const QList<Entry>& entries)
{
    QJsonArray list;
    // Base64 carries arbitrary bytes, which a JSON string cannot.
    for (const Entry& e : entries)
        list.append(QJsonObject{{"name", e.name}, {"stored", e.stored}, {"data", QString::fromLatin1(e.data.toBase64())}});
    return runPython(writerScript, {path}, QJsonDocument(list).toJson(QJsonDocument::Compact), nullptr);
}

QList<Entry> numberedEntries(int count)
{
    QList<Entry> entries;
    // The number is zero-padded to five digits: 42 gives "f/00042.txt" holding "42".
    for (int i = 0; i < count; ++i)
        entries.append({QStringLiteral("f/%1.txt").arg(i, 5, 10, QLatin1Char('0')), QByteArray::number(i), false});
    return entries;
}

QList<Listed> pythonRead(const QString& path, bool* ok)
{
    QByteArray output;
    *ok = runPython(readerScript, {path}, QByteArray(), &output);
    QList<Listed> listed;
    if (!*ok)
        return listed;
    for (const QJsonValue& v : QJsonDocument::fromJson(output).array()) {
        const QJsonObject o = v.toObject();
        // The CRC goes through double because values above 2147483647 do not fit toInt.
        listed.append({o.value("name").toString(), QByteArray::fromBase64(o.value("data").toString().toLatin1()),
                       quint32(o.value("crc").toDouble())});
    }
    return listed;
}

bool zipTool(const QString& folder, const QStringList& arguments)
{
    QProcess zip;
    zip.setWorkingDirectory(folder);
    zip.start(QStringLiteral("zip"), arguments);
    return zip.waitForFinished(120000) && zip.exitStatus() == QProcess::NormalExit && zip.exitCode() == 0;
}

bool damageFirstEntryData(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    QByteArray bytes = file.readAll();
    if (bytes.size() < 30 || !bytes.startsWith("PK\x03\x04"))
        return false;
    // The quint8 casts stop bytes from 0x80 up from being sign-extended.
    auto le16 = [&](int at) { return int(quint8(bytes[at])) | int(quint8(bytes[at + 1])) << 8; };
    auto le32 = [&](int at) { return qint64(le16(at)) | qint64(le16(at + 2)) << 16; };
    // The local header has 30 fixed bytes, then the name and extra field. With an 11-byte name, no
    // extra field and 10 data bytes, data starts at 41 and byte 46 is changed.
    const qint64 compressed = le32(18);
    const int dataStart = 30 + le16(26) + le16(28);
    if (compressed < 1 || dataStart + compressed > bytes.size())
        return false;
    const int at = int(dataStart + compressed / 2);
    bytes[at] = char(bytes[at] ^ 0x5A);
    // readAll left the position at the end; the length is unchanged, so this overwrites the file
    // exactly.
    return file.seek(0) && file.write(bytes) == bytes.size();
}

QStringList tree(const QString& root)
{
    QStringList found;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QDir base(root);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        // A link to a folder gets no "/", and the iterator does not descend into it.
        found.append(base.relativeFilePath(info.filePath()) + (info.isDir() && !info.isSymLink() ? "/" : ""));
    }
    // Directory order is unspecified, so sorting makes lists comparable.
    found.sort();
    return found;
}

} // namespace ZipFixture

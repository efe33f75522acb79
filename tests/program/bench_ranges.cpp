// Benchmark: what a range costs in a large deflated entry of the content
// archive, where the bytes before the range have to be inflated (and, for an
// encrypted entry, deciphered) to reach it. The test page asks a 50 MB entry
// whole, for its last 100 bytes and for 100 bytes in its middle, out of an
// archive with a plain and an encrypted copy of it made by the zip tool, and
// the median times are printed. Target: a range answered in well under a
// second, and never slower than the whole entry.
//
// Run under an X server, for example:
//   sh tests/run-isolated.sh --xvfb build/tests/bench_ranges [rounds] [MiB]
#include "ProgramFixture.h"
#include "support/TestArchives.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>

using namespace ProgramFixture;

namespace {

// Text that deflate shrinks to about a third, as scripts and media metadata do.
QByteArray compressibleText(int size)
{
    QRandomGenerator random(7);
    QByteArray text;
    text.reserve(size + 64);
    while (text.size() < size)
        text += "item " + QByteArray::number(random.bounded(100000)) + " = " + QByteArray::number(random.generate())
            + ";\n";
    text.truncate(size);
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const QStringList args = app.arguments();
    const int rounds = args.size() > 1 ? args.at(1).toInt() : 5;
    const int size = (args.size() > 2 ? args.at(2).toInt() : 50) * 1024 * 1024;

    QTemporaryDir work;
    const QString stage = work.filePath(QStringLiteral("stage"));
    const QString root = stage + QStringLiteral("/wrapper/wrapper");
    if (!copyTree(QStringLiteral(QUORIN_SOURCE_DIR "/tests/program/wrapper"), root)) {
        out << "cannot stage the wrapper\n";
        return 1;
    }
    const QByteArray text = compressibleText(size);
    const QString archive = work.filePath(QStringLiteral("data.bin"));
    for (const char* name : {"plain", "sealed"}) {
        const QString file = root + QStringLiteral("/large-%1.txt").arg(QLatin1String(name));
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size())
            return 1;
    }
    if (!TestArchives::packFolder(stage, archive, QByteArray())
        || !TestArchives::runZip(stage, {"-q", "-d", archive, "wrapper/wrapper/large-sealed.txt"})
        || !TestArchives::addFiles(stage, archive, {"wrapper/wrapper/large-sealed.txt"},
                                   TestArchives::contentPassword())) {
        out << "cannot pack the archive\n";
        return 1;
    }

    const QJsonArray entries{QJsonObject{{"url", "large-plain.txt"}, {"size", size}},
                             QJsonObject{{"url", "large-sealed.txt"}, {"size", size}}};
    auto runner = prepare({{"name", "benchRanges"}, {"entries", entries}, {"rounds", rounds}}, config(), archive);
    if (!runner) {
        out << "cannot prepare the program folder\n";
        return 1;
    }
    QProcess* program = runner->start();
    const QJsonObject result = waitForReport(*runner, QStringLiteral("benchRanges"), 900000);
    runner->waitForExit(program, 60000);
    if (result.isEmpty()) {
        out << "no result; log:\n" << runner->logLines().join('\n') << "\n";
        return 1;
    }
    out << "rounds: " << rounds << " (medians), entry of " << size << " bytes, deflated to about "
        << QFileInfo(archive).size() / 2 << " bytes\n";
    const QJsonObject results = result.value("results").toObject();
    for (const QJsonValue& entry : entries) {
        const QString url = entry.toObject().value("url").toString();
        const QJsonObject times = results.value(url).toObject();
        const double whole = median(times.value("whole").toArray());
        const double last = median(times.value("last").toArray());
        const double middle = median(times.value("middle").toArray());
        out << url << ": whole " << whole << " ms, last 100 bytes " << last << " ms, 100 bytes in the middle "
            << middle << " ms (target: a range under 1000 ms and at most the whole)\n";
    }
    return 0;
}

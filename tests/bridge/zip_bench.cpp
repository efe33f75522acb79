// Benchmark of the unzip thread and the zip plugin against the command-line
// tools, measured side by side in one run (not a test; run it by hand):
//   build/tests/helpers/zip_bench [files=10000] [rounds=5] [bigMiB=256]
// 1. Unpacking an archive of `files` small deflated entries (made by zip)
//    with archiveUnzip's extraction and with `unzip -q -o`, each into a fresh
//    folder; the ratio of the medians (target: at most 1.0).
// 2. Packing a folder of `files` small files with zipCompressDirectory and
//    with `zip -q -r`; the ratio of the medians.
// 3. Unpacking one entry of `bigMiB` MiB: the growth of the peak resident
//    memory, which streaming keeps to a few blocks whatever the entry's size.

#include "bridge/plugins/Zip.h"
#include "bridge/plugins/ZipExtractionThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

qint64 peakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

bool run(const QString& program, const QStringList& arguments, const QString& folder)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

void makeFiles(const QString& root, int count)
{
    for (int i = 0; i < count; ++i) {
        const QString folder = root + QStringLiteral("/d%1").arg(i / 1000, 2, 10, QLatin1Char('0'));
        if (i % 1000 == 0)
            QDir().mkpath(folder);
        QFile file(folder + QStringLiteral("/file-%1.txt").arg(i, 5, 10, QLatin1Char('0')));
        file.open(QIODevice::WriteOnly);
        QByteArray text;
        for (int line = 0; line < 5 + i % 40; ++line)
            text += "line " + QByteArray::number(line) + " of file " + QByteArray::number(i) + ", some text\n";
        file.write(text);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int files = args.size() > 1 ? args.at(1).toInt() : 10000;
    const int rounds = args.size() > 2 ? args.at(2).toInt() : 5;
    const int bigMiB = args.size() > 3 ? args.at(3).toInt() : 256;

    QTemporaryDir dir;
    const QString root = dir.path();
    makeFiles(root + QStringLiteral("/src"), files);
    if (!run(QStringLiteral("zip"), {"-q", "-r", root + "/small.zip", "."}, root + "/src")) {
        std::fprintf(stderr, "zip failed\n");
        return 1;
    }

    // 1. Unpacking, interleaved; the first round of each warms the caches.
    ZipExtractionThread extraction;
    QList<double> ours, tool;
    bool finished = false;
    QObject::connect(&extraction, &ZipExtractionThread::zipFinish, [&] { finished = true; });
    for (int round = 0; round <= rounds; ++round) {
        const QString a = root + QStringLiteral("/u-ours-%1").arg(round);
        const QString b = root + QStringLiteral("/u-tool-%1").arg(round);
        QElapsedTimer timer;
        timer.start();
        finished = false;
        extraction.extract(root + "/small.zip", a);
        const double oursMs = timer.nsecsElapsed() / 1e6;
        timer.restart();
        const bool toolOk = run(QStringLiteral("unzip"), {"-q", "-o", root + "/small.zip", "-d", b}, root);
        const double toolMs = timer.nsecsElapsed() / 1e6;
        if (!finished || !toolOk) {
            std::fprintf(stderr, "unpacking failed\n");
            return 1;
        }
        if (round > 0) {
            ours.append(oursMs);
            tool.append(toolMs);
        }
        QDir(a).removeRecursively();
        QDir(b).removeRecursively();
    }
    std::printf("unzip of %d small deflated entries, median of %d rounds:\n", files, rounds);
    std::printf("  archiveUnzip extraction %8.1f ms\n  unzip -q -o              %8.1f ms\n  ratio %.2f (target <= 1.0)\n",
                median(ours), median(tool), median(ours) / median(tool));

    // 2. Packing.
    Zip zip;
    QList<double> packOurs, packTool;
    for (int round = 0; round <= rounds; ++round) {
        const QString a = root + QStringLiteral("/p-ours-%1.zip").arg(round);
        const QString b = root + QStringLiteral("/p-tool-%1.zip").arg(round);
        QElapsedTimer timer;
        timer.start();
        zip.zipCompressDirectoryJob(QStringLiteral("bench"), a, root + "/src");
        const double oursMs = timer.nsecsElapsed() / 1e6;
        timer.restart();
        run(QStringLiteral("zip"), {"-q", "-r", b, "."}, root + "/src");
        const double toolMs = timer.nsecsElapsed() / 1e6;
        if (round > 0) {
            packOurs.append(oursMs);
            packTool.append(toolMs);
        }
        QFile::remove(a);
        QFile::remove(b);
    }
    std::printf("zipCompressDirectory of %d small files, median of %d rounds:\n", files, rounds);
    std::printf("  zipCompressDirectory %8.1f ms\n  zip -q -r            %8.1f ms\n  ratio %.2f\n", median(packOurs),
                median(packTool), median(packOurs) / median(packTool));

    // 3. Memory while unpacking one large entry.
    if (bigMiB > 0) {
        QDir().mkpath(root + "/big");
        QFile big(root + "/big/large.bin");
        big.open(QIODevice::WriteOnly);
        QByteArray block(1024 * 1024, Qt::Uninitialized);
        quint32 x = 12345;
        for (int i = 0; i < bigMiB; ++i) {
            for (int j = 0; j < block.size(); ++j) {
                x = x * 1103515245u + 12345u;
                block[j] = char(j % 3 ? x >> 24 : 'a');
            }
            big.write(block);
        }
        big.close();
        run(QStringLiteral("zip"), {"-q", "big.zip", "large.bin"}, root + "/big");
        QFile::remove(root + "/big/large.bin");
        const qint64 before = peakResidentKiB();
        finished = false;
        extraction.extract(root + "/big/big.zip", root + "/big/out");
        const qint64 after = peakResidentKiB();
        std::printf("unzip of one %d MiB entry: %s, peak resident memory %lld KiB before, %lld KiB after "
                    "(growth %lld KiB)\n",
                    bigMiB, finished ? "finished" : "FAILED", before, after, after - before);
    }
    return 0;
}

// Benchmarks of the qelbox format, printed side by side in one run:
// 1. per-request cost (exists, open, read to the end, as the qelzip scheme
//    handler does) of the qelbox manager against the zip manager on the same
//    500 small files (target: ratio at most 1.0);
// 2. per-request cost of the qelbox manager on 20,000 entries against 100
//    (target: at most 1.2);
// 3. packing 10,000 small files with qelbox-pack against zip -q -r.
// Built, not run by ctest: sh tests/run-isolated.sh build/tests/bench_qelbox

#include "content/QelboxArchiveManager.h"
#include "content/ZipArchiveAccessManager.h"
#include "support/ArchiveBench.h"
#include "support/TestArchives.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>


namespace {

QString packer() { return QStringLiteral(QUORIN_BINARY_DIR "/bin/qelbox-pack"); }

// `count` small script files of 1 to 4 KiB below root/wrapper/wrapper/.
QStringList writeFiles(const QString& root, int count)
{
    QStringList names;
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("wrapper/wrapper/d%1/asset-%2.js").arg(i % 50).arg(i);
        QByteArray body = "// asset " + QByteArray::number(i) + "\n";
        const int lines = 20 + (i * 7) % 80;
        for (int j = 0; j < lines; ++j)
            body += "var v" + QByteArray::number(j) + " = " + QByteArray::number((i * 31 + j) % 997) + ";\n";
        const QString path = root + QLatin1Char('/') + name;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(body) != body.size())
            qFatal("cannot write %s", qPrintable(path));
        names << name;
    }
    return names;
}

void run(const QString& program, const QStringList& args, const QString& dir = QString())
{
    QProcess process;
    process.setWorkingDirectory(dir);
    process.start(program, args);
    if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        qFatal("%s failed: %s", qPrintable(program), process.readAllStandardError().constData());
}

// Best of interleaved rounds, so that other load weighs on neither side alone.
QPair<double, double> compare(ArchiveAccessManager& a, const QStringList& aNames, ArchiveAccessManager& b,
                              const QStringList& bNames)
{
    ArchiveBench::perRequest(a, aNames, 500, 99);
    ArchiveBench::perRequest(b, bNames, 500, 99);
    double bestA = 1e12, bestB = 1e12;
    for (int round = 0; round < 9; ++round) {
        bestA = qMin(bestA, ArchiveBench::perRequest(a, aNames, 1000, quint32(round)));
        bestB = qMin(bestB, ArchiveBench::perRequest(b, bNames, 1000, quint32(round)));
    }
    return {bestA, bestB};
}

double msSince(const QElapsedTimer& timer) { return double(timer.nsecsElapsed()) / 1e6; }

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTemporaryDir dir;
    if (!dir.isValid())
        qFatal("no temporary folder");
    const QString root = dir.path();

    // 1. The same 500 files, in a zip archive as shipped (entries encrypted
    //    with the content password) and in a qelbox archive.
    const QStringList names500 = writeFiles(root + "/src500", 500);
    TestArchives::packFolder(root + "/src500", root + "/500.zip", TestArchives::contentPassword());
    TestArchives::packFolder(root + "/src500", root + "/500-plain.zip", QByteArray());
    run(packer(), {root + "/500.qelbox", root + "/src500"});
    {
        QelboxArchiveManager qelbox(root + "/500.qelbox");
        ZipArchiveAccessManager zip(root + "/500.zip");
        const auto costs = compare(qelbox, names500, zip, names500);
        out << "500 small files, per request (exists, open, read):\n"
            << QStringLiteral("  qelbox manager:                 %1 us\n").arg(costs.first, 0, 'f', 2)
            << QStringLiteral("  zip manager (encrypted, as shipped): %1 us\n").arg(costs.second, 0, 'f', 2)
            << QStringLiteral("  ratio qelbox/zip: %1 (target: at most 1.0)\n").arg(costs.first / costs.second, 0, 'f', 3);
    }
    {
        // The zip manager on plain entries, for reference.
        QelboxArchiveManager qelbox(root + "/500.qelbox");
        ZipArchiveAccessManager zip(root + "/500-plain.zip");
        const auto costs = compare(qelbox, names500, zip, names500);
        out << QStringLiteral("  zip manager (plain entries):    %1 us; ratio qelbox/zip %2\n")
                   .arg(costs.second, 0, 'f', 2)
                   .arg(costs.first / costs.second, 0, 'f', 3);
    }

    // 2. 20,000 entries against 100.
    const QStringList names100 = writeFiles(root + "/src100", 100);
    const QStringList names20000 = writeFiles(root + "/src20000", 20000);
    run(packer(), {root + "/100.qelbox", root + "/src100"});
    run(packer(), {root + "/20000.qelbox", root + "/src20000"});
    {
        QElapsedTimer loading;
        loading.start();
        { QelboxArchiveManager once(root + "/20000.qelbox"); }
        const double loadMs = msSince(loading);
        QelboxArchiveManager small(root + "/100.qelbox");
        QelboxArchiveManager large(root + "/20000.qelbox");
        const auto costs = compare(large, names20000, small, names100);
        out << "qelbox manager, per request:\n"
            << QStringLiteral("  100 entries:    %1 us\n").arg(costs.second, 0, 'f', 2)
            << QStringLiteral("  20000 entries:  %1 us (loading the archive once: %2 ms)\n")
                   .arg(costs.first, 0, 'f', 2)
                   .arg(loadMs, 0, 'f', 1)
            << QStringLiteral("  ratio 20000/100: %1 (target: at most 1.2)\n").arg(costs.first / costs.second, 0, 'f', 3);
        // Requests spread over 20,000 entries touch far more memory than
        // over 100, which stay in the processor's caches. The same number of
        // distinct entries (100 of the 20,000) shows what the size of the
        // index alone costs.
        QStringList sample;
        for (int i = 0; i < 100; ++i)
            sample << names20000.at(i * 199);
        const auto same = compare(large, sample, small, names100);
        out << QStringLiteral("  20000 entries, 100 of them requested: %1 us; ratio to 100 entries: %2\n")
                   .arg(same.first, 0, 'f', 2)
                   .arg(same.first / same.second, 0, 'f', 3);
    }

    // 3. Packing 10,000 small files (the folder above wrapper/ of src10000).
    writeFiles(root + "/src10000", 10000);
    double bestPack = 1e12, bestZip = 1e12;
    for (int round = 0; round < 3; ++round) {
        QFile::remove(root + "/10000.qelbox");
        QFile::remove(root + "/10000.zip");
        QElapsedTimer timer;
        timer.start();
        run(packer(), {root + "/10000.qelbox", root + "/src10000"});
        bestPack = qMin(bestPack, msSince(timer));
        timer.restart();
        run(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-r"), root + "/10000.zip", QStringLiteral("wrapper")},
            root + "/src10000");
        bestZip = qMin(bestZip, msSince(timer));
    }
    out << "packing 10000 small files:\n"
        << QStringLiteral("  qelbox-pack: %1 ms, %2 bytes\n").arg(bestPack, 0, 'f', 0).arg(QFileInfo(root + "/10000.qelbox").size())
        << QStringLiteral("  zip -q -r:   %1 ms, %2 bytes\n").arg(bestZip, 0, 'f', 0).arg(QFileInfo(root + "/10000.zip").size())
        << QStringLiteral("  ratio qelbox-pack/zip: %1\n").arg(bestPack / bestZip, 0, 'f', 3);
    return 0;
}

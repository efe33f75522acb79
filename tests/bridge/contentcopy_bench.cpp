// Measures the content file copy: a large entry of a zip -P content archive
// and a large file on disk copied into the temporary folder, with the time
// taken and the process's peak memory, which shows that the data is streamed
// rather than read whole. A plain program, not a test: run
// build/tests/helpers/contentcopy_bench [size in MiB, default 256].

#include "bridge/JSInterface.h"
#include "content/ZipArchiveAccessManager.h"
#include "shell/PathsManager.h"
#include "shell/Singleton.h"

#include "support/TestArchives.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>

namespace {

long peakMemoryKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void report(const char* what, qint64 bytes, qint64 ms)
{
    std::printf("%-28s %6lld MiB in %6lld ms (%7.1f MiB/s), peak memory %ld KiB\n", what,
                static_cast<long long>(bytes >> 20), static_cast<long long>(ms),
                ms > 0 ? double(bytes >> 20) * 1000.0 / double(ms) : 0.0, peakMemoryKiB());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 256;
    QTemporaryDir root;
    Singleton<PathsManager>::instance().set("configPath", root.filePath("qelshell.config"));

    // Incompressible data, so that the archive holds it at full size.
    QDir().mkpath(root.filePath("pack/wrapper/wrapper"));
    const QString source = root.filePath("pack/wrapper/wrapper/large.bin");
    {
        QFile file(source);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (qint64 i = 0; i < mib; ++i) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
            file.write(block);
        }
    }
    if (!TestArchives::packFolder(root.filePath("pack"), root.filePath("data.bin"), TestArchives::contentPassword(), true))
        return 1;
    std::printf("before copying: peak memory %ld KiB\n", peakMemoryKiB());

    ZipArchiveAccessManager archive(root.filePath("data.bin"));
    JSInterface dispatcher(&archive, nullptr);
    QVariantMap result;
    QElapsedTimer timer;

    timer.start();
    if (dispatcher.copyContentFile("a", "/wrapper/wrapper/large.bin", "from-archive.bin", "temporary", "temporary", result, false) != 0)
        return 1;
    report("entry of the archive", result.value("size").toLongLong(), timer.elapsed());

    timer.restart();
    if (dispatcher.copyContentFile("a", "/wrapper/wrapper/large.bin", "again.bin", "temporary", "temporary", result, false) != 0)
        return 1;
    report("kept copy handed back", result.value("size").toLongLong(), timer.elapsed());

    timer.restart();
    if (dispatcher.copyContentFile("d", source, "from-disk.bin", "temporary", "normal", result, true) != 0)
        return 1;
    report("file on disk", result.value("size").toLongLong(), timer.elapsed());
    return 0;
}

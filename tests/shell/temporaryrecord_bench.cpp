// Measures the record of temporary files: what reading a record at a start
// costs (one at the size limit with its paths gone in the reverse order, and
// one of hundreds of MB) with the peak memory, and how large the record is
// while one file lives and thousands of others replace each other. A plain
// program, not a test: run build/tests/shell/temporaryrecord_bench by hand.

#include "platform/Platform.h"
#include "shell/TemporaryFileRecord.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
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

// Reads the record at a start and removes what it names.
void measureStart(const char* what, const QString& record, const QString& folder)
{
    const qint64 size = QFileInfo(record).size();
    QElapsedTimer timer;
    timer.start();
    const int removed = TemporaryFileRecord(record, {folder}).removeLeftovers();
    std::printf("%-36s %9lld bytes: start in %5lld ms, %d removed, record then %lld bytes, peak memory %ld KiB\n",
                what, static_cast<long long>(size), static_cast<long long>(timer.elapsed()), removed,
                static_cast<long long>(QFileInfo(record).size()), peakMemoryKiB());
}

QByteArray line(char kind, int i, const QString& folder)
{
    const QByteArray path = QFile::encodeName(QStringLiteral("%1/gone-%2").arg(folder).arg(i)).toPercentEncoding("/");
    return kind == '+' ? "+ 2049 " + QByteArray::number(i) + " 1 2 3 " + path + '\n'
                       : "- 2049 " + QByteArray::number(i) + ' ' + path + '\n';
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir root;
    const QString folder = root.filePath("tmp");
    const QString record = root.filePath("record.list");
    QDir().mkpath(folder);

    {
        // As many lines as the limit holds: made, then gone in the reverse order.
        QByteArray text("temporary-files 2\n");
        int paths = 0;
        while (2 * (text.size() + line('+', paths, folder).size()) < TemporaryFileRecord::MaxReadBytes - 256)
            text += line('+', paths++, folder);
        for (int i = paths - 1; i >= 0; --i)
            text += line('-', i, folder);
        QFile file(record);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            return 1;
    }
    measureStart("record at the limit, gone reversed", record, folder);

    {
        // As many files named as the limit holds, none of them there.
        QByteArray made("temporary-files 2\n");
        for (int i = 0; made.size() < TemporaryFileRecord::MaxReadBytes - 256; ++i)
            made += line('+', i, folder);
        QFile file(record);
        if (!file.open(QIODevice::WriteOnly) || file.write(made) != made.size())
            return 1;
    }
    measureStart("record at the limit, all named", record, folder);

    {
        QFile file(record);
        const QByteArray block = line('+', 1, folder).repeated(1 << 16);
        if (!file.open(QIODevice::WriteOnly) || file.write("temporary-files 2\n") < 0)
            return 1;
        while (file.size() < 200 * 1024 * 1024)
            file.write(block);
    }
    measureStart("record of 200 MB", record, folder);

    {
        const QString kept = folder + "/kept";
        const QString passing = folder + "/passing";
        TemporaryFileRecord run(record, {folder});
        QFile(kept).open(QIODevice::WriteOnly);
        run.add(kept, Platform::fileIdentity(kept));
        qint64 largest = 0;
        for (int i = 0; i < 10000; ++i) {
            QFile(passing).open(QIODevice::WriteOnly);
            const Platform::FileIdentity made = Platform::fileIdentity(passing);
            run.add(passing, made);
            largest = qMax(largest, QFileInfo(record).size());
            QFile::remove(passing);
            run.remove(passing, made);
        }
        std::printf("one file lives, 10000 come and go: record at most %lld bytes, at the end %lld bytes\n",
                    static_cast<long long>(largest), static_cast<long long>(QFileInfo(record).size()));
    }
    return 0;
}

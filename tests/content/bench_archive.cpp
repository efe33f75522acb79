// Per-request cost of the zip archive manager on archives of 100 and of 20,000
// entries: `exists`, `open` and reading the entry, as the qelzip scheme handler
// does for each request. The cost must not grow with the number of entries.
//
// For comparison it also times the same requests done by name on fresh
// QuaZip handles (what a lookup without an index costs).

#include "ContentFixture.h"

#include "content/ZipArchiveAccessManager.h"
#include "support/ArchiveBench.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTextStream>

#include <quazip.h>
#include <quazipfile.h>


using namespace ContentFixture;

namespace {

struct Archive
{
    QString path;
    QStringList names;
};

Archive makeArchive(const QString& root, int count)
{
    Archive archive;
    Entries entries;
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("wrapper/wrapper/d%1/file%2.js").arg(i % 100).arg(i);
        entries.insert(name, QByteArray("console.log(") + QByteArray::number(i) + ");\n" + QByteArray(512, 'x'));
        archive.names << name;
    }
    archive.path = QDir(root).filePath(QStringLiteral("archive-%1.zip").arg(count));
    addToZip(QDir(root).filePath(QStringLiteral("src-%1").arg(count)), archive.path, entries, TestArchives::contentPassword());
    return archive;
}

// Microseconds per request by name on QuaZip handles, without an index.
double timeByName(const Archive& archive, int requests)
{
    QuaZip shared(archive.path);
    shared.open(QuaZip::mdUnzip);
    const QByteArray password = TestArchives::contentPassword();
    QRandomGenerator random(42);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < requests; ++i) {
        const QString& name = archive.names.at(random.bounded(archive.names.size()));
        if (!shared.setCurrentFile(name))
            qFatal("entry missing");
        QuaZipFile file(archive.path, name);
        if (!file.open(QIODevice::ReadOnly, nullptr, nullptr, false, password.constData()))
            qFatal("cannot open entry");
        file.readAll();
    }
    return double(timer.nsecsElapsed()) / 1000.0 / requests;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTemporaryDir dir;
    if (!dir.isValid())
        qFatal("no temporary folder");

    const int requests = 2000;
    out << "Making archives of 100 and 20000 entries..." << Qt::endl;
    const Archive small = makeArchive(dir.path(), 100);
    const Archive large = makeArchive(dir.path(), 20000);

    QElapsedTimer opening;
    opening.start();
    { ZipArchiveAccessManager manager(large.path); }
    out << QStringLiteral("Opening the 20000-entry archive (index built once): %1 ms")
               .arg(double(opening.nsecsElapsed()) / 1e6, 0, 'f', 1)
        << Qt::endl;

    // Rounds alternate between the archives and the best round of each
    // counts, so that other load on the machine weighs on neither alone.
    ZipArchiveAccessManager smallManager(small.path);
    ZipArchiveAccessManager largeManager(large.path);
    ArchiveBench::perRequest(smallManager, small.names, 500, 1);   // warm the file cache
    ArchiveBench::perRequest(largeManager, large.names, 500, 1);
    double smallCost = 1e12;
    double largeCost = 1e12;
    for (int round = 0; round < 9; ++round) {
        smallCost = qMin(smallCost, ArchiveBench::perRequest(smallManager, small.names, requests / 4, quint32(round)));
        largeCost = qMin(largeCost, ArchiveBench::perRequest(largeManager, large.names, requests / 4, quint32(round)));
    }
    const double ratio = largeCost / smallCost;
    out << QStringLiteral("manager, 100 entries:   %1 us per request").arg(smallCost, 0, 'f', 1) << Qt::endl;
    out << QStringLiteral("manager, 20000 entries: %1 us per request").arg(largeCost, 0, 'f', 1) << Qt::endl;
    out << QStringLiteral("ratio: %1 (target: at most 1.2)").arg(ratio, 0, 'f', 2) << Qt::endl;

    // The target is for information, as in every benchmark: the exit status
    // says only whether the figures could be measured.
    if (app.arguments().contains(QStringLiteral("--no-baseline")))
        return 0;

    const int slowRequests = 200;
    const double smallByName = timeByName(small, slowRequests);
    const double largeByName = timeByName(large, slowRequests);
    out << QStringLiteral("by name without index, 100 entries:   %1 us per request").arg(smallByName, 0, 'f', 1)
        << Qt::endl;
    out << QStringLiteral("by name without index, 20000 entries: %1 us per request (ratio %2)")
               .arg(largeByName, 0, 'f', 1)
               .arg(largeByName / smallByName, 0, 'f', 2)
        << Qt::endl;
    return 0;
}

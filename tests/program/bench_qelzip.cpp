// Benchmark: the test page loads files through the content scheme (out of the
// content archive) and the same files from disk through file URLs, rounds
// interleaved in one run, and the ratios of the median times are printed:
//   - 500 small assets (1 to 4 KB), target at most 1.15;
//   - 50 entries of 1 MB, target at most 1.5 plain and 2.0 encrypted;
// each out of an archive with plain entries and one with entries encrypted
// with the entry password, both made here by the zip tool.
//
// Run under an X server, for example:
//   sh tests/run-isolated.sh --xvfb build/tests/bench_qelzip [rounds]
#include "ProgramFixture.h"
#include "support/TestArchives.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>

using namespace ProgramFixture;

namespace {

// A script-like file of about `size` bytes: compressible, never the same twice.
QByteArray largeScript(int index, int size)
{
    QRandomGenerator random(static_cast<quint32>(index + 1));
    QByteArray text;
    text.reserve(size + 128);
    while (text.size() < size)
        text += "var v" + QByteArray::number(random.bounded(100000)) + " = [" + QByteArray::number(random.generate())
            + ", " + QByteArray::number(random.bounded(1000)) + ", \"" + QByteArray(random.bounded(40), 'a' + index % 26)
            + "\"];\n";
    text.truncate(size);
    return text;
}

QJsonArray namesOf(const QString& folder, const QString& prefix)
{
    QStringList names = QDir(folder).entryList(QDir::Files, QDir::Name);
    QJsonArray list;
    for (const QString& name : names)
        list.append(prefix + name);
    return list;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const int rounds = app.arguments().size() > 1 ? app.arguments().at(1).toInt() : 7;

    // The wrapper: the test page, the 500 small assets and 50 large entries.
    QTemporaryDir work;
    const QString stage = work.filePath(QStringLiteral("stage"));
    const QString root = stage + QStringLiteral("/wrapper/wrapper");
    if (!copyTree(QStringLiteral(QUORIN_SOURCE_DIR "/tests/program/wrapper"), root)
        || !copyTree(assetsDir() + QStringLiteral("/bench"), root + QStringLiteral("/bench"))) {
        out << "cannot stage the wrapper (build the target program-test-assets first)\n";
        return 1;
    }
    QDir().mkpath(root + QStringLiteral("/large"));
    for (int i = 0; i < 50; ++i) {
        QFile file(root + QStringLiteral("/large/entry-%1.js").arg(i, 2, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::WriteOnly) || file.write(largeScript(i, 1 << 20)) != (1 << 20))
            return 1;
    }
    const QString plain = work.filePath(QStringLiteral("plain.bin"));
    const QString encrypted = work.filePath(QStringLiteral("encrypted.bin"));
    if (!TestArchives::packFolder(stage, plain, QByteArray())
        || !TestArchives::packFolder(stage, encrypted, TestArchives::contentPassword())) {
        out << "cannot pack the archives\n";
        return 1;
    }

    const QJsonArray sets{
        QJsonObject{{"label", "small"}, {"names", namesOf(root + QStringLiteral("/bench"), QStringLiteral("bench/"))}},
        QJsonObject{{"label", "large"}, {"names", namesOf(root + QStringLiteral("/large"), QStringLiteral("large/"))}},
    };
    struct Kind { const char* name; QString archive; double smallTarget; double largeTarget; };
    const Kind kinds[] = {{"plain", plain, 1.15, 1.5}, {"encrypted", encrypted, 1.15, 2.0}};

    out << "rounds: " << rounds << " (medians, archive and disk interleaved in each run)\n";
    out << qSetFieldWidth(0);
    for (const Kind& kind : kinds) {
        auto runner = prepare({{"name", "benchFiles"}, {"sets", sets}, {"rounds", rounds}, {"diskRoot", root}},
                              config(), kind.archive);
        if (!runner) {
            out << "cannot prepare the program folder\n";
            return 1;
        }
        QProcess* program = runner->start();
        const QJsonObject result = waitForReport(*runner, QStringLiteral("benchFiles"), 900000);
        runner->waitForExit(program, 60000);
        if (result.isEmpty()) {
            out << "no result; log:\n" << runner->logLines().join('\n') << "\n";
            return 1;
        }
        const QJsonObject results = result.value("results").toObject();
        for (const char* const name : {"small", "large"}) {
            const QString label = QString::fromLatin1(name);
            const QJsonObject set = results.value(label).toObject();
            const double archive = median(set.value("archive").toArray());
            const double disk = median(set.value("disk").toArray());
            const double target = label == QLatin1String("small") ? kind.smallTarget : kind.largeTarget;
            out << kind.name << " " << label << " (" << set.value("bytes").toInt() << " bytes): content scheme "
                << archive << " ms, disk " << disk << " ms, ratio " << (disk > 0 ? archive / disk : 0.0)
                << " (target <= " << target << ")\n";
            out.flush();
        }
    }
    return 0;
}

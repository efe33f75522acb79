// Benchmark: the test page loads 500 small assets through the content scheme
// (out of the password-protected archive), then the same files from disk
// through file URLs, several rounds each in one run, and the ratio of the
// median times is printed. Target: the content scheme within 1.3 times disk.
//
// Run under an X server, for example:
//   sh tests/run-isolated.sh --xvfb build/tests/bench_qelzip
#include "ProgramFixture.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QTextStream>

#include <algorithm>

using namespace ProgramFixture;

namespace {

double median(const QJsonArray& values)
{
    QList<double> list;
    for (const QJsonValue& value : values)
        list.append(value.toDouble());
    std::sort(list.begin(), list.end());
    return list.isEmpty() ? 0.0 : list.at(list.size() / 2);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);

    const int rounds = app.arguments().size() > 1 ? app.arguments().at(1).toInt() : 5;
    auto runner = prepare({{"name", "bench"}, {"count", 500}, {"rounds", rounds}, {"diskRoot", assetsDir()}});
    if (!runner) {
        out << "cannot prepare the program folder\n";
        return 1;
    }
    QProcess* program = runner->start();
    const QJsonObject result = waitForReport(*runner, "bench", 600000);
    runner->waitForExit(program, 60000);
    if (result.isEmpty()) {
        out << "no result; log:\n" << runner->logLines().join('\n') << "\n";
        return 1;
    }
    const double archive = median(result.value("archive").toArray());
    const double disk = median(result.value("disk").toArray());
    out << "assets: " << result.value("count").toInt() << ", rounds: " << rounds << "\n";
    out << "content scheme (median ms): " << archive << "\n";
    out << "disk (median ms):           " << disk << "\n";
    out << "ratio: " << (disk > 0 ? archive / disk : 0.0) << " (target <= 1.3)\n";
    return 0;
}

// Benchmark: the camera plugin's first initialisation in the whole program,
// with the test camera. The page sends initializePlugin("Camera") and right
// after it a loadDBItem; it measures the milliseconds to each answer and the
// longest time between two animation frames until the camera's answer. Each
// round makes a first start in a fresh home (the multimedia framework then
// rebuilds its plugin cache) and a later start in the same home (warm cache).
// Medians are printed. Targets: the camera's answer within 1000 ms with a warm
// cache; the other answer within 100 ms, and frames keep coming.
//
// Run under an X server, for example:
//   sh tests/run-isolated.sh --xvfb build/tests/bench_camera [rounds]
#include "ProgramFixture.h"
#include "support/TestCamera.h"

#include <QCoreApplication>
#include <QTextStream>

#include <algorithm>

using namespace ProgramFixture;

namespace {

double median(QList<double> list)
{
    std::sort(list.begin(), list.end());
    return list.isEmpty() ? -1.0 : list.at(list.size() / 2);
}

struct Start
{
    double camera = -1;    // ms to the camera's answer
    double meanwhile = -1; // ms to the answer of the request sent after it
    double frameGap = -1;  // longest ms between two frames meanwhile
};

// One start of the program, to its exit at the scenario's end.
Start startOnce(ProgramRunner& runner)
{
    const auto count = [&runner]() {
        int n = 0;
        for (const QJsonObject& message : runner.jsonMessages(reportPrefix()))
            n += message.value("step").toString() == QLatin1String("initCamera");
        return n;
    };
    const int before = count();
    QProcess* program = runner.start();
    if (!runner.waitForExit(program, 120000) || count() != before + 1)
        return {};
    Start start;
    for (const QJsonObject& message : runner.jsonMessages(reportPrefix())) {
        const QString step = message.value("step").toString();
        if (step == QLatin1String("initCamera")) {
            if (message.value("answer").toObject().value("name").toString() != QLatin1String("initializePluginDone"))
                return {};
            start.camera = message.value("ms").toDouble();
            start.frameGap = message.value("longestFrameGapMs").toDouble();
        } else if (step == QLatin1String("meanwhile")) {
            start.meanwhile = message.value("ms").toDouble();
        }
    }
    return start;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const int rounds = app.arguments().size() > 1 ? app.arguments().at(1).toInt() : 5;

    QList<double> camera[2], meanwhile[2], frameGap[2];
    for (int round = 0; round < rounds; ++round) {
        auto runner = prepare({{"name", "camera"}, {"exitAtEnd", true}});
        if (!runner) {
            out << "cannot prepare the program folder\n";
            return 1;
        }
        const QString picture = runner->tempDir() + QStringLiteral("/code.png");
        TestCamera::codeImage("Code128", "BENCH-1", QSize(640, 480), QPoint(60, 300)).save(picture);
        const QProcessEnvironment environment = TestCamera::environment(picture);
        for (const QString& key : environment.keys())
            runner->setEnvironmentValue(key, environment.value(key));
        for (int warm = 0; warm < 2; ++warm) {
            const Start start = startOnce(*runner);
            if (start.camera < 0 || start.meanwhile < 0) {
                out << "a start failed; log:\n" << runner->logLines().join('\n') << "\n";
                return 1;
            }
            camera[warm] << start.camera;
            meanwhile[warm] << start.meanwhile;
            frameGap[warm] << start.frameGap;
            out << (warm ? "  warm" : "  cold") << " cache: camera " << start.camera << " ms, other request "
                << start.meanwhile << " ms, longest frame gap " << start.frameGap << " ms\n";
            out.flush();
        }
    }
    out << "medians of " << rounds << " rounds, ms from the page's request\n";
    for (int warm = 0; warm < 2; ++warm) {
        out << (warm ? "warm cache (same home): " : "cold cache (fresh home): ") << "camera answer "
            << median(camera[warm]) << (warm ? " (target <= 1000)" : "") << ", loadDBItem sent after it "
            << median(meanwhile[warm]) << " (target <= 100), longest frame gap " << median(frameGap[warm]) << "\n";
    }
    return 0;
}

// Benchmark: time from starting the program to the page's "initializeDone",
// against a minimal web viewer (startup_viewer) loading the same test page
// from disk, until the page's script runs. Rounds alternate between the two;
// each round makes a first start in a fresh home (no caches) and a later
// start in the same home. Medians and ratios are printed. Target: at most
// 1.25.
//
// Run under an X server, for example:
//   sh tests/run-isolated.sh --xvfb build/tests/bench_startup [rounds]
#include "ProgramFixture.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>

using namespace ProgramFixture;

namespace {

double median(QList<double> list)
{
    std::sort(list.begin(), list.end());
    return list.isEmpty() ? 0.0 : list.at(list.size() / 2);
}

// Milliseconds from start to the page's "initializeDone"; -1 on failure.
double shellStart(ProgramRunner& runner)
{
    const qint64 started = QDateTime::currentMSecsSinceEpoch();
    QProcess* program = runner.start();
    const QList<QJsonObject> before = runner.jsonMessages(reportPrefix());
    const QJsonObject report = waitForReport(runner, QStringLiteral("startup"), 120000);
    runner.waitForExit(program, 60000);
    Q_UNUSED(before);
    // Each start logs its own report; the last one is this start's.
    const QList<QJsonObject> reports = runner.jsonMessages(reportPrefix());
    double at = -1;
    for (const QJsonObject& message : reports) {
        if (message.value("step").toString() == QLatin1String("startup"))
            at = message.value("at").toDouble();
    }
    if (report.isEmpty() || at < 0)
        return -1;
    return at - double(started);
}

// Milliseconds from start to the page's script in the viewer; -1 on failure.
double viewerStart(const QString& viewer, const QString& page, const QProcessEnvironment& environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    const qint64 started = QDateTime::currentMSecsSinceEpoch();
    process.start(viewer, {page});
    if (!process.waitForFinished(120000))
        return -1;
    const QString errors = QString::fromUtf8(process.readAllStandardError());
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("@startup (\\d+)")).match(errors);
    if (!match.hasMatch())
        return -1;
    return match.captured(1).toDouble() - double(started);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const int rounds = app.arguments().size() > 1 ? app.arguments().at(1).toInt() : 5;
    const QString viewer = QStringLiteral(QUORIN_BINARY_DIR "/tests/startup_viewer");

    QTemporaryDir work;
    const QString pageDir = work.filePath(QStringLiteral("page"));
    if (!copyTree(QStringLiteral(QUORIN_SOURCE_DIR "/tests/program/wrapper"), pageDir)) {
        out << "cannot copy the test page\n";
        return 1;
    }
    const QString page = pageDir + QStringLiteral("/index.html");

    QList<double> shellFirst, shellLater, viewerFirst, viewerLater;
    for (int round = 0; round < rounds; ++round) {
        // The viewer gets a fresh home of its own each round, like the shell.
        ProgramRunner viewerHome;
        auto runner = prepare({{"name", "startup"}});
        if (!runner || !viewerHome.isValid()) {
            out << "cannot prepare the program folder\n";
            return 1;
        }
        const auto shellRound = [&] {
            shellFirst << shellStart(*runner);
            shellLater << shellStart(*runner);
        };
        const auto viewerRound = [&] {
            viewerFirst << viewerStart(viewer, page, viewerHome.environment());
            viewerLater << viewerStart(viewer, page, viewerHome.environment());
        };
        if (round % 2 == 0) {
            shellRound();
            viewerRound();
        } else {
            viewerRound();
            shellRound();
        }
        for (const QList<double>* list : {&shellFirst, &shellLater, &viewerFirst, &viewerLater}) {
            if (list->last() < 0) {
                out << "a start failed; log:\n" << runner->logLines().join('\n') << "\n";
                return 1;
            }
        }
    }
    const double sf = median(shellFirst), sl = median(shellLater);
    const double vf = median(viewerFirst), vl = median(viewerLater);
    out << "medians of " << rounds << " rounds, ms from start to the page's script / \"initializeDone\"\n";
    out << "first start (fresh home): program " << sf << ", minimal viewer " << vf << ", ratio " << sf / vf
        << " (target <= 1.25)\n";
    out << "later start (same home):  program " << sl << ", minimal viewer " << vl << ", ratio " << sl / vl
        << " (target <= 1.25)\n";
    return 0;
}

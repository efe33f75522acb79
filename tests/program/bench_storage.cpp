// Benchmark: bulk storage through the real page. The test page saves 10,000
// items of 1 KB with one saveDBItems and loads them with one loadDBItems
// (answers included, as the page receives them).
//
// Two references, each run before and after the program in the same run:
// - the channel's own cost: the same page and scenario in a minimal viewer
//   (bare_channel) whose published object stores nothing, so that the same
//   payloads cross the web channel both ways. Target: at most 1.2 for each
//   direction;
// - the sqlite3 tool inserting the same stored rows in one transaction and
//   selecting them with one statement. Target: at most 2 for each.
// Medians and ratios are printed.
//
// Run under an X server, for example:
//   sh tests/run-isolated.sh --xvfb build/tests/bench_storage [rounds] [items]
#include "ProgramFixture.h"

#include "bridge/plugins/Storage.h"
#include "support/SqliteBaseline.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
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

QList<double> toList(const QJsonArray& values)
{
    QList<double> list;
    for (const QJsonValue& value : values)
        list.append(value.toDouble());
    return list;
}

// The page's items as the storage keeps them (encoded keys, cipher texts),
// made the way the page makes them (see scenarios-speed.js).
QVariantList storedRows(const QString& folder, int count, int size)
{
    const QString alphabet =
        QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 {}:,\"");
    qint64 seed = 1234;
    QVariantMap items;
    for (int i = 0; i < count; ++i) {
        QString value;
        value.reserve(size);
        for (int j = 0; j < size; ++j) {
            seed = (seed * 1103515245 + 12345) % 2147483648LL;
            value += alphabet.at(static_cast<int>(seed % alphabet.size()));
        }
        items.insert(QStringLiteral("item/%1").arg(i, 6, 10, QLatin1Char('0')), value);
    }
    Storage storage;
    if (!storage.init(folder + QStringLiteral("/rows")))
        qFatal("cannot open the storage");
    storage.setItems(QStringLiteral("rows"), items);
    QVariantList rows;
    storage.sql(QStringLiteral("select key, value from stored_values"), {}, &rows);
    return rows;
}

// One run of the storage scenario in the minimal viewer: its report, or an
// empty object when it failed.
QJsonObject bareChannelRun(const QJsonObject& scenario)
{
    ProgramRunner home;
    QTemporaryDir folder;
    QFile file(folder.filePath(QStringLiteral("scenario.json")));
    if (!home.isValid() || !folder.isValid() || !file.open(QIODevice::WriteOnly)
        || file.write(QJsonDocument(scenario).toJson()) < 0)
        return {};
    file.close();
    QProcess viewer;
    viewer.setProcessEnvironment(home.environment());
    viewer.start(QStringLiteral(QUORIN_BINARY_DIR "/tests/bare_channel"),
                 {QStringLiteral(QUORIN_SOURCE_DIR "/tests/program/wrapper/index.html"), folder.path()});
    if (!viewer.waitForFinished(900000) || viewer.exitCode() != 0)
        return {};
    const QStringList lines = QString::fromUtf8(viewer.readAllStandardError()).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const int at = line.indexOf(reportPrefix());
        if (at < 0)
            continue;
        const QJsonObject report = QJsonDocument::fromJson(line.mid(at + reportPrefix().size()).toUtf8()).object();
        if (report.value("step").toString() == QLatin1String("benchStorage"))
            return report;
    }
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const int rounds = app.arguments().size() > 1 ? app.arguments().at(1).toInt() : 5;
    const int count = app.arguments().size() > 2 ? app.arguments().at(2).toInt() : 10000;
    const int size = 1024;

    QTemporaryDir work;
    const QVariantList rows = storedRows(work.path(), count, size);
    if (rows.size() != count) {
        out << "the storage kept " << rows.size() << " of " << count << " items\n";
        return 1;
    }
    const QString insertScript = work.filePath(QStringLiteral("insert.sql"));
    const QString selectScript = work.filePath(QStringLiteral("select.sql"));
    if (!SqliteBaseline::writeScripts(rows, insertScript, selectScript))
        return 1;
    QList<double> sqliteInsert;
    QList<double> sqliteSelect;
    int sqliteRound = 0;
    const auto sqliteRounds = [&](int n) {
        for (int i = 0; i < n; ++i) {
            const QString database = work.filePath(QStringLiteral("baseline-%1").arg(sqliteRound++));
            sqliteInsert << SqliteBaseline::run(database, insertScript);
            sqliteSelect << SqliteBaseline::run(database, selectScript);
        }
    };

    const QJsonObject scenario{{"name", "benchStorage"}, {"count", count}, {"valueSize", size}, {"rounds", rounds}};
    QList<double> bareSave;
    QList<double> bareLoad;
    const auto bareRound = [&] {
        const QJsonObject bare = bareChannelRun(scenario);
        bareSave << toList(bare.value("save").toArray());
        bareLoad << toList(bare.value("load").toArray());
        return !bare.isEmpty();
    };

    sqliteRounds((rounds + 1) / 2);
    if (!bareRound()) {
        out << "the minimal viewer gave no result\n";
        return 1;
    }
    auto runner = prepare(scenario);
    if (!runner) {
        out << "cannot prepare the program folder\n";
        return 1;
    }
    QProcess* program = runner->start();
    const QJsonObject result = waitForReport(*runner, QStringLiteral("benchStorage"), 900000);
    runner->waitForExit(program, 60000);
    if (result.isEmpty()) {
        out << "no result; log:\n" << runner->logLines().join('\n') << "\n";
        return 1;
    }
    sqliteRounds(rounds / 2 + 1);
    if (!bareRound()) {
        out << "the minimal viewer gave no result\n";
        return 1;
    }

    const double save = median(toList(result.value("save").toArray()));
    const double load = median(toList(result.value("load").toArray()));
    const double insert = median(sqliteInsert);
    const double select = median(sqliteSelect);
    const double channelSave = median(bareSave);
    const double channelLoad = median(bareLoad);
    out << count << " items of " << size << " characters, medians of " << rounds << " rounds\n";
    out << "saveDBItems through the page " << save << " ms, sqlite3 one transaction " << insert
        << " ms, ratio " << save / insert << " (target <= 2)\n";
    out << "loadDBItems through the page " << load << " ms, sqlite3 one select " << select
        << " ms, ratio " << load / select << " (target <= 2)\n";
    out << "saveDBItems through the page " << save << " ms, bare channel " << channelSave << " ms, ratio "
        << save / channelSave << " (target <= 1.2)\n";
    out << "loadDBItems through the page " << load << " ms, bare channel " << channelLoad << " ms, ratio "
        << load / channelLoad << " (target <= 1.2)\n";
    return 0;
}

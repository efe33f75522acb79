// Stores and loads 10,000 items of 1 KB through Storage and compares the
// times with the sqlite3 tool doing the same in one transaction.
//
// Usage: storage_bench [items] [rounds] [pool threads]
// Prints the best time of the rounds for each operation and the ratios.

#include "bridge/plugins/Storage.h"
#include "support/SqliteBaseline.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThreadPool>

#include <cstdio>
#include <limits>

namespace {

// 1 KB of text from a small alphabet, as JSON-like page data would be.
QString makeValue(QRandomGenerator &random)
{
    static const QString alphabet =
        QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 {}:,\"");
    // The characters start out undefined, which is fine only because the loop below sets each of
    // them. All are ASCII, so the 1024 characters also make 1024 bytes as UTF-8.
    QString value(1024, Qt::Uninitialized);
    for (QChar &c : value)
        c = alphabet.at(int(random.bounded(alphabet.size())));
    return value;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 10000;
    const int rounds = argc > 2 ? QByteArray(argv[2]).toInt() : 3;
    // Set before the first Storage is made, so that the same limit holds for the whole run.
    if (argc > 3)
        QThreadPool::globalInstance()->setMaxThreadCount(QByteArray(argv[3]).toInt());
    QTemporaryDir dir;

    // The fixed seed gives the same values on each run, so that the times of different runs can be
    // compared.
    QRandomGenerator random(1234);
    QVariantMap items;
    QStringList keys;
    for (int i = 0; i < count; ++i) {
        // Padding to six digits (42 becomes "item/000042") makes the map's sorted order the
        // numeric one for up to a million items.
        keys.append(QStringLiteral("item/%1").arg(i, 6, 10, QLatin1Char('0')));
        items.insert(keys.last(), makeValue(random));
    }

    // The largest double as a start lets the first round's time replace it through qMin().
    double bestSet = std::numeric_limits<double>::max();
    double bestGet = bestSet;
    double bestSqliteInsert = bestSet;
    double bestSqliteSelect = bestSet;
    double bestQtSelect = bestSet;
    int loaded = 0;

    for (int round = 0; round < rounds; ++round) {
        // A new database for each round, so that setItems() always inserts into an empty store and
        // never replaces rows of the round before.
        const QString database = dir.filePath(QStringLiteral("storage-%1").arg(round));
        Storage storage;
        if (!storage.init(database))
            return 1;
        QString answer;
        // With no receiver object the lambda runs directly within the emitting call. The checks
        // below rely on the answer having come by the time setItems() or getItems() returns.
        QObject::connect(&storage, &Storage::invokeJSCall,
                         [&](const QString &name, const QVariantMap &params) {
                             answer = name;
                             loaded = params.value(QStringLiteral("data")).toMap().size();
                         });
        QElapsedTimer timer;
        timer.start();
        storage.setItems(QStringLiteral("set"), items);
        bestSet = qMin(bestSet, double(timer.nsecsElapsed()) / 1e6);
        if (answer != QLatin1String("saveDBItemsDone"))
            return 1;

        timer.restart();
        storage.getItems(QStringLiteral("get"), keys);
        bestGet = qMin(bestGet, double(timer.nsecsElapsed()) / 1e6);
        // A load that returns too few items would look fast, so it ends the benchmark instead of
        // being reported.
        if (loaded != count)
            return 1;

        // The same rows (stored keys and cipher texts) for the sqlite3 tool.
        QVariantList rows;
        storage.sql(QStringLiteral("select key, value from stored_values"), {}, &rows);
        const QString insertScript = dir.filePath(QStringLiteral("insert-%1.sql").arg(round));
        const QString selectScript = dir.filePath(QStringLiteral("select-%1.sql").arg(round));
        if (!SqliteBaseline::writeScripts(rows, insertScript, selectScript))
            return 1;
        const QString baseline = dir.filePath(QStringLiteral("baseline-%1").arg(round));
        // Both scripts run on the same baseline database, the insert first, because the select
        // reads the rows that it stores.
        bestSqliteInsert = qMin(bestSqliteInsert, SqliteBaseline::run(baseline, insertScript));
        bestSqliteSelect = qMin(bestSqliteSelect, SqliteBaseline::run(baseline, selectScript));

        // A plain select of the same rows through Qt, without decoding.
        {
            // A connection name of its own keeps this apart from the default connection. The
            // enclosing block destroys `query` and `db` before removeDatabase(), which must not be
            // called while either still uses the connection.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("plain"));
            db.setDatabaseName(baseline);
            db.open();
            QSqlQuery query(db);
            query.setForwardOnly(true);
            // Restarted after the database is open, so that only the queries and the reading of
            // rows are timed.
            timer.restart();
            int n = 0;
            // For 10,000 items this makes ten statements of 999 keys and a last one of 10. Each is
            // prepared anew, as the number of marks follows `part`: three keys give "?,?,?".
            for (int start = 0; start < count; start += 999) {
                const int part = qMin(999, count - start);
                QString marks;
                for (int i = 0; i < part; ++i)
                    marks += i ? QStringLiteral(",?") : QStringLiteral("?");
                query.prepare(QStringLiteral("select key, value from stored_values where key in (%1)").arg(marks));
                for (int i = 0; i < part; ++i)
                    query.bindValue(i, rows.at(start + i).toMap().value(QStringLiteral("key")));
                query.exec();
                while (query.next()) {
                    // The values are fetched and dropped, so that the time includes turning them
                    // into strings.
                    query.value(0).toString();
                    query.value(1).toString();
                    ++n;
                }
            }
            bestQtSelect = qMin(bestQtSelect, double(timer.nsecsElapsed()) / 1e6);
            if (n != count)
                return 1;
        }
        QSqlDatabase::removeDatabase(QStringLiteral("plain"));
    }

    // For comparison: items written one by one, each its own commit and disk
    // sync, as a batch without a transaction would be.
    double perItem = 0;
    {
        Storage storage;
        if (!storage.init(dir.filePath(QStringLiteral("one-by-one"))))
            return 1;
        // A sample is enough, as the total is scaled up from it: 500 items in 1000 ms are 2 ms per
        // item, printed as 20,000 ms for 10,000 items.
        const int sample = qMin(count, 500);
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < sample; ++i)
            storage.setItem(keys.at(i), items.value(keys.at(i)).toString());
        perItem = double(timer.nsecsElapsed()) / 1e6 / sample;
    }

    std::printf("items: %d of 1 KB, best of %d rounds, %d pool threads\n", count, rounds,
                QThreadPool::globalInstance()->maxThreadCount());
    std::printf("setItems                    %9.1f ms\n", bestSet);
    // In all the ratios Storage's time is divided by the other's, so above 1 means that Storage is
    // slower.
    std::printf("sqlite3 tool, one transaction %7.1f ms   ratio %.2f\n", bestSqliteInsert,
                bestSet / bestSqliteInsert);
    std::printf("one commit per item         %9.1f ms   (%.2f ms per item, measured on 500)\n",
                perItem * count, perItem);
    std::printf("getItems                    %9.1f ms\n", bestGet);
    std::printf("sqlite3 tool, plain select  %9.1f ms   ratio %.2f\n", bestSqliteSelect,
                bestGet / bestSqliteSelect);
    std::printf("Qt, plain select            %9.1f ms   ratio %.2f\n", bestQtSelect,
                bestGet / bestQtSelect);
    return 0;
}

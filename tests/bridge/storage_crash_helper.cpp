// Stores batches of items through Storage::setItems without end and prints
// "ack <batch>" once each batch has been answered as stored. Used by the
// crash test, which kills it at an arbitrary moment.
//
// Usage: storage_crash_helper <database> <first batch> <items per batch>

#include "bridge/plugins/Storage.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <database> <first batch> <items per batch>\n", argv[0]);
        return 2;
    }
    const QString database = QString::fromLocal8Bit(argv[1]);
    const int firstBatch = QByteArray(argv[2]).toInt();
    const int perBatch = QByteArray(argv[3]).toInt();

    Storage storage;
    if (!storage.init(database)) {
        std::fprintf(stderr, "cannot open the database\n");
        return 1;
    }
    bool stored = false;
    QObject::connect(&storage, &Storage::invokeJSCall,
                     [&stored](const QString &name, const QVariantMap &) {
                         stored = name == QLatin1String("saveDBItemsDone");
                     });
    for (int batch = firstBatch;; ++batch) {
        QVariantMap items;
        for (int i = 0; i < perBatch; ++i)
            items.insert(QStringLiteral("b%1-%2").arg(batch).arg(i),
                         QStringLiteral("value %1 %2 ").arg(batch).arg(i).repeated(40));
        stored = false;
        storage.setItems(QString::number(batch), items);
        if (!stored) {
            std::fprintf(stderr, "batch %d failed\n", batch);
            return 1;
        }
        std::printf("ack %d\n", batch);
        std::fflush(stdout);
    }
}

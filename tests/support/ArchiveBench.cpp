/*
 * Times a seeded random run of lookups and full reads against one archive manager; picking the
 * name and destroying the device count towards the time too.
 */
#include "support/ArchiveBench.h"

#include "content/ArchiveAccessManager.h"

#include <QElapsedTimer>
#include <QIODevice>
#include <QRandomGenerator>

#include <memory>

namespace ArchiveBench {

double perRequest(ArchiveAccessManager& manager, const QStringList& names, int requests, quint32 seed)
{
    QRandomGenerator random(seed);
    qint64 bytes = 0;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < requests; ++i) {
        const QString& name = names.at(int(random.bounded(names.size())));
        if (!manager.exists(name))
            qFatal("entry missing");
        std::unique_ptr<QIODevice> device(manager.open(name));
        bytes += device->readAll().size();
    }
    // Nanoseconds to microseconds, then shared out: 3,000,000 ns over 1000 requests gives 3.0.
    const double cost = double(timer.nsecsElapsed()) / 1000.0 / requests;
    if (bytes == 0)
        qFatal("nothing read");
    return cost;
}

} // namespace ArchiveBench

#include "content/ZipHandler.h"

#include "content/ArchiveAccessManager.h"
#include "content/ArchiveException.h"
#include "content/ByteRange.h"
#include "content/ContentFiles.h"
#include "content/ReadAheadDevice.h"
#include "content/ZipEntryDevice.h"
#include "content/schemeNames.h"
#include "shell/ArchiveErrorExit.h"

#include <QBuffer>
#include <QDataStream>
#include <QLoggingCategory>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>
#include <QWebEngineUrlRequestJob>

#include <exception>
#include <memory>
#include <optional>

namespace {

Q_LOGGING_CATEGORY(lcHandler, "quorin.content.qelzip")

} // namespace

ZipHandler::ZipHandler(ArchiveAccessManager* archiveManager, ContentFiles* contentFiles, QObject* parent)
    : BaseHandler(parent), archiveManager(archiveManager), contentFiles(contentFiles)
{
}

ZipHandler::~ZipHandler() = default;

ZipHandler::Decision ZipHandler::decide(const QUrl& url) const
{
    Decision decision;
    if (isDetached() || !archiveManager) {
        decision.action = Decision::Aborted;
        return decision;
    }
    if (url.scheme() != schemeQelZip())
        return decision;
    decision.entry = url.path(QUrl::FullyDecoded).mid(1);
    if (!archiveManager->exists(decision.entry))
        return decision;
    decision.mimeName = mimeNameFor(decision.entry);
    decision.action = isMediaMime(decision.mimeName) ? Decision::Media : Decision::Reply;
    return decision;
}

void ZipHandler::requestStarted(QWebEngineUrlRequestJob* job)
{
    // Every job gets exactly one answer, and nothing thrown here may unwind
    // into the web engine, whose code is not built for exceptions.
    try {
        answer(job);
    } catch (const ArchiveException& e) {
        // An entry the archive holds but cannot give (a damaged entry, or one
        // made with another password) means the installed content is broken:
        // the program ends with the fatal archive message, as it does for any
        // archive failure while handling an event.
        qCCritical(lcHandler) << "Cannot serve" << job->requestUrl().path();
        job->fail(QWebEngineUrlRequestJob::RequestFailed);
        Shell::exitOnArchiveError(e.code(), e.message());
    } catch (const std::exception& e) {
        qCCritical(lcHandler) << "Cannot serve" << job->requestUrl().path() << "-" << e.what();
        job->fail(QWebEngineUrlRequestJob::RequestFailed);
    } catch (...) {
        qCCritical(lcHandler) << "Cannot serve" << job->requestUrl().path();
        job->fail(QWebEngineUrlRequestJob::RequestFailed);
    }
}

void ZipHandler::answer(QWebEngineUrlRequestJob* job)
{
    const QReadLocker locker(&useLock());
    const QUrl url = job->requestUrl();
    const Decision decision = decide(url);
    switch (decision.action) {
    case Decision::Aborted:
        job->fail(QWebEngineUrlRequestJob::RequestAborted);
        break;
    case Decision::NotFound:
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        break;
    case Decision::Media:
        serveMedia(job, url);
        break;
    case Decision::Reply:
        reply(job, decision);
        break;
    }
}

namespace {

// Entries up to this size are read whole when they are asked for and served
// from memory: their archive handle is free again at once, whatever the web
// engine does with the job.
constexpr qint64 smallEntryLimit = 64 * 1024;

// Whether `device` reports the entry's whole size up front (an archive entry,
// or any random-access device).
bool knowsItsSize(QIODevice& device)
{
    return !device.isSequential() || qobject_cast<ZipEntryDevice*>(&device) != nullptr;
}

// The device's content when it gives exactly `size` bytes and then ends
// cleanly (for an archive entry that includes its checksum); false otherwise.
bool readWhole(QIODevice& device, qint64 size, QByteArray* bytes)
{
    bytes->resize(static_cast<int>(size));
    qint64 got = 0;
    while (got < size) {
        const qint64 read = device.read(bytes->data() + got, size - got);
        if (read <= 0)
            return false;
        got += read;
    }
    char extra = 0;
    return device.read(&extra, 1) == 0 && device.atEnd();
}

// The request's Range header; null when it has none.
QByteArray rangeHeader(const QWebEngineUrlRequestJob& job)
{
    const QMap<QByteArray, QByteArray> headers = job.requestHeaders();
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        if (it.key().compare("range", Qt::CaseInsensitive) == 0)
            return it.value();
    }
    return QByteArray();
}

} // namespace

void ZipHandler::reply(QWebEngineUrlRequestJob* job, const Decision& decision)
{
    // The web engine answers a range itself from the reply device: it takes
    // the device's size for the whole, seeks to the first byte (not for a
    // suffix) and reads the range's length from where the device stands. So
    // the device is handed over standing at the range's first byte, and a
    // range that the entry cannot satisfy is refused here: the engine does
    // not survive one.
    const QByteArray header = rangeHeader(*job);
    const std::optional<ByteRange> range = header.isNull() ? std::nullopt : ByteRange::parse(header);
    std::unique_ptr<QIODevice> device(archiveManager->open(decision.entry));
    const bool sized = !device || knowsItsSize(*device);
    const qint64 size = device ? device->size() : 0;
    qint64 start = 0;
    qint64 last = 0;
    if (range && (!sized || !range->resolve(size, &start, &last))) {
        qCInfo(lcHandler) << "The range" << header << "of" << decision.entry << "is refused: the entry has"
                          << (sized ? QString::number(size) : QStringLiteral("an unknown number of")) << "bytes";
        job->fail(QWebEngineUrlRequestJob::RequestFailed);
        return;
    }
    if (!device) {
        // A held entry that gives no device is answered empty.
        auto empty = std::make_unique<QBuffer>();
        empty->open(QIODevice::ReadOnly);
        device = std::move(empty);
    } else if (sized) {
        if (size <= smallEntryLimit) {
            QByteArray bytes;
            if (!readWhole(*device, size, &bytes)) {
                // Damaged: fewer or more bytes than the directory says, or a
                // checksum that does not match. The request fails, as it
                // does when the damage shows while the engine reads.
                qCWarning(lcHandler) << "The entry" << decision.entry
                                     << "is damaged: its bytes do not match its size or checksum";
                job->fail(QWebEngineUrlRequestJob::RequestFailed);
                return;
            }
            device.reset();
            auto buffer = std::make_unique<QBuffer>();
            buffer->setData(bytes);
            buffer->open(QIODevice::ReadOnly);
            buffer->seek(start);
            device = std::move(buffer);
        } else {
            device = std::make_unique<ReadAheadDevice>(std::move(device), size, start);
        }
    }
    auto* stream = new QDataStream(device.get());
    job->setProperty("stream", QVariant::fromValue(static_cast<void*>(stream)));
    connect(job, &QObject::destroyed, this, &BaseHandler::cleanStream);
    // The device lives until the web engine lets the job go.
    QIODevice* const replyDevice = device.release();
    connect(job, &QObject::destroyed, replyDevice, &QObject::deleteLater);
    job->reply(decision.mimeName.toLocal8Bit(), replyDevice);
}

void ZipHandler::serveMedia(QWebEngineUrlRequestJob* job, const QUrl& url)
{
    if (!contentFiles) {
        job->fail(QWebEngineUrlRequestJob::RequestFailed);
        return;
    }
    const QString path = url.path(QUrl::FullyDecoded);
    QVariantMap result;
    const int code = contentFiles->copyMediaEntry(path, result);
    if (code != 0) {
        qCWarning(lcHandler) << "Cannot copy the media entry" << path << "- code" << code;
        job->fail(QWebEngineUrlRequestJob::RequestFailed);
        return;
    }
    job->redirect(QUrl::fromLocalFile(result.value(QStringLiteral("filepath")).toString()));
}

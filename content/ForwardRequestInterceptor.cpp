/*
 * Decides for each request whether it passes or is redirected to a local file. interceptRequest
 * hands the URL to route, which sends a missing file outside the folder to the same path below it
 * and has media below the folder looked up through temporaryFileFor. That method calls
 * unwrapToTemporaryFile for a path it has not met and keeps the outcome in temporaryFiles, a table
 * without a lock, so calls must not overlap. Failures while unwrapping are thrown and end in
 * route, which logs them.
 */
#include "content/ForwardRequestInterceptor.h"

#include "content/ArchiveException.h"
#include "content/BaseHandler.h"
#include "content/copyDeviceData.h"
#include "platform/Platform.h"
#include "shell/Singleton.h"
#include "shell/TemporaryFileRecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QWebEngineUrlRequestInfo>

#include <exception>

namespace {
Q_LOGGING_CATEGORY(lcForward, "quorin.content.forward")

constexpr qint64 copyBlockSize = 1048576;
}

ForwardRequestInterceptor::ForwardRequestInterceptor(QString folderPath, QObject* parent)
    : QWebEngineUrlRequestInterceptor(parent), folderPath(std::move(folderPath))
{
}

ForwardRequestInterceptor::~ForwardRequestInterceptor() = default;

QByteArray ForwardRequestInterceptor::wrappedFileSignature()
{
    // Eight bytes, the length that unwrapToTemporaryFile reads and compares; the two must change
    // together.
    return QByteArray::fromHex("789CAB3498427A0B");
}

bool ForwardRequestInterceptor::isBelowFolder(const QString& folder, const QString& local)
{
    // A folder that ends in "/", such as the root, already closes its last component, so the
    // prefix alone decides.
    if (folder.endsWith(QLatin1Char('/')))
        return local.startsWith(folder);
    // With folder "/opt/app" (8 characters), "/opt/app/x" has "/" at index 8 and is inside, while
    // "/opt/apple/x" has "l" there and is not. The size is compared first because the folder's own
    // path has no character at that index.
    return local.startsWith(folder) && (local.size() == folder.size() || local.at(folder.size()) == QLatin1Char('/'));
}

void ForwardRequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info)
{
    const RoutingDecision decision = route(info.requestUrl());
    if (decision.action == RoutingDecision::Redirect)
        info.redirect(decision.target);
}

RoutingDecision ForwardRequestInterceptor::route(const QUrl& url)
{
    // Runs on the web engine's thread, where nothing would catch an
    // exception: a failure is logged and the request passes untouched.
    try {
        if (!url.isLocalFile())
            return {};
        QString local = url.toLocalFile();

        // Tested before existence: a missing file below the folder must not get the folder put
        // before its path a second time.
        if (isBelowFolder(folderPath, local)) {
            const QString mime = mimeDatabase.mimeTypeForFile(local, QMimeDatabase::MatchExtension).name();
            if (!BaseHandler::isMediaMime(mime))
                return {};
            const QSharedPointer<QTemporaryFile> unwrapped = temporaryFileFor(local);
            if (!unwrapped)
                return {};
            return {RoutingDecision::Redirect, localFileUrl(url, unwrapped->fileName())};
        }

        if (QFileInfo::exists(local))
            return {};
        // "C:/a/b.html" has ":/" at index 1, so two characters go and "/a/b.html" is left. The "/"
        // that remains joins the path to the folder.
        const int drive = local.indexOf(QLatin1String(":/"));
        if (drive > 0)
            local.remove(0, drive + 1);
        return {RoutingDecision::Redirect, localFileUrl(url, folderPath + local)};
    } catch (const CustomBaseException& e) {
        // Caught ahead of std::exception, which is a base of it through QException; the other
        // order would lose the code and the text.
        qCWarning(lcForward).noquote() << "Request for" << url.toString() << "passes untouched: code" << e.code()
                                       << e.message();
    } catch (const std::exception& e) {
        qCWarning(lcForward).noquote() << "Request for" << url.toString() << "passes untouched:" << e.what();
    } catch (...) {
        qCWarning(lcForward).noquote() << "Request for" << url.toString() << "passes untouched";
    }
    return {};
}

QUrl ForwardRequestInterceptor::localFileUrl(const QUrl& request, const QString& path)
{
    // The path is set on its own, so a "#" or "?" in a file name is encoded and not taken for the
    // start of a fragment or query.
    QUrl target = QUrl::fromLocalFile(path);
    if (request.hasFragment())
        target.setFragment(request.fragment(), QUrl::TolerantMode);
    if (request.hasQuery())
        target.setQuery(request.query(), QUrl::TolerantMode);
    return target;
}

QSharedPointer<QTemporaryFile> ForwardRequestInterceptor::temporaryFileFor(const QString& path)
{
    const auto known = temporaryFiles.constFind(path);
    // The value may be null, which is an answer too: the file is known to need no unwrapping and
    // is not opened again.
    if (known != temporaryFiles.constEnd())
        return known.value();
    // A failure throws before anything is stored, so the file is tried again
    // on its next request.
    const QSharedPointer<QTemporaryFile> unwrapped = unwrapToTemporaryFile(path);
    temporaryFiles.insert(path, unwrapped);
    // Should the temporary folder lie below the served folder, a request for the copy itself finds
    // this null and passes.
    if (unwrapped)
        temporaryFiles.insert(unwrapped->fileName(), {});
    return unwrapped;
}

QSharedPointer<QTemporaryFile> ForwardRequestInterceptor::unwrapToTemporaryFile(const QString& path)
{
    QFile source(path);
    if (!Platform::openRegularFileForReading(source))
        throw ArchiveException(ArchiveCodes::WrappedFileUnreadable, QStringLiteral("File '%1' cannot be read").arg(path));
    // A file shorter than 8 bytes gives fewer bytes and so counts as not wrapped. After a match
    // the source stands behind the signature, where the copy below starts.
    if (source.read(8) != wrappedFileSignature())
        return {};

    const QString templateName =
        QStringLiteral("%1/XXXXXX-%2").arg(QDir::tempPath(), QFileInfo(path).fileName());
    // The copy is named in the run's record of temporary files while it
    // lives, so that a run that is killed does not leave it for good.
    QSharedPointer<QTemporaryFile> unwrapped(new QTemporaryFile(templateName), [](QTemporaryFile* file) {
        // The name is taken while the object exists, and the record's entry goes only after the
        // file, so a run killed in between still has it on record.
        const QString name = file->fileName();
        delete file;
        if (!name.isEmpty())
            Singleton<TemporaryFileRecord>::instance().remove(name);
    });
    unwrapped->setAutoRemove(true);
    // (An unnamed file would leave nothing to redirect to.)
    if (!unwrapped->open() || unwrapped->fileName().isEmpty())
        throw ArchiveException(ArchiveCodes::TemporaryFileNotCreated,
                               QStringLiteral("Temporary file for '%1' cannot be created: %2")
                                   .arg(path, unwrapped->errorString()));
    TemporaryFileRecord& record = Singleton<TemporaryFileRecord>::instance();
    if (!record.add(unwrapped->fileName(), Platform::fileIdentity(unwrapped->handle())))
        throw ArchiveException(ArchiveCodes::TemporaryFileNotCreated,
                               QStringLiteral("Temporary file for '%1' cannot be recorded").arg(path));
    copyDeviceData(&source, unwrapped.data(), copyBlockSize);
    // The file on disk is complete before the request goes to it.
    if (!unwrapped->flush())
        throw ArchiveException(ArchiveCodes::TargetNotWritable, QStringLiteral("QFS cannot write into target device"));
    // Named again as complete; where that fails, the record still knows the
    // file by the identity it was made with.
    record.add(unwrapped->fileName(), Platform::fileIdentity(unwrapped->handle()));
    return unwrapped;
}

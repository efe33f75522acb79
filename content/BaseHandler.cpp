#include "content/BaseHandler.h"

#include <QDataStream>
#include <QMimeType>
#include <QVariant>

BaseHandler::BaseHandler(QObject* parent) : QWebEngineUrlSchemeHandler(parent) {}

BaseHandler::~BaseHandler() = default;

QString BaseHandler::mimeNameFor(const QString& path) const
{
    // WebAssembly modules compile while they stream only when served with
    // their own type, which the system's MIME database may not know.
    if (path.endsWith(QLatin1String(".wasm"), Qt::CaseInsensitive))
        return QStringLiteral("application/wasm");
    return mimeDatabase.mimeNameFor(path);
}

bool BaseHandler::isMediaMime(const QString& mimeName)
{
    return mimeName.startsWith(QLatin1String("audio"), Qt::CaseInsensitive)
        || mimeName.startsWith(QLatin1String("video"), Qt::CaseInsensitive);
}

void BaseHandler::detach()
{
    const QWriteLocker locker(&m_useLock);
    m_detached = true;
}

void BaseHandler::cleanStream(QObject* object)
{
    if (!object)
        return;
    const QVariant value = object->property("stream");
    if (value.canConvert<void*>())
        delete static_cast<QDataStream*>(value.value<void*>());
}

/*
 * Supplies the two arguments, name and data, that run() hands to its answer callback once it has
 * caught an exception.
 */
#include "bridge/CallBoundary.h"

#include "bridge/ChannelCallGuard.h"
#include "bridge/Constants.h"

#include <QLoggingCategory>

namespace {

Q_LOGGING_CATEGORY(lcBoundary, "quorin.bridge")

} // namespace

QVariantMap CallBoundary::failure(const char* method, const QString& uuid, const QString& reason)
{
    // Without noquote() the log would show the QString reason in quotation marks, with its special
    // characters escaped.
    qCWarning(lcBoundary).noquote() << "The request" << method << "failed:" << reason;
    QVariantMap data{{QStringLiteral("code"), Constants::ErrorCode::RequestFailed},
                     {QStringLiteral("message"), reason}};
    if (!uuid.isEmpty())
        data.insert(QStringLiteral("uuid"), uuid);
    return data;
}

QString CallBoundary::failureName(const char* method)
{
    return ChannelCallGuard::failureName(QLatin1String(method));
}

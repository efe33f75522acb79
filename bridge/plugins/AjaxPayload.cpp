/*
 * Turns the page's description of an HTTP request into a network request, a method number and a
 * body. Bad input does not stop the work: the first problem found is kept as text in m_problem and
 * the rest is still filled in, so the problem must be looked at before the request is used.
 */
#include "bridge/plugins/AjaxPayload.h"
#include "bridge/Constants.h"

#include <QMetaEnum>
#include <QUrl>

#include "bridge/tasks/JsonBody.h"

namespace {

bool holdsLineBreakOrNul(const QByteArray& text)
{
    return text.contains('\r') || text.contains('\n') || text.contains('\0');
}

} // namespace

AjaxPayload::AjaxPayload()
    : request(std::make_shared<QNetworkRequest>())
{
}

AjaxPayload AjaxPayload::fromPageData(const QString& url, const QVariantMap& data)
{
    QVariant methodValue = data.value(Constants::name(Constants::Network::method));
    // "type" counts only when "method" is absent; a "method" that is present but unknown is not
    // replaced by it.
    if (!methodValue.isValid())
        methodValue = data.value(Constants::name(Constants::Network::type));
    const QString methodName = methodValue.toString();

    AjaxPayload payload;
    payload.request->setUrl(QUrl(url, QUrl::TolerantMode));
    payload.method = methodFromName(methodName);
    payload.body = JsonBody::fromValue(data.value(QStringLiteral("data")));
    payload.setHeaders(data.value(Constants::name(Constants::Network::headers)).toMap());
    // Headers were read before this, so a header problem is kept in preference to the unknown
    // method.
    if (payload.method < 0 && payload.m_problem.isEmpty()) {
        payload.m_problem = QStringLiteral("Unknown HTTP method \"%1\"; expected one of "
                                           "GET, POST, HEAD, PUT, PATCH, DELETE, OPTIONS.")
                                .arg(methodName);
    }
    return payload;
}

int AjaxPayload::methodFromName(const QString& name)
{
    const QMetaEnum methods = QMetaEnum::fromType<Method>();
    for (int i = 0; i < methods.keyCount(); ++i) {
        // Case-sensitive: "get" does not match GET and gives -1.
        if (name == QLatin1String(methods.key(i)))
            return methods.value(i);
    }
    return -1;
}

QByteArray AjaxPayload::verb(int method)
{
    // A number outside the enum, such as -1, gives an empty verb.
    return QByteArray(QMetaEnum::fromType<Method>().valueToKey(method));
}

void AjaxPayload::setHeaders(const QVariantMap& headers)
{
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        const QByteArray name = it.key().toUtf8();
        const QByteArray value = it.value().toByteArray();
        // A line break would end the header early and let the rest pass as another header, so such
        // an entry is left out.
        if (name.isEmpty() || holdsLineBreakOrNul(name) || holdsLineBreakOrNul(value)) {
            if (m_problem.isEmpty()) {
                m_problem = QStringLiteral("Header \"%1\" has an empty name or holds a line "
                                           "break or NUL character.")
                                .arg(it.key().simplified());
            }
            continue;
        }
        request->setRawHeader(name, value);
    }
    // Runs after the page's headers, so a Content-Type of its own wins over the JSON default.
    if (!request->hasRawHeader("Content-Type"))
        request->setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
}

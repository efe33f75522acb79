/*
 * Converts between body bytes and variants: objectOrText() for what the page receives, fromValue()
 * for what it sends. Neither reports an error; input that does not fit falls back to plain text or
 * bytes.
 */
#include "bridge/tasks/JsonBody.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QString>

namespace JsonBody {

QVariant objectOrText(const QByteArray& body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error == QJsonParseError::NoError && document.isObject())
        return document.object().toVariantMap();
    return QString::fromUtf8(body);
}

QByteArray fromValue(const QVariant& value)
{
    QByteArray json;
    switch (static_cast<int>(value.type())) {
    case QMetaType::QVariantMap:
        json = QJsonDocument(QJsonObject::fromVariantMap(value.toMap())).toJson(QJsonDocument::Compact);
        break;
    case QMetaType::QVariantHash:
        json = QJsonDocument(QJsonObject::fromVariantHash(value.toHash())).toJson(QJsonDocument::Compact);
        break;
    // toList() also converts a string list, so both types share this branch.
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        json = QJsonDocument(QJsonArray::fromVariantList(value.toList())).toJson(QJsonDocument::Compact);
        break;
    default:
        break;
    }
    // Still empty only when no branch produced JSON: an empty map gives "{}" and an empty list
    // "[]", which are returned here.
    if (!json.isEmpty())
        return json;
    return value.toByteArray();
}

} // namespace JsonBody

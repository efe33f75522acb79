#include "bridge/AnswerLimit.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantHash>
#include <QVariantList>
#include <QVariantMap>

namespace {

// The document holds each text as UTF-16 with its length, padded to four
// bytes; each value has a slot and an entry in its container's table.
constexpr qint64 textOverhead = 8;
constexpr qint64 slotBytes = 8;
constexpr qint64 containerHeader = 12;
constexpr qint64 numberBytes = 8;
// The message around the answer: its type, the object's and the signal's
// names and the list of the two arguments (about 100 bytes, measured).
constexpr qint64 messageFrame = 1024;

qint64 textBytes(qint64 chars)
{
    return textOverhead + 2 * chars;
}

qint64 valueBytes(const QVariant& value);

template <typename Map>
qint64 mapBytes(const Map& map)
{
    qint64 bytes = containerHeader;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        bytes += slotBytes + textBytes(it.key().size()) + valueBytes(it.value());
    return bytes;
}

qint64 valueBytes(const QVariant& value)
{
    switch (value.userType()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
    case QMetaType::Bool:
        return 0;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return numberBytes;
    case QMetaType::QString:
        return textBytes(value.toString().size());
    case QMetaType::QByteArray:
        // Read as UTF-8: never more characters than bytes.
        return textBytes(value.toByteArray().size());
    case QMetaType::QStringList: {
        qint64 bytes = containerHeader;
        for (const QString& text : value.toStringList())
            bytes += slotBytes + textBytes(text.size());
        return bytes;
    }
    case QMetaType::QVariantList: {
        qint64 bytes = containerHeader;
        for (const QVariant& item : value.toList())
            bytes += slotBytes + valueBytes(item);
        return bytes;
    }
    case QMetaType::QVariantMap:
        return mapBytes(value.toMap());
    case QMetaType::QVariantHash:
        return mapBytes(value.toHash());
    default:
        // Anything else (a URL) goes as its text.
        return textBytes(value.toString().size());
    }
}

} // namespace

namespace AnswerLimit {

qint64 estimatedBytes(const QString& name, const QVariantMap& data)
{
    return messageFrame + textBytes(name.size()) + mapBytes(data);
}

bool fits(const QString& name, const QVariantMap& data)
{
    return estimatedBytes(name, data) <= MaxDocumentBytes;
}

QString pageCallScript(const QString& noticeKey)
{
    // A JSON text of n characters never estimates above 10 n bytes (a
    // one-digit number in a list, "1,", is 16 bytes for 2 characters), so
    // only a longer text is parsed and measured.
    QString script = QStringLiteral(R"js((function () {
  "use strict";
  var transport = window.qt && window.qt.webChannelTransport;
  if (!transport || transport.$NOTICE)
    return;
  var send = transport.send;
  var limit = $LIMIT;
  function textBytes(length) { return $TEXT + 2 * length; }
  function estimate(message) {
    var bytes = $FRAME;
    var values = [message];
    while (values.length && bytes <= limit) {
      var value = values.pop();
      if (typeof value === "string") {
        bytes += textBytes(value.length);
      } else if (typeof value === "number") {
        bytes += $NUMBER;
      } else if (Array.isArray(value)) {
        bytes += $CONTAINER + $SLOT * value.length;
        for (var i = 0; i < value.length; ++i)
          values.push(value[i]);
      } else if (value && typeof value === "object") {
        bytes += $CONTAINER;
        for (var key in value) {
          bytes += $SLOT + textBytes(key.length);
          values.push(value[key]);
        }
      }
    }
    return bytes;
  }
  Object.defineProperty(transport, "$NOTICE", { value: true });
  transport.send = function (text) {
    if (typeof text === "string" && 10 * text.length + $FRAME > limit) {
      var message = null;
      try { message = JSON.parse(text); } catch (error) {}
      if (message && typeof message === "object" && Array.isArray(message.args) && estimate(message) > limit) {
        var notice = { object: message.object, method: message.method };
        var uuid = message.args[0];
        if (typeof uuid === "string" && textBytes(uuid.length) + $FRAME <= limit)
          notice.uuid = uuid;
        var replacement = { type: 0 };
        replacement["$NOTICE"] = notice;
        text = JSON.stringify(replacement);
      }
    }
    // The JSON reader on the page's side of the channel drops U+FEFF at the
    // start of a text; escaped, it arrives.
    if (typeof text === "string" && text.indexOf("\uFEFF") !== -1)
      text = text.replace(/\uFEFF/g, "\\ufeff");
    return send.call(transport, text);
  };
})();
)js");
    script.replace(QLatin1String("$NOTICE"), noticeKey)
        .replace(QLatin1String("$LIMIT"), QString::number(MaxDocumentBytes))
        .replace(QLatin1String("$FRAME"), QString::number(messageFrame))
        .replace(QLatin1String("$TEXT"), QString::number(textOverhead))
        .replace(QLatin1String("$NUMBER"), QString::number(numberBytes))
        .replace(QLatin1String("$CONTAINER"), QString::number(containerHeader))
        .replace(QLatin1String("$SLOT"), QString::number(slotBytes));
    return script;
}

} // namespace AnswerLimit

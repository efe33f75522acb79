#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVariantMap>

class DesktopBridge;
class JSInterface;

// Records the answers and events that the dispatcher (or the bridge) puts on
// the road to the page, in the order of their emission.
class ReplyRecorder : public QObject
{
    Q_OBJECT

public:
    using Reply = QPair<QString, QVariantMap>;

    explicit ReplyRecorder(JSInterface* dispatcher, QObject* parent = nullptr);
    explicit ReplyRecorder(DesktopBridge* bridge, QObject* parent = nullptr);

    QList<Reply> replies;

    // The replies named `name`.
    QList<QVariantMap> named(const QString& name) const;

    // The replies that carry "uuid" equal to `uuid`.
    QList<Reply> withUuid(const QString& uuid) const;

    // The last reply; an empty pair when there is none.
    Reply last() const { return replies.isEmpty() ? Reply() : replies.last(); }

    void clear() { replies.clear(); }

private:
    void record(const QString& name, const QVariantMap& params);
};

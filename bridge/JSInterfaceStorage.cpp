// The page's storage requests: key/value items and the page's own SQL, all on
// the storage plugin's one database connection.

#include "bridge/JSInterface.h"

#include "bridge/AnswerLimit.h"
#include "bridge/plugins/SimpleCrypt.h"

#include <algorithm>

namespace {

// A stored value must come back whole through loadDBItem: the page's bound is
// the limit of what is stored, and the cipher's own bound lies beyond it (a
// character takes at most 3 bytes of UTF-8).
static_assert(3 * AnswerLimit::MaxTextChars <= SimpleCrypt::MaxValueBytes, "the cipher refuses values the page takes");

// Tells whether a value fits the bound for loading. Only strings are measured, in UTF-16 units,
// and one of exactly MaxTextChars still passes; a value of another type passes unmeasured.
bool comesBack(const QVariant& value)
{
    return value.userType() != QMetaType::QString || value.toString().size() <= AnswerLimit::MaxTextChars;
}

QString valueTooLarge()
{
    return QStringLiteral("a value of more than %1 characters could not be loaded back").arg(AnswerLimit::MaxTextChars);
}

} // namespace

void JSInterface::initializeStoragePlugin(QVariantMap& map, const QVariantMap& params)
{
    // The default is taken only when the key is absent: a "path" that is present but empty goes to
    // init as it is.
    const QString path = params.contains(QStringLiteral("path"))
                             ? params.value(QStringLiteral("path")).toString()
                             : defaultDatabasePath();
    reply(storagePlugin.init(path) ? QStringLiteral("initializePluginDone")
                                   : QStringLiteral("initializePluginFail"),
          map);
}

void JSInterface::saveDBItem(const QString& uuid, const QString& key, const QString& value)
{
    // Checked before setItem is called, so a value that is too long leaves the item stored under
    // this key as it was. Both failures answer with "saveDBItemError", but only this one carries
    // what tooLargeAnswer puts in the map.
    if (value.size() > AnswerLimit::MaxTextChars) {
        QVariantMap map = tooLargeAnswer(valueTooLarge());
        map.insert(QStringLiteral("uuid"), uuid);
        reply(QStringLiteral("saveDBItemError"), map);
        return;
    }
    const bool saved = storagePlugin.setItem(key, value);
    reply(saved ? QStringLiteral("saveDBItemDone") : QStringLiteral("saveDBItemError"), uuidMap(uuid));
}

// Only a refused batch is answered here; otherwise the uuid goes along with the items to the
// plugin. An empty map passes the check, as all_of holds for no elements, and is handed on too.
void JSInterface::saveDBItems(const QString& uuid, const QVariantMap& items)
{
    // Nothing of the batch is written when one value could not come back.
    if (!std::all_of(items.cbegin(), items.cend(), comesBack)) {
        QVariantMap map = tooLargeAnswer(valueTooLarge());
        map.insert(QStringLiteral("uuid"), uuid);
        reply(QStringLiteral("saveDBItemsError"), map);
        return;
    }
    storagePlugin.setItems(uuid, items);
}

void JSInterface::loadDBItem(const QString& uuid, const QString& key)
{
    const QString value = storagePlugin.getItem(key);
    QVariantMap map = uuidMap(uuid);
    // Null and empty differ here: an empty string is sent as "data", while a null one leaves the
    // key out. The event is "loadDBItemDone" in both cases, so the page has to look for the key.
    if (!value.isNull())
        map.insert(QStringLiteral("data"), value);
    reply(QStringLiteral("loadDBItemDone"), map);
}

// Unlike loadDBItem, this sends no answer itself and passes the uuid on with the keys; getDBKeys
// works the same way.
void JSInterface::loadDBItems(const QString& uuid, const QStringList& keys)
{
    storagePlugin.getItems(uuid, keys);
}

void JSInterface::removeDBItems(const QString& uuid, const QStringList& keys)
{
    const bool removed = storagePlugin.removeItems(keys);
    reply(removed ? QStringLiteral("removeDBItemsFinish") : QStringLiteral("removeDBItemsError"),
          uuidMap(uuid));
}

void JSInterface::getDBKeys(const QString& uuid, const QString& pattern)
{
    storagePlugin.getKeys(uuid, pattern);
}

void JSInterface::dbSql(const QString& uuid, const QString& query, const QVariantList& data)
{
    QVariantList rows;
    QVariantMap map = uuidMap(uuid);
    // The rows join the answer only on success; a failed query answers with the uuid alone, even
    // if some rows had been collected.
    if (storagePlugin.sql(query, data, &rows)) {
        map.insert(QStringLiteral("data"), rows);
        reply(QStringLiteral("dbSqlDone"), map);
    } else {
        reply(QStringLiteral("dbSqlFail"), map);
    }
}

// Follows dbSql step by step, but through sqlBatch and with event names of its own, so the page
// must listen for "dbSqlBatchDone" and "dbSqlBatchFail".
void JSInterface::dbSqlBatch(const QString& uuid, const QString& query, const QVariantList& data)
{
    QVariantList results;
    QVariantMap map = uuidMap(uuid);
    if (storagePlugin.sqlBatch(query, data, &results)) {
        map.insert(QStringLiteral("data"), results);
        reply(QStringLiteral("dbSqlBatchDone"), map);
    } else {
        reply(QStringLiteral("dbSqlBatchFail"), map);
    }
}

// The uuid only marks the answer and does not name the transaction: dbCommit and dbRollback take
// uuids of their own and act on the plugin's one connection, whichever request began the
// transaction.
void JSInterface::dbTransaction(const QString& uuid)
{
    reply(storagePlugin.transaction() ? QStringLiteral("dbTransactionFinish")
                                      : QStringLiteral("dbTransactionError"),
          uuidMap(uuid));
}

void JSInterface::dbCommit(const QString& uuid)
{
    reply(storagePlugin.commit() ? QStringLiteral("dbCommitFinish") : QStringLiteral("dbCommitError"),
          uuidMap(uuid));
}

void JSInterface::dbRollback(const QString& uuid)
{
    reply(storagePlugin.rollback() ? QStringLiteral("dbRollbackFinish")
                                   : QStringLiteral("dbRollbackError"),
          uuidMap(uuid));
}

// The page's storage requests: key/value items and the page's own SQL, all on
// the storage plugin's one database connection.

#include "bridge/JSInterface.h"

void JSInterface::initializeStoragePlugin(QVariantMap& map, const QVariantMap& params)
{
    const QString path = params.contains(QStringLiteral("path"))
                             ? params.value(QStringLiteral("path")).toString()
                             : defaultDatabasePath();
    reply(storagePlugin.init(path) ? QStringLiteral("initializePluginDone")
                                   : QStringLiteral("initializePluginFail"),
          map);
}

void JSInterface::saveDBItem(const QString& uuid, const QString& key, const QString& value)
{
    const bool saved = storagePlugin.setItem(key, value);
    reply(saved ? QStringLiteral("saveDBItemDone") : QStringLiteral("saveDBItemError"), uuidMap(uuid));
}

void JSInterface::saveDBItems(const QString& uuid, const QVariantMap& items)
{
    storagePlugin.setItems(uuid, items);
}

void JSInterface::loadDBItem(const QString& uuid, const QString& key)
{
    const QString value = storagePlugin.getItem(key);
    QVariantMap map = uuidMap(uuid);
    if (!value.isNull())
        map.insert(QStringLiteral("data"), value);
    reply(QStringLiteral("loadDBItemDone"), map);
}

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
    if (storagePlugin.sql(query, data, &rows)) {
        map.insert(QStringLiteral("data"), rows);
        reply(QStringLiteral("dbSqlDone"), map);
    } else {
        reply(QStringLiteral("dbSqlFail"), map);
    }
}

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

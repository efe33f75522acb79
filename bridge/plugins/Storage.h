#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QVector>

#include <memory>
#include <vector>

class QSqlDatabase;
class QSqlQuery;
class SimpleCrypt;
class PoolPieces;
struct ReadPiece;

// The page's local database: key/value items in the table stored_values of one
// SQLite file, and the page's own SQL and transactions on the same connection.
//
// Keys are stored encoded (every UTF-16 code unit shifted up by a fixed amount,
// see encodeKey), values enciphered by SimpleCrypt as Base64 text. Every key,
// value and parameter reaches SQLite as a bound parameter.
//
// getItems, setItems and getKeys answer by emitting invokeJSCall themselves;
// the other operations return their result to the caller. Every operation
// fails (or answers its failure) until init has opened a database.
// Everything runs synchronously on the thread that owns the object, and every
// answer is emitted before the operation returns; only the cipher work of
// bulk operations (and freeing a bulk read's rows after its answer) is shared
// out to the global thread pool, while the connection works on the rest.
class Storage : public QObject
{
    Q_OBJECT
public:
    explicit Storage(QObject *parent = nullptr);
    ~Storage() override;

    // Opens (and creates) the SQLite file and makes sure the table exists.
    // Running it again closes the previous database first; a transaction of
    // the page that is still open then ends without being committed.
    bool init(const QString &databaseName);

    // The deciphered value, or a null text when there is no such item (or the
    // lookup failed). A value that does not decipher reads as the empty text.
    QString getItem(const QString &key);
    // Answers "loadDBItemsDone" {uuid, data: found key -> value}.
    void getItems(const QString &uuid, const QStringList &keys);
    bool setItem(const QString &key, const QString &value);
    // Writes the items in ascending key order and stops at the first that
    // fails; the items before it stay written. Answers "saveDBItemsDone" or
    // "saveDBItemsError" {uuid}.
    void setItems(const QString &uuid, const QVariantMap &items);
    // True when every key was handled (also when none existed); all or none
    // of the items are removed.
    bool removeItems(const QStringList &keys);
    // Answers "getDBKeysFinish" {uuid, data: keys that contain pattern, in the
    // database's row order} or "getDBKeysError" {uuid}. The match is an exact,
    // case-sensitive substring match; the empty pattern lists every key.
    void getKeys(const QString &uuid, const QString &pattern);

    // Runs one statement of the page with params bound in order and appends
    // one map (column name -> value; SQL NULL as an invalid QVariant) per
    // result row to rows. Every parameter is stored exactly as given (see
    // StoredValue); a statement with a parameter that cannot be stored (a map,
    // a list) fails without running. A text or blob column reads as a text:
    // a blob as the text of its bytes read as UTF-8.
    bool sql(const QString &query, const QVariantList &params, QVariantList *rows);
    // Runs one statement once per parameter set (each a list) and appends one
    // list of rows per set to results. A parameter that cannot be stored in
    // any set fails the batch before the first set runs; otherwise it stops
    // at the first failing set, and the sets before it stay applied.
    bool sqlBatch(const QString &query, const QVariantList &paramSets, QVariantList *results);

    bool transaction();
    bool commit();
    bool rollback();

    static QString encodeKey(const QString &key);
    static QString decodeKey(const QString &key);

signals:
    void invokeJSCall(const QString &functionName, const QVariantMap &params);

private:
    bool isOpen() const;
    bool exec(QSqlQuery &query, const char *what);
    bool runSql(const QString &query, const QVariantList &params, QVariantList *rows);
    QString selectItemsStatement(int keyCount) const;
    // Reads the items of the encoded keys into data (found key -> value).
    // The rows as read stay in readPieces.
    bool readItems(const QVariantList &encoded, QVariantMap *data,
                   std::vector<std::unique_ptr<ReadPiece>> *readPieces);
    bool prepareWrite(QSqlQuery &query) const;
    bool writeItems(const QVector<QVariant> &keys, const QVector<QByteArray> &values, PoolPieces &enciphering);
    QString keyPlaceholder() const;
    QString keyPlaceholders(int count) const;
    QVariant keyParameter(const QString &key) const;
    QVariantList keyParameters(const QStringList &keys) const;
    QVariant valueParameter(const QByteArray &storedText) const;
    QString keyFromColumn(const QByteArray &column) const;
    void closeDatabase();

    std::unique_ptr<QSqlDatabase> database;
    std::unique_ptr<SimpleCrypt> cipher;
    // A connection name of this object's own instead of Qt's default
    // connection: every statement still runs on the one connection, and no
    // other code of the program uses the default one, but a second Storage
    // (a tool, a test) must not replace this one's connection in its init.
    const QString connectionName;
    enum KeyEncoding { Utf8, Utf16LittleEndian, Utf16BigEndian };
    KeyEncoding keyEncoding = Utf8;
};

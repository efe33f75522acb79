#include "bridge/plugins/Storage.h"

#include "bridge/plugins/SimpleCrypt.h"
#include "bridge/plugins/StoredValue.h"
#include "StorageSettings.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSet>
#include <QUuid>
#include <QVector>
#include <QtConcurrent>
#include <QtDebug>

#include <memory>
#include <vector>

#include <sqlite3.h>

// Work handed to the global thread pool one piece at a time (or run at once
// on the calling thread when not parallel). Waiting for a piece that no pool
// thread has taken yet runs it on the calling thread, so this finishes even
// when the pool is busy. Every piece is waited for at the latest when the
// object goes: declare it after the data its pieces work on.
class PoolPieces
{
public:
    explicit PoolPieces(bool parallel) : parallel(parallel) {}
    ~PoolPieces()
    {
        for (QFuture<void> &piece : pieces)
            piece.waitForFinished();
    }
    PoolPieces(const PoolPieces &) = delete;
    PoolPieces &operator=(const PoolPieces &) = delete;

    template <typename Work>
    void start(Work work)
    {
        if (parallel) {
            pieces.append(QtConcurrent::run(std::move(work)));
        } else {
            work();
            pieces.append(QFuture<void>());   // a finished future
        }
    }
    int started() const { return pieces.size(); }
    bool isDone(int piece) const { return pieces.at(piece).isFinished(); }
    void waitFor(int piece) { pieces[piece].waitForFinished(); }

private:
    const bool parallel;
    QVector<QFuture<void>> pieces;
};

// Rows of a bulk read as they came (copied out of SQLite), and as the pool
// turned them into keys and values.
struct ReadPiece
{
    QVector<QByteArray> storedKeys;
    QVector<QByteArray> storedValues;
    QStringList keys;
    QStringList values;
};

namespace {

// Keys per statement of getItems and removeItems: the smallest limit on bound
// parameters that any SQLite build has, so longer lists run in several parts.
constexpr int maxKeysPerStatement = 999;

// From this many values on, enciphering and deciphering run on all cores.
constexpr int parallelFrom = 32;

// Values per piece of a bulk operation: the thread pool ciphers some pieces
// while the connection writes or reads the others, in order.
constexpr int valuesPerPiece = 128;

// The most memory that the connection's page cache may take, in KiB.
constexpr int pageCacheKiB = 64 * 1024;

struct FinalizeStatement
{
    void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};

// The SQLite connection under Qt's handle of an open database.
sqlite3 *connectionOf(const QSqlDatabase &database)
{
    const QVariant handle = database.driver()->handle();
    if (qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(handle.constData());
}

// Whether reading the whole table and keeping the rows asked for suits a
// lookup of keyCount keys.
bool scanSuits(sqlite3 *connection, bool utf8, int keyCount)
{
    // Reading the whole table and keeping the rows asked for costs less than
    // looking the keys up one by one once they are a good part of the table.
    // It finds the same rows only where a key equals exactly the stored texts
    // with its bytes: a UTF-8 file, and the key column of the table as made
    // by init (text, compared as bytes), whichever table the name reaches;
    // rows whose key is no text (the page's own) match no key.
    if (!utf8)
        return false;
    const char *type = nullptr;
    const char *collation = nullptr;
    if (sqlite3_table_column_metadata(connection, nullptr, "stored_values", "key", &type, &collation, nullptr,
                                      nullptr, nullptr)
            != SQLITE_OK
        || !type || qstricmp(type, "text") != 0 || !collation || qstricmp(collation, "BINARY") != 0)
        return false;
    sqlite3_stmt *prepared = nullptr;
    const QByteArray text("select count(*) from stored_values");
    const bool prepareOk = sqlite3_prepare_v2(connection, text.constData(), text.size(), &prepared, nullptr) == SQLITE_OK;
    const std::unique_ptr<sqlite3_stmt, FinalizeStatement> statement(prepared);
    if (!prepareOk || sqlite3_step(statement.get()) != SQLITE_ROW)
        return false;
    return qint64(keyCount) * 2 >= sqlite3_column_int64(statement.get(), 0);
}

// In a file that keeps text in UTF-8 a key parameter is bytes cast to text:
// the bytes of StoredValue::textBytes, so that every key reads back exactly
// as it was stored (shifted keys may hold unpaired surrogates and the
// noncharacters U+FFFE and U+FFFF, which SQLite's own conversion garbles).
// "%1" in a statement stands for the key parameter.
const QLatin1String utf8KeyPlaceholder("cast(? as text)");
const QLatin1String utf16KeyPlaceholder("?");

// The stored-value cipher's key, put together from its two halves.
quint64 valueCipherKey()
{
    return (quint64(StorageSettings::valueCipherKeyHigh) << 32) | StorageSettings::valueCipherKeyLow;
}

QSqlError notOpenError()
{
    return QSqlError(QString(), QStringLiteral("No database is open"),
                     QSqlError::ConnectionError);
}

} // namespace

Storage::Storage(QObject *parent)
    : QObject(parent)
    , cipher(std::make_unique<SimpleCrypt>(valueCipherKey()))
    , connectionName(QStringLiteral("quorin-storage-")
                     + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

Storage::~Storage()
{
    closeDatabase();
}

void Storage::closeDatabase()
{
    if (!database)
        return;
    if (database->isOpen())
        database->close();
    database.reset();
    QSqlDatabase::removeDatabase(connectionName);
}

bool Storage::isOpen() const
{
    return database && database->isOpen();
}

bool Storage::init(const QString &databaseName)
{
    closeDatabase();
    database = std::make_unique<QSqlDatabase>(
        QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName));
    database->setDatabaseName(databaseName);
    if (!database->open())
        return false;

    QSqlQuery query(*database);
    if (!query.exec(QStringLiteral(
            "create table if not exists stored_values(key text primary key, value text)"))) {
        qDebug() << "Storage::init" << query.lastError();
        return false;
    }
    // A page cache that holds a bulk request's pages: with SQLite's default of
    // 2 MB a batch of some megabytes writes its pages out (and syncs the
    // journal) before its commit, and reading it back fetches page after page
    // from the file again. The cache grows only as far as pages are used.
    query.exec(QStringLiteral("pragma cache_size = -%1").arg(pageCacheKiB));
    // A file made elsewhere may keep its text in UTF-16.
    keyEncoding = Utf8;
    if (query.exec(QStringLiteral("pragma encoding")) && query.next()) {
        const QString encoding = query.value(0).toString();
        if (encoding == QLatin1String("UTF-16le"))
            keyEncoding = Utf16LittleEndian;
        else if (encoding == QLatin1String("UTF-16be"))
            keyEncoding = Utf16BigEndian;
    }
    return true;
}

bool Storage::exec(QSqlQuery &query, const char *what)
{
    if (query.exec())
        return true;
    qDebug() << what << query.lastError();
    return false;
}

QString Storage::getItem(const QString &key)
{
    if (!isOpen()) {
        qDebug() << "Storage::getItem" << notOpenError();
        return QString();
    }
    QSqlQuery query(*database);
    query.setForwardOnly(true);
    // The stored text as its bytes: only its Base64 characters count, in
    // whichever encoding the file keeps text.
    query.prepare(QStringLiteral(
        "select cast(value as blob) from stored_values where key = %1").arg(keyPlaceholder()));
    query.addBindValue(keyParameter(key));
    if (!exec(query, "Storage::getItem"))
        return QString();
    if (!query.next())
        return QString();
    return cipher->decryptBase64ToString(query.value(0).toByteArray());
}

QString Storage::selectItemsStatement(int keyCount) const
{
    // The stored texts as their bytes: keys as keyFromColumn reads them, and
    // only the Base64 characters of the values count.
    return QStringLiteral("select cast(key as blob), cast(value as blob) from stored_values where key in (%1)")
        .arg(keyPlaceholders(keyCount));
}

void Storage::getItems(const QString &uuid, const QStringList &keys)
{
    QVariantMap data;
    std::vector<std::unique_ptr<ReadPiece>> pieces;
    if (isOpen() && !keys.isEmpty()) {
        if (!readItems(keyParameters(keys), &data, &pieces))
            data.clear();
    }
    emit invokeJSCall(QStringLiteral("loadDBItemsDone"),
                      {{QStringLiteral("uuid"), uuid}, {QStringLiteral("data"), data}});
    // The answer and what it was made of are freed on the pool: some
    // thousands of texts need not hold up the next request. The answer has
    // left; nothing else refers to them.
    if (pieces.size() > 1) {
        struct Remains
        {
            QVariantMap data;
            std::vector<std::unique_ptr<ReadPiece>> pieces;
        };
        auto remains = std::make_shared<Remains>();
        remains->data.swap(data);
        remains->pieces.swap(pieces);
        // The task's copy of the function, the last owner, goes on the pool.
        QtConcurrent::run([remains = std::move(remains)] {});
    }
}

bool Storage::readItems(const QVariantList &encoded, QVariantMap *data,
                        std::vector<std::unique_ptr<ReadPiece>> *readPieces)
{
    // The rows are read through SQLite's own interface on this connection,
    // each column copied once, and a piece at a time: the pool turns each
    // piece into keys and values while the connection reads the next one.
    sqlite3 *const connection = connectionOf(*database);
    if (!connection)
        return false;

    std::vector<std::unique_ptr<ReadPiece>> &pieces = *readPieces;
    PoolPieces converting(encoded.size() >= parallelFrom);
    const SimpleCrypt &crypt = *cipher;
    const auto startPiece = [&] {
        ReadPiece *piece = pieces.back().get();
        converting.start([this, &crypt, piece] {
            const int count = piece->storedValues.size();
            piece->keys.reserve(count);
            piece->values.reserve(count);
            for (int i = 0; i < count; ++i) {
                piece->keys.append(keyFromColumn(piece->storedKeys.at(i)));
                piece->values.append(crypt.decryptBase64ToString(piece->storedValues.at(i)));
            }
        });
    };
    // The answer is put together from the pieces in order, as they are ready.
    int merged = 0;
    const auto merge = [&](bool wait) {
        for (; merged < converting.started(); ++merged) {
            if (wait)
                converting.waitFor(merged);
            else if (!converting.isDone(merged))
                return;
            const ReadPiece &piece = *pieces.at(merged);
            for (int i = 0; i < piece.keys.size(); ++i)
                data->insert(data->constEnd(), piece.keys.at(i), piece.values.at(i));
        }
    };

    // Runs one statement and keeps its rows (those whose key is in `wanted`,
    // when given).
    const auto readRows = [&](const QByteArray &text, const QVariantList &parameters,
                              const QSet<QByteArray> *wanted) {
        sqlite3_stmt *prepared = nullptr;
        bool ok = sqlite3_prepare_v2(connection, text.constData(), text.size(), &prepared, nullptr) == SQLITE_OK;
        const std::unique_ptr<sqlite3_stmt, FinalizeStatement> statement(prepared);
        // The same parameters as Qt's driver binds for them: bytes as a blob,
        // text as UTF-16.
        for (int i = 0; ok && i < parameters.size(); ++i) {
            const QVariant &key = parameters.at(i);
            if (key.userType() == QMetaType::QByteArray) {
                const QByteArray &bytes = *static_cast<const QByteArray *>(key.constData());
                ok = sqlite3_bind_blob(statement.get(), i + 1, bytes.constData(), bytes.size(), SQLITE_STATIC)
                    == SQLITE_OK;
            } else {
                const QString &text16 = *static_cast<const QString *>(key.constData());
                ok = sqlite3_bind_text16(statement.get(), i + 1, text16.utf16(), text16.size() * 2, SQLITE_STATIC)
                    == SQLITE_OK;
            }
        }
        const auto column = [&statement](int c) {
            return QByteArray::fromRawData(static_cast<const char *>(sqlite3_column_blob(statement.get(), c)),
                                           sqlite3_column_bytes(statement.get(), c));
        };
        int step = SQLITE_DONE;
        while (ok && (step = sqlite3_step(statement.get())) == SQLITE_ROW) {
            const QByteArray key = column(0);
            if (wanted && !wanted->contains(key))
                continue;
            if (pieces.empty() || pieces.back()->storedValues.size() == valuesPerPiece) {
                if (!pieces.empty()) {
                    startPiece();
                    merge(false);
                }
                pieces.push_back(std::make_unique<ReadPiece>());
                pieces.back()->storedKeys.reserve(valuesPerPiece);
                pieces.back()->storedValues.reserve(valuesPerPiece);
            }
            // Copies: the columns' bytes last only until the next step.
            pieces.back()->storedKeys.append(QByteArray(key.constData(), key.size()));
            const QByteArray value = column(1);
            pieces.back()->storedValues.append(QByteArray(value.constData(), value.size()));
        }
        // A statement that fails after its first rows is a failure too.
        ok = ok && step == SQLITE_DONE;
        merge(false);
        return ok;
    };

    bool ok = true;
    if (scanSuits(connection, keyEncoding == Utf8, encoded.size())) {
        // The keys compare as their bytes here (see scanSuits).
        QSet<QByteArray> wanted;
        wanted.reserve(encoded.size());
        for (const QVariant &key : encoded)
            wanted.insert(key.toByteArray());
        ok = readRows(QByteArrayLiteral("select cast(key as blob), cast(value as blob) from stored_values "
                                        "where typeof(key) = 'text'"),
                      {}, &wanted);
    } else {
        for (int start = 0; ok && start < encoded.size(); start += maxKeysPerStatement) {
            const int count = qMin(maxKeysPerStatement, encoded.size() - start);
            ok = readRows(selectItemsStatement(count).toUtf8(), encoded.mid(start, count), nullptr);
        }
    }
    if (!pieces.empty() && converting.started() < int(pieces.size()))
        startPiece();
    merge(true);
    return ok;
}

bool Storage::setItem(const QString &key, const QString &value)
{
    if (!isOpen()) {
        qDebug() << "Storage::setItem" << notOpenError();
        return false;
    }
    const QByteArray stored = cipher->encryptToBase64(value);
    if (stored.isNull()) {
        qDebug() << "Storage::setItem" << "the value is too large to be read back";
        return false;
    }
    QSqlQuery query(*database);
    if (!prepareWrite(query)) {
        qDebug() << "Storage::setItem" << query.lastError();
        return false;
    }
    query.addBindValue(keyParameter(key));
    query.addBindValue(valueParameter(stored));
    return exec(query, "Storage::setItem");
}

bool Storage::prepareWrite(QSqlQuery &query) const
{
    // A row that exists keeps its place and has its value overwritten, which
    // costs a fraction of deleting it and adding it anew. A table that the
    // page made itself without the key's uniqueness takes the plain form.
    const QString key = keyPlaceholder();
    return query.prepare(QStringLiteral("insert into stored_values (key, value) values (%1, %1) "
                                        "on conflict (key) do update set value = excluded.value")
                             .arg(key))
        || query.prepare(QStringLiteral("replace into stored_values (key, value) values (%1, %1)").arg(key));
}

// Writes the items in order, one statement each, and stops at the first that
// fails. Item i is written once its piece of `values` is ready.
bool Storage::writeItems(const QVector<QVariant> &keys, const QVector<QByteArray> &values, PoolPieces &enciphering)
{
    QSqlQuery query(*database);
    if (!prepareWrite(query)) {
        qDebug() << "Storage::setItems" << query.lastError();
        return false;
    }
    for (int i = 0; i < keys.size(); ++i) {
        if (i % valuesPerPiece == 0)
            enciphering.waitFor(i / valuesPerPiece);
        query.bindValue(0, keys.at(i));
        query.bindValue(1, valueParameter(values.at(i)));
        if (!exec(query, "Storage::setItems"))
            return false;
    }
    return true;
}

void Storage::setItems(const QString &uuid, const QVariantMap &items)
{
    const QVariantMap answer{{QStringLiteral("uuid"), uuid}};
    if (!isOpen()) {
        qDebug() << "Storage::setItems" << notOpenError();
        emit invokeJSCall(QStringLiteral("saveDBItemsError"), answer);
        return;
    }

    // A value that has no text form (an object or an array of the page) would
    // be stored as the empty text and reported as saved. It fails like an
    // item the database refuses: what comes before it is written, the rest is
    // not, and the page is told the batch failed.
    QVector<QVariantMap::const_iterator> toWrite;
    toWrite.reserve(items.size());
    bool refused = false;
    for (auto it = items.constBegin(); it != items.constEnd(); ++it) {
        const QString refusal = StoredValue::refusal(it.value());
        if (!refusal.isEmpty()) {
            qDebug() << "Storage::setItems" << refusal;
            refused = true;
            break;
        }
        // A value too large to be read back fails the batch before anything
        // is written.
        if (it.value().userType() == QMetaType::QString && !cipher->takes(it.value().toString())) {
            qDebug() << "Storage::setItems" << "a value is too large to be read back";
            emit invokeJSCall(QStringLiteral("saveDBItemsError"), answer);
            return;
        }
        toWrite.append(it);
    }
    // The pool makes the key parameters and enciphers the values a piece at a
    // time while the items before them are written.
    const int count = toWrite.size();
    QVector<QVariant> keys(count);
    QVector<QByteArray> values(count);
    PoolPieces enciphering(count >= parallelFrom);
    const SimpleCrypt &crypt = *cipher;
    const QVariantMap::const_iterator *item = toWrite.constData();
    QVariant *key = keys.data();
    QByteArray *stored = values.data();
    for (int start = 0; start < count; start += valuesPerPiece) {
        const int end = qMin(start + valuesPerPiece, count);
        enciphering.start([this, &crypt, item, key, stored, start, end] {
            for (int i = start; i < end; ++i) {
                key[i] = keyParameter(item[i].key());
                stored[i] = crypt.encryptToBase64(StoredValue::itemText(item[i].value()));
            }
        });
    }

    // Every item is its own statement and stays written when a later one
    // fails. Without a transaction of the page the whole batch runs in one
    // transaction of its own (one disk sync instead of one per item), which
    // keeps exactly what was written before a failing item. Inside the page's
    // transaction the items simply join it.
    // "begin" fails exactly when a transaction is open already.
    QSqlQuery begin(*database);
    const bool ownTransaction = begin.exec(QStringLiteral("begin"));
    begin.finish();
    bool ok = writeItems(keys, values, enciphering);
    if (ownTransaction && !database->commit()) {
        // The failure ended the transaction, or the commit itself failed:
        // nothing of it counts, so write the items one by one instead.
        qDebug() << "Storage::setItems" << database->lastError();
        database->rollback();
        ok = writeItems(keys, values, enciphering);
    }
    emit invokeJSCall(ok && !refused ? QStringLiteral("saveDBItemsDone") : QStringLiteral("saveDBItemsError"),
                      answer);
}

bool Storage::removeItems(const QStringList &keys)
{
    if (!isOpen()) {
        qDebug() << "Storage::removeItems" << notOpenError();
        return false;
    }
    if (keys.isEmpty())
        return true;

    const QVariantList encoded = keyParameters(keys);
    const bool severalParts = encoded.size() > maxKeysPerStatement;
    QSqlQuery query(*database);
    // A list that needs several statements is removed as a whole or not at all.
    if (severalParts && !query.exec(QStringLiteral("savepoint storage_remove_items"))) {
        qDebug() << "Storage::removeItems" << query.lastError();
        return false;
    }

    bool ok = true;
    QString preparedFor;
    for (int start = 0; ok && start < encoded.size(); start += maxKeysPerStatement) {
        const int count = qMin(maxKeysPerStatement, encoded.size() - start);
        const QString text =
            QStringLiteral("delete from stored_values where key in (%1)").arg(keyPlaceholders(count));
        if (text != preparedFor) {
            query.prepare(text);
            preparedFor = text;
        }
        for (int i = 0; i < count; ++i)
            query.bindValue(i, encoded.at(start + i));
        ok = exec(query, "Storage::removeItems");
    }

    if (severalParts) {
        if (ok && !query.exec(QStringLiteral("release storage_remove_items"))) {
            qDebug() << "Storage::removeItems" << query.lastError();
            ok = false;
        }
        if (!ok) {
            query.exec(QStringLiteral("rollback to storage_remove_items"));
            query.exec(QStringLiteral("release storage_remove_items"));
        }
    }
    return ok;
}

void Storage::getKeys(const QString &uuid, const QString &pattern)
{
    QVariantMap answer{{QStringLiteral("uuid"), uuid}};
    if (!isOpen()) {
        emit invokeJSCall(QStringLiteral("getDBKeysError"), answer);
        return;
    }
    // instr() is an exact, case-sensitive substring test; the empty pattern
    // is found in every key.
    QSqlQuery query(*database);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral(
        "select cast(key as blob) from stored_values where instr(key, %1) > 0").arg(keyPlaceholder()));
    query.addBindValue(keyParameter(pattern));
    if (!query.exec()) {
        emit invokeJSCall(QStringLiteral("getDBKeysError"), answer);
        return;
    }
    QVariantList keys;
    while (query.next())
        keys.append(keyFromColumn(query.value(0).toByteArray()));
    if (query.lastError().isValid()) {
        emit invokeJSCall(QStringLiteral("getDBKeysError"), answer);
        return;
    }
    answer.insert(QStringLiteral("data"), keys);
    emit invokeJSCall(QStringLiteral("getDBKeysFinish"), answer);
}

namespace {

// The error of the connection's latest call, as Qt's driver reports it.
QSqlError statementError(sqlite3 *connection, const char *what)
{
    return QSqlError(QString::fromLatin1(what),
                     QString::fromUtf16(static_cast<const ushort *>(sqlite3_errmsg16(connection))),
                     QSqlError::StatementError, QString::number(sqlite3_errcode(connection)));
}

QSqlError usageError(const char *what)
{
    return QSqlError(QString::fromLatin1(what), QString(), QSqlError::StatementError,
                     QString::number(SQLITE_MISUSE));
}

// Whether every parameter can be stored (see StoredValue); logs the first
// that cannot.
bool storable(const QVariantList &params)
{
    for (const QVariant &value : params) {
        const QString refusal = StoredValue::refusal(value);
        if (!refusal.isEmpty()) {
            qDebug() << "Storage::sql" << refusal;
            return false;
        }
    }
    return true;
}

// Binds a text exactly: in a UTF-8 file (`utf8`) as the bytes of
// StoredValue::textBytes, in a UTF-16 file as its UTF-16.
bool bindText(sqlite3_stmt *statement, int index, const QString &text, bool utf8)
{
    if (utf8) {
        const QByteArray bytes = StoredValue::textBytes(text);
        return sqlite3_bind_text64(statement, index, bytes.constData(), sqlite3_uint64(bytes.size()),
                                   SQLITE_TRANSIENT, SQLITE_UTF8)
            == SQLITE_OK;
    }
    // SQLite takes a leading byte-order mark off UTF-16 text bound to a
    // statement (and a leading U+FFFE for a mark of the other byte order);
    // one mark of our own in front keeps the text's own first unit.
    const QString marked = QChar(QChar::ByteOrderMark) + text;
    return sqlite3_bind_text16(statement, index, marked.utf16(), marked.size() * int(sizeof(QChar)),
                               SQLITE_TRANSIENT)
        == SQLITE_OK;
}

bool bindParameter(sqlite3_stmt *statement, int index, const QVariant &value, bool utf8)
{
    switch (StoredValue::kindOf(value)) {
    case StoredValue::Kind::Null:
        return sqlite3_bind_null(statement, index) == SQLITE_OK;
    case StoredValue::Kind::Integer:
        // A boolean as 1 or 0.
        return sqlite3_bind_int64(statement, index, value.toLongLong()) == SQLITE_OK;
    case StoredValue::Kind::Real:
        return sqlite3_bind_double(statement, index, value.toDouble()) == SQLITE_OK;
    case StoredValue::Kind::Text:
        return bindText(statement, index, value.toString(), utf8);
    case StoredValue::Kind::Bytes: {
        const QByteArray bytes = value.toByteArray();
        return sqlite3_bind_blob64(statement, index, bytes.constData(), sqlite3_uint64(bytes.size()),
                                   SQLITE_TRANSIENT)
            == SQLITE_OK;
    }
    case StoredValue::Kind::Refused:
        break;
    }
    return false;
}

QVariant columnValue(sqlite3_stmt *statement, int column, bool utf8)
{
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        return QVariant(qlonglong(sqlite3_column_int64(statement, column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(statement, column));
    case SQLITE_TEXT:
        if (utf8) {
            // The stored bytes, read as they were written (blob first, then
            // its size: no conversion on the way).
            const auto *bytes = static_cast<const char *>(sqlite3_column_blob(statement, column));
            return StoredValue::textFromBytes(bytes, sqlite3_column_bytes(statement, column));
        } else {
            // The file's own UTF-16, at most with its bytes swapped.
            const auto *units = static_cast<const QChar *>(sqlite3_column_text16(statement, column));
            const int size = sqlite3_column_bytes16(statement, column) / int(sizeof(QChar));
            return size > 0 ? QString(units, size) : QString::fromLatin1("", 0);
        }
    case SQLITE_BLOB: {
        // Bytes reach the page as the text of the bytes read as UTF-8, whole:
        // NUL bytes and a leading byte-order mark included, and an empty
        // blob as the empty text, never as null.
        const auto *bytes = static_cast<const char *>(sqlite3_column_blob(statement, column));
        return StoredValue::textFromBytes(bytes, sqlite3_column_bytes(statement, column));
    }
    default:
        return QVariant();
    }
}

} // namespace

bool Storage::runSql(const QString &query, const QVariantList &params, QVariantList *rows)
{
    // Through SQLite's own interface on the connection, so that every value
    // is bound and read exactly (see StoredValue); otherwise as Qt's driver
    // runs a statement.
    sqlite3 *const connection = isOpen() ? connectionOf(*database) : nullptr;
    if (!connection) {
        qDebug() << "Storage::sql" << notOpenError();
        return false;
    }
    sqlite3_stmt *prepared = nullptr;
    const void *tail = nullptr;
    const int prepareResult = sqlite3_prepare16_v2(connection, query.utf16(),
                                                   (query.size() + 1) * int(sizeof(QChar)), &prepared, &tail);
    const std::unique_ptr<sqlite3_stmt, FinalizeStatement> statement(prepared);
    if (prepareResult != SQLITE_OK) {
        qDebug() << "Storage::sql" << statementError(connection, "Unable to execute statement");
        return false;
    }
    // One statement at a time: what follows it may only be white space.
    if (tail && !QString(static_cast<const QChar *>(tail)).trimmed().isEmpty()) {
        qDebug() << "Storage::sql" << usageError("Unable to execute multiple statements at a time");
        return false;
    }
    if (!statement) {
        qDebug() << "Storage::sql" << usageError("No query");
        return false;
    }
    if (sqlite3_bind_parameter_count(statement.get()) != params.size()) {
        qDebug() << "Storage::sql" << usageError("Parameter count mismatch");
        return false;
    }
    for (int i = 0; i < params.size(); ++i) {
        if (!bindParameter(statement.get(), i + 1, params.at(i), keyEncoding == Utf8)) {
            qDebug() << "Storage::sql" << statementError(connection, "Unable to bind parameters");
            return false;
        }
    }

    // Column names as Qt's driver gives them, without double quotes.
    const int columns = sqlite3_column_count(statement.get());
    QStringList names;
    for (int c = 0; c < columns; ++c) {
        names.append(QString::fromUtf16(static_cast<const ushort *>(sqlite3_column_name16(statement.get(), c)))
                         .remove(QLatin1Char('"')));
    }
    QVariantList found;
    int step = SQLITE_DONE;
    while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
        QVariantMap row;
        // When two columns share a name, the later one's value stands.
        for (int c = 0; c < columns; ++c)
            row.insert(names.at(c), columnValue(statement.get(), c, keyEncoding == Utf8));
        found.append(row);
    }
    // A statement that fails after its first rows has no result.
    if (step != SQLITE_DONE) {
        qDebug() << "Storage::sql" << statementError(connection, "Unable to fetch row");
        return false;
    }
    rows->append(found);
    return true;
}

bool Storage::sql(const QString &query, const QVariantList &params, QVariantList *rows)
{
    if (!isOpen()) {
        qDebug() << "Storage::sql" << notOpenError();
        return false;
    }
    return storable(params) && runSql(query, params, rows);
}

bool Storage::sqlBatch(const QString &query, const QVariantList &paramSets, QVariantList *results)
{
    // Every set is looked at before the first runs: a value that cannot be
    // stored refuses the whole batch, and nothing of it is written.
    QVector<QVariantList> sets;
    sets.reserve(paramSets.size());
    for (const QVariant &set : paramSets) {
        sets.append(set.toList());
        if (!storable(sets.last()))
            return false;
    }
    // Each set is prepared anew, so that no value bound for one set is left
    // over for the next.
    for (const QVariantList &set : qAsConst(sets)) {
        QVariantList setRows;
        if (!sql(query, set, &setRows))
            return false;
        results->append(QVariant(setRows));
    }
    return true;
}

bool Storage::transaction()
{
    return isOpen() && database->transaction();
}

bool Storage::commit()
{
    return isOpen() && database->commit();
}

bool Storage::rollback()
{
    return isOpen() && database->rollback();
}

QString Storage::keyPlaceholder() const
{
    return keyEncoding == Utf8 ? utf8KeyPlaceholder : utf16KeyPlaceholder;
}

QString Storage::keyPlaceholders(int count) const
{
    const QString one = keyPlaceholder();
    QString text;
    text.reserve(count * (one.size() + 1));
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            text += QLatin1Char(',');
        text += one;
    }
    return text;
}

QVariant Storage::valueParameter(const QByteArray &storedText) const
{
    // The Base64 text reaches a UTF-8 file as its bytes, cast to text like a
    // key, so that SQLite need not convert it from UTF-16.
    if (keyEncoding != Utf8)
        return QString::fromLatin1(storedText);
    return storedText;
}

QVariant Storage::keyParameter(const QString &key) const
{
    const QString encoded = encodeKey(key);
    // SQLite keeps UTF-16 text of a UTF-16 file as it is given, but takes a
    // leading byte-order mark off any UTF-16 text bound to a statement. One
    // mark of our own in front keeps a key that begins with U+FEFF or U+FFFE.
    if (keyEncoding != Utf8)
        return QString(QChar(QChar::ByteOrderMark)) + encoded;
    return StoredValue::textBytes(encoded);
}

QVariantList Storage::keyParameters(const QStringList &keys) const
{
    QVariantList parameters;
    parameters.reserve(keys.size());
    for (const QString &key : keys)
        parameters.append(keyParameter(key));
    return parameters;
}

QString Storage::keyFromColumn(const QByteArray &bytes) const
{
    QString encoded;
    switch (keyEncoding) {
    case Utf8:
        encoded = StoredValue::textFromBytes(bytes);
        break;
    case Utf16LittleEndian:
    case Utf16BigEndian:
        encoded.resize(bytes.size() / 2);
        for (int i = 0; i < encoded.size(); ++i) {
            const uchar first = uchar(bytes.at(2 * i));
            const uchar second = uchar(bytes.at(2 * i + 1));
            // QChar(low byte, high byte)
            encoded[i] = keyEncoding == Utf16LittleEndian ? QChar(first, second) : QChar(second, first);
        }
        break;
    }
    return decodeKey(encoded);
}

QString Storage::encodeKey(const QString &key)
{
    QString encoded(key);
    for (QChar &unit : encoded)
        unit = QChar(ushort(unit.unicode() + StorageSettings::keyShift));
    return encoded;
}

QString Storage::decodeKey(const QString &key)
{
    QString decoded(key);
    for (QChar &unit : decoded)
        unit = QChar(ushort(unit.unicode() - StorageSettings::keyShift));
    return decoded;
}

/*
 * Drives a Storage object through its public calls and checks the results from three sides: return
 * values, answers emitted through the invokeJSCall signal, and the database file as the sqlite3
 * tool reads it. Each test starts from a new Storage on a new file in a temporary directory, with
 * a signal spy attached. The calls that take a uuid answer by signal, and takeAnswer() collects
 * that answer right after the call, so it has to be emitted before the call returns. Tests that
 * move to another file also update the shared path where later tool queries must look at it.
 * Expected stored forms are computed with Storage::encodeKey and with a SimpleCrypt built from the
 * same settings.
 */
#include "support/SqliteTool.h"
#include "bridge/plugins/SimpleCrypt.h"
#include "bridge/plugins/Storage.h"
#include "StorageSettings.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

quint64 installationKey()
{
    // The high half is widened to 64 bits before the shift; shifting a 32-bit value by 32 would be
    // undefined. The result has to equal the key that the storage enciphers with, or the decrypted
    // comparisons below fail.
    return (quint64(StorageSettings::valueCipherKeyHigh) << 32) | StorageSettings::valueCipherKeyLow;
}

QChar encodedAs(char c)
{
    // Goes backwards from the stored form: encoding adds keyShift to a UTF-16 unit, so subtracting
    // it here gives the character that is stored as c. The cast to ushort wraps modulo 0x10000
    // when the shift is larger than c.
    return QChar(ushort(ushort(c) - StorageSettings::keyShift));
}

// Runs the sqlite3 tool on a database file and gives its output.
QString sqlite3(const QString &path, const QString &statement)
{
    // The statement runs outside the connection under test, so it sees committed data only.
    // Several tests rely on this to tell a commit from a change that is still pending.
    return SqliteTool::query(path, statement);
}

// SQL literal of a stored (encoded) key of valid UTF-16.
QString keyLiteral(const QString &key)
{
    // Hex digits keep quotes and control characters out of the statement text. The cast makes the
    // blob literal a text, which is needed because SQLite never treats a blob as equal to a text.
    // The cast reads the bytes in the database's own encoding, so this literal fits UTF-8 files
    // and not the UTF-16 ones.
    return QStringLiteral("cast(x'%1' as text)")
        .arg(QString::fromLatin1(Storage::encodeKey(key).toUtf8().toHex()));
}

// Takes the list by value, so the caller's list keeps its order. It is used where rows come back
// without a promised order.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row, and init() and cleanup() surround every one of
// those runs. No row therefore sees items, triggers or tables left by another.
class TestStorage : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void storedForm();
    void keysReadBackUnchanged_data();
    void keysReadBackUnchanged();
    void missingAndEmptyValues();
    void letterCaseMakesKeysDistinct();
    void undecipherableValueReadsEmpty();
    void getKeysIsExactSubstringMatch_data();
    void getKeysIsExactSubstringMatch();
    void longKeyLists();
    void removeItemsInPartsIsAllOrNothing();
    void setItemsConvertsValuesToText();
    void setItemsStopsAtFailingItem_data();
    void setItemsStopsAtFailingItem();
    void bulkItemsReadBack_data();
    void bulkItemsReadBack();
    void tableWithoutUniqueKey();
    void bulkLoadFindsExactlyTheStoredTexts_data();
    void bulkLoadFindsExactlyTheStoredTexts();
    void setItemsRefusesValuesWithoutText_data();
    void setItemsRefusesValuesWithoutText();
    void setItemsJoinsPageTransaction();
    void transactions();
    void failsBeforeInit_data();
    void failsBeforeInit();
    void initAgainEndsPageTransaction();
    void sqlStatements();
    void sqlBatch();
    void rowsAfterALaterRowFailsAreNoResult();
    void twoInstances();
    void sqlParametersReadBackOrAreRefused_data();
    void sqlParametersReadBackOrAreRefused();
    void blobColumnsComeBackWhole_data();
    void blobColumnsComeBackWhole();
    void itemTextsReadBackExactly_data();
    void itemTextsReadBackExactly();

private:
    // One emission of invokeJSCall: the first argument is the name of the page's callback, the
    // second its data. Both stay empty when takeAnswer() does not find exactly one emission, so
    // the comparison of the name that usually follows fails.
    struct Answer {
        QString name;
        QVariantMap map;
    };
    // The single answer emitted since the last call.
    Answer takeAnswer();
    // Opens the storage on a new database file of `encoding` (the test's own
    // UTF-8 file is kept for "UTF-8").
    void openInEncoding(const QString &encoding);

    // Declared first so that it is destroyed last, after the spy and the storage that has a file
    // open inside it.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<Storage> storage;
    std::unique_ptr<QSignalSpy> spy;
    // The database file that the tool queries look at. A test that moves the storage to another
    // file has to set this too, or the tool would go on reading the old one.
    QString path;
};

void TestStorage::init()
{
    // The order matters: the directory has to exist before the path is formed, and the spy needs a
    // living storage to connect to.
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    path = dir->filePath(QStringLiteral("temp"));
    storage = std::make_unique<Storage>();
    spy = std::make_unique<QSignalSpy>(storage.get(), &Storage::invokeJSCall);
    QVERIFY(storage->init(path));
}

void TestStorage::cleanup()
{
    // Releases in the reverse order of init(). The database has to be closed before its directory
    // is removed, because some platforms refuse to delete an open file.
    spy.reset();
    storage.reset();
    dir.reset();
}

TestStorage::Answer TestStorage::takeAnswer()
{
    // Both zero and several emissions count as wrong. Every answering call therefore needs its own
    // takeAnswer() before the next one; two calls in a row would give a count of 2, and both
    // answers would be dropped here so that they cannot be mistaken for later ones.
    if (spy->count() != 1) {
        qWarning() << "expected one answer, got" << spy->count();
        spy->clear();
        return {};
    }
    // Taking the entry out empties the spy, which keeps the count of one valid for the next call.
    const QList<QVariant> arguments = spy->takeFirst();
    return {arguments.at(0).toString(), arguments.at(1).toMap()};
}

void TestStorage::storedForm()
{
    // One plain ASCII key and one with letters outside ASCII, so that the comparison of stored
    // bytes also covers keys of more than one byte per character.
    QVERIFY(storage->setItem(QStringLiteral("key"), QStringLiteral("value")));
    QVERIFY(storage->setItem(QStringLiteral("Grüße"), QString(100, QLatin1Char('v'))));

    const QStringList rows = sqlite3(path, QStringLiteral(
        "select hex(key), typeof(key), value from stored_values order by key")).split('\n');
    QCOMPARE(rows.size(), 2);
    // Deciphers independently of the storage object. It works on the raw column only because both
    // sides use the same installation key.
    const SimpleCrypt crypt(installationKey());
    QMap<QString, QString> stored;
    // Splitting at line ends and at '|' is unambiguous here: hex digits, a type name and Base64
    // text contain neither. The pattern below checks that the value column really is Base64.
    for (const QString &row : rows) {
        const QStringList fields = row.split('|');
        QCOMPARE(fields.size(), 3);
        QCOMPARE(fields.at(1), QStringLiteral("text"));
        QVERIFY2(QRegularExpression(QStringLiteral("^[A-Za-z0-9+/]+=*$")).match(fields.at(2)).hasMatch(),
                 qPrintable(fields.at(2)));
        stored.insert(fields.at(0), crypt.decryptToString(fields.at(2)));
    }
    // SQLite's hex() writes upper-case digits while toHex() writes lower-case ones, hence the
    // conversion. Without it no lookup in the map would match.
    const auto hexOf = [](const QString &key) {
        return QString::fromLatin1(Storage::encodeKey(key).toUtf8().toHex().toUpper());
    };
    QCOMPARE(stored.value(hexOf(QStringLiteral("key"))), QStringLiteral("value"));
    QCOMPARE(stored.value(hexOf(QStringLiteral("Grüße"))), QString(100, QLatin1Char('v')));
    // 6B 65 79 are the ASCII bytes of "key". Finding anything else shows that the key is not
    // stored in plain form.
    QVERIFY(hexOf(QStringLiteral("key")) != QStringLiteral("6B6579"));
}

void TestStorage::keysReadBackUnchanged_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("encoding");
    // The rows below are built backwards from the stored form. For NUL, the key holds 0x10000 -
    // shift; adding the shift gives 0x10000, which is 0 in 16 bits. The other "encodes to" rows
    // reach their unit in the same way.
    const ushort shift = StorageSettings::keyShift;
    QList<QPair<QString, QString>> rows;
    // Appends a named row and returns a pointer to its still empty key for the caller to fill. The
    // pointer is good only until the next append, which may move the list's elements, so each one
    // is assigned at once and not kept.
    const auto newRow = [&rows](const char *name) {
        rows.append({QString::fromUtf8(name), QString()});
        return &rows.last().second;
    };
    *newRow("ascii") = QStringLiteral("key");
    *newRow("empty key") = QString();
    *newRow("0xFFFF wraps to the bottom") = QString(QChar(0xFFFF));
    *newRow("encodes to 0xFFFF") = QString(QChar(ushort(0xFFFF - shift)));
    *newRow("encodes to 0xFFFE") = QString(QChar(ushort(0xFFFE - shift)));
    *newRow("encodes to a byte-order mark") = QString(QChar(ushort(0xFEFF - shift))) + QStringLiteral("z");
    *newRow("encodes to NUL") = QStringLiteral("a") + QChar(ushort(0x10000 - shift)) + QStringLiteral("b");
    QString top;
    // The counter is wider than 16 bits on purpose: a ushort would wrap from 0xFFFF to 0 and the
    // loop would not end. The text gets 16 units, 0xFFF0 to 0xFFFF.
    for (uint unit = 0xFFF0; unit <= 0xFFFF; ++unit)
        top.append(QChar(ushort(unit)));
    *newRow("every unit from 0xFFF0 up") = top;
    *newRow("encodes to an unpaired high surrogate") = QStringLiteral("x") + QChar(ushort(0xD800 - shift)) + QStringLiteral("y");
    *newRow("emoji with skin tone") = QString::fromUtf8("\xF0\x9F\x91\x8B\xF0\x9F\x8F\xBB");
    *newRow("emoji") = QString::fromUtf8("\xF0\x9F\x98\x80");
    *newRow("unpaired surrogate in the key") = QStringLiteral("k") + QChar(0xDC00);
    *newRow("SQL text") = QStringLiteral("'); drop table stored_values; --");

    // Files made elsewhere may keep their text in UTF-16.
    for (const QString &encoding : {QStringLiteral("UTF-8"), QStringLiteral("UTF-16le"),
                                    QStringLiteral("UTF-16be")}) {
        // Every key is tried in every encoding, 13 keys times 3 encodings, which makes 39 rows.
        // The encoding is part of the row's name so that a failure tells which file it came from.
        for (const auto &row : qAsConst(rows)) {
            QTest::newRow(qPrintable(row.first + QStringLiteral(", ") + encoding))
                << row.second << encoding;
        }
    }
}

void TestStorage::openInEncoding(const QString &encoding)
{
    // The file that init() opened already serves this case, and path still points to it.
    if (encoding == QLatin1String("UTF-8"))
        return;
    path = dir->filePath(encoding);
    QCOMPARE(sqlite3(path, QStringLiteral("pragma encoding = '%1'; "
                                          "create table stored_values(key text primary key, value text); "
                                          "pragma encoding").arg(encoding)),
             encoding);
    QVERIFY(storage->init(path));
}

void TestStorage::keysReadBackUnchanged()
{
    QFETCH(QString, key);
    QFETCH(QString, encoding);
    openInEncoding(encoding);
    // A failed QCOMPARE or QVERIFY returns only from the function it stands in. Without this check
    // the test would carry on with the wrong file after openInEncoding() had failed.
    if (QTest::currentTestFailed())
        return;
    // A second, unrelated key shows whether an operation touches more rows than it should: it has
    // to survive the overwrite and the removal of the first.
    const QString other = QStringLiteral("other");
    QVERIFY(storage->setItem(other, QStringLiteral("o")));
    QVERIFY(storage->setItem(key, QStringLiteral("first")));
    QCOMPARE(storage->getItem(key), QStringLiteral("first"));

    storage->getItems(QStringLiteral("u1"), {key});
    Answer answer = takeAnswer();
    QCOMPARE(answer.name, QStringLiteral("loadDBItemsDone"));
    QCOMPARE(answer.map.value(QStringLiteral("uuid")).toString(), QStringLiteral("u1"));
    const QVariantMap data = answer.map.value(QStringLiteral("data")).toMap();
    // Compares the complete key list, so an altered key or an additional one fails, not just a
    // missing one.
    QCOMPARE(data.keys(), QStringList{key});
    QCOMPARE(data.value(key).toString(), QStringLiteral("first"));

    // A key contains itself, so it has to be among the matches. The check is for membership, not
    // equality, because the empty key used as a pattern also matches the other key.
    storage->getKeys(QStringLiteral("u2"), key);
    answer = takeAnswer();
    QCOMPARE(answer.name, QStringLiteral("getDBKeysFinish"));
    QVERIFY(answer.map.value(QStringLiteral("data")).toStringList().contains(key));
    storage->getKeys(QStringLiteral("u3"), QString());
    QCOMPARE(sorted(takeAnswer().map.value(QStringLiteral("data")).toStringList()),
             sorted({key, other}));

    storage->setItems(QStringLiteral("u4"), {{key, QStringLiteral("second")}});
    QCOMPARE(takeAnswer().name, QStringLiteral("saveDBItemsDone"));
    QCOMPARE(storage->getItem(key), QStringLiteral("second"));
    // Two rows after saving the key a second time: the value was replaced, and no second row was
    // added for the same key.
    QCOMPARE(sqlite3(path, QStringLiteral("select count(*) from stored_values")), QStringLiteral("2"));

    QVERIFY(storage->removeItems({key}));
    // A null string means that there is no such item; an item stored as empty reads back non-null
    // instead.
    QVERIFY(storage->getItem(key).isNull());
    QCOMPARE(storage->getItem(other), QStringLiteral("o"));
}

void TestStorage::missingAndEmptyValues()
{
    // Callers tell a missing item from an empty one by isNull() alone, so the two must not be
    // mixed up. Even a null QString passed to setItem has to read back as empty and non-null.
    QVERIFY(storage->getItem(QStringLiteral("never")).isNull());
    QVERIFY(storage->setItem(QStringLiteral("empty"), QString()));
    QVERIFY(storage->setItem(QStringLiteral("full"), QStringLiteral("x")));
    const QString empty = storage->getItem(QStringLiteral("empty"));
    QVERIFY(!empty.isNull());
    QVERIFY(empty.isEmpty());

    // Four keys are asked for and two entries come back: "never" is left out instead of being
    // given as empty, and "full", named twice, appears once because the result is a map.
    storage->getItems(QStringLiteral("u"), {QStringLiteral("empty"), QStringLiteral("never"),
                                            QStringLiteral("full"), QStringLiteral("full")});
    const QVariantMap data = takeAnswer().map.value(QStringLiteral("data")).toMap();
    QCOMPARE(data.size(), 2);
    QCOMPARE(data.value(QStringLiteral("empty")), QVariant(QString()));
    QCOMPARE(data.value(QStringLiteral("full")), QVariant(QStringLiteral("x")));

    // A request for nothing still gets its answer, with the data entry present but empty. Checking
    // contains() first matters because a missing entry would also convert to an empty map.
    storage->getItems(QStringLiteral("u"), {});
    const Answer answer = takeAnswer();
    QCOMPARE(answer.name, QStringLiteral("loadDBItemsDone"));
    QVERIFY(answer.map.contains(QStringLiteral("data")));
    QVERIFY(answer.map.value(QStringLiteral("data")).toMap().isEmpty());

    // Removing means that the keys are absent afterwards, so unknown keys and an empty list both
    // count as success.
    QVERIFY(storage->removeItems({QStringLiteral("never"), QStringLiteral("not either")}));
    QVERIFY(storage->removeItems({}));
    storage->setItems(QStringLiteral("u"), {});
    QCOMPARE(takeAnswer().name, QStringLiteral("saveDBItemsDone"));
}

void TestStorage::letterCaseMakesKeysDistinct()
{
    // The two keys differ in one letter's case only. A comparison that ignored case would let the
    // second write replace the first, leaving one row and "lower" under both.
    QVERIFY(storage->setItem(QStringLiteral("Key"), QStringLiteral("upper")));
    QVERIFY(storage->setItem(QStringLiteral("key"), QStringLiteral("lower")));
    QCOMPARE(storage->getItem(QStringLiteral("Key")), QStringLiteral("upper"));
    QCOMPARE(storage->getItem(QStringLiteral("key")), QStringLiteral("lower"));
    QCOMPARE(sqlite3(path, QStringLiteral("select count(*) from stored_values")), QStringLiteral("2"));
}

void TestStorage::undecipherableValueReadsEmpty()
{
    QVERIFY(storage->setItem(QStringLiteral("a"), QStringLiteral("value")));
    QVERIFY(storage->setItem(QStringLiteral("b"), QStringLiteral("value")));
    // The tool changes the value behind the storage's back and leaves the key alone. The item
    // therefore still exists, and reading it has to give an empty, non-null text, not the null of
    // a missing item.
    sqlite3(path, QStringLiteral("update stored_values set value = 'AwJub3QgaXQ=' where key = %1")
                      .arg(keyLiteral(QStringLiteral("a"))));
    // Not version 3: the cipher warns once.
    sqlite3(path, QStringLiteral("update stored_values set value = 'AQJub3QgaXQ=' where key = %1")
                      .arg(keyLiteral(QStringLiteral("b"))));

    const QString a = storage->getItem(QStringLiteral("a"));
    QVERIFY(!a.isNull());
    QVERIFY(a.isEmpty());
    // Has to be registered before the call that prints the message. It also acts as a check, since
    // Qt Test fails the test if the announced message does not arrive.
    QTest::ignoreMessage(QtWarningMsg, "Invalid version or not a cyphertext.");
    storage->getItems(QStringLiteral("u"), {QStringLiteral("b")});
    const QVariantMap data = takeAnswer().map.value(QStringLiteral("data")).toMap();
    // The item stays in the bulk answer although its value cannot be read. Comparing the value
    // alone would not show this, because a missing entry also converts to an empty string.
    QVERIFY(data.contains(QStringLiteral("b")));
    QCOMPARE(data.value(QStringLiteral("b")).toString(), QString());
}

void TestStorage::getKeysIsExactSubstringMatch_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("stored");
    // These keys look harmless as the page writes them, but their middle character is stored as
    // '%' or '_', the wildcards of SQL's LIKE. They catch a search that hands the encoded pattern
    // to LIKE unescaped.
    const QString asPercent = QStringLiteral("p") + encodedAs('%') + QStringLiteral("q");
    const QString asUnderscore = QStringLiteral("p") + encodedAs('_') + QStringLiteral("q");
    // The stored forms of these two differ only in the case of an ASCII letter. LIKE ignores that
    // case by default and would return both for either pattern.
    const QString asLowerA = QStringLiteral("r") + encodedAs('a') + QStringLiteral("s");
    const QString asUpperA = QStringLiteral("r") + encodedAs('A') + QStringLiteral("s");
    const QStringList all{QStringLiteral("alpha"), QStringLiteral("ALPHA"), QStringLiteral("a%b"),
                          QStringLiteral("a_b"), QStringLiteral("beta"), asPercent, asUnderscore,
                          asLowerA, asUpperA};
    QTest::newRow("empty pattern lists every key") << QString() << all << all;
    QTest::newRow("letter case matters") << QStringLiteral("alpha") << QStringList{QStringLiteral("alpha")} << all;
    // Upper-case "PH" occurs in "ALPHA" alone; a search that ignored case would find "alpha" as
    // well.
    QTest::newRow("inner substring") << QStringLiteral("PH") << QStringList{QStringLiteral("ALPHA")} << all;
    QTest::newRow("percent sign is literal") << QStringLiteral("%") << QStringList{QStringLiteral("a%b")} << all;
    QTest::newRow("underscore is literal") << QStringLiteral("_") << QStringList{QStringLiteral("a_b")} << all;
    // Taken as a wildcard, this pattern would match all nine keys instead of one.
    QTest::newRow("character stored as percent sign is no wildcard")
        << QString(encodedAs('%')) << QStringList{asPercent} << all;
    // Read as a wildcard, the underscore would stand for any one character, so the key with the
    // encoded percent sign after its "p" would match too.
    QTest::newRow("character stored as underscore is no wildcard")
        << QStringLiteral("p") + encodedAs('_') << QStringList{asUnderscore} << all;
    QTest::newRow("characters stored as letters keep their case")
        << QString(encodedAs('a')) << QStringList{asLowerA} << all;
    QTest::newRow("no key contains it") << QStringLiteral("zzz") << QStringList{} << all;
}

void TestStorage::getKeysIsExactSubstringMatch()
{
    QFETCH(QString, pattern);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, stored);
    // Each key is stored as its own value, since this test looks at keys alone.
    QVariantMap items;
    for (const QString &key : stored)
        items.insert(key, key);
    storage->setItems(QStringLiteral("s"), items);
    QCOMPARE(takeAnswer().name, QStringLiteral("saveDBItemsDone"));

    storage->getKeys(QStringLiteral("k"), pattern);
    const Answer answer = takeAnswer();
    QCOMPARE(answer.name, QStringLiteral("getDBKeysFinish"));
    QCOMPARE(answer.map.value(QStringLiteral("uuid")).toString(), QStringLiteral("k"));
    // Needed for the row without matches: an answer lacking its data entry would also convert to
    // an empty list and pass the comparison below.
    QVERIFY(answer.map.contains(QStringLiteral("data")));
    QCOMPARE(sorted(answer.map.value(QStringLiteral("data")).toStringList()), sorted(expected));
}

void TestStorage::longKeyLists()
{
    // Longer than any limit on bound parameters of one statement.
    QVariantMap items;
    QStringList keys;
    for (int i = 0; i < 2500; ++i) {
        keys.append(QStringLiteral("key %1").arg(i));
        items.insert(keys.last(), QStringLiteral("value %1").arg(i));
    }
    storage->setItems(QStringLiteral("s"), items);
    QCOMPARE(takeAnswer().name, QStringLiteral("saveDBItemsDone"));

    // The unknown key is added to the request but not to items, so comparing the whole map also
    // proves that it is left out of the answer.
    storage->getItems(QStringLiteral("g"), keys + QStringList{QStringLiteral("missing")});
    const Answer answer = takeAnswer();
    QCOMPARE(answer.name, QStringLiteral("loadDBItemsDone"));
    QCOMPARE(answer.map.value(QStringLiteral("data")).toMap(), items);

    // Removes "key 0" to "key 1999" of the 2500, so 500 rows from "key 2000" on stay. The two
    // reads below look at one key from either side of the cut.
    QVERIFY(storage->removeItems(keys.mid(0, 2000)));
    QCOMPARE(sqlite3(path, QStringLiteral("select count(*) from stored_values")), QStringLiteral("500"));
    QCOMPARE(storage->getItem(QStringLiteral("key 2499")), QStringLiteral("value 2499"));
    QVERIFY(storage->getItem(QStringLiteral("key 1999")).isNull());
}

void TestStorage::removeItemsInPartsIsAllOrNothing()
{
    QVariantMap items;
    QStringList keys;
    for (int i = 0; i < 2500; ++i) {
        keys.append(QStringLiteral("key %1").arg(i));
        items.insert(keys.last(), QStringLiteral("v"));
    }
    storage->setItems(QStringLiteral("s"), items);
    QCOMPARE(takeAnswer().name, QStringLiteral("saveDBItemsDone"));
    // The last part of the list cannot be removed.
    QVariantList rows;
    // The trigger refuses to delete "key 2499", the last in the list. SQLite allows no bound
    // parameters inside a trigger, so the key is written as a literal, and in its encoded form
    // because that is what the table holds.
    QVERIFY(storage->sql(QStringLiteral("create trigger keep before delete on stored_values "
                                        "when old.key = %1 begin select raise(abort, 'kept'); end")
                             .arg(keyLiteral(keys.last())),
                         {}, &rows));

    QVERIFY(!storage->removeItems(keys));
    // All 2500 rows are still there. If parts deleted before the failing one had been kept, the
    // count would be lower.
    QCOMPARE(sqlite3(path, QStringLiteral("select count(*) from stored_values")), QStringLiteral("2500"));
    // Beginning a transaction fails while another is open, so success here is the proof. The
    // rollback then ends the one begun for this check.
    QVERIFY(storage->transaction());   // nothing was left open
    QVERIFY(storage->rollback());
}

void TestStorage::setItemsConvertsValuesToText()
{
    // Values arrive as variants of different types and are stored as their text form, so the
    // number 5 reads back as the string "5" and true as "true".
    storage->setItems(QStringLiteral("u"), {{QStringLiteral("n"), 5},
                                            {QStringLiteral("d"), 2.5},
                                            {QStringLiteral("b"), true},
                                            {QStringLiteral("s"), QStringLiteral("text")}});
    const Answer answer = takeAnswer();
    QCOMPARE(answer.name, QStringLiteral("saveDBItemsDone"));
    // Comparing the whole map shows that the answer carries the uuid and nothing more. The extra
    // parentheses keep the preprocessor from splitting the braced list at its comma into further
    // macro arguments.
    QCOMPARE(answer.map, (QVariantMap{{QStringLiteral("uuid"), QStringLiteral("u")}}));
    QCOMPARE(storage->getItem(QStringLiteral("n")), QStringLiteral("5"));
    QCOMPARE(storage->getItem(QStringLiteral("d")), QStringLiteral("2.5"));
    QCOMPARE(storage->getItem(QStringLiteral("b")), QStringLiteral("true"));
    QCOMPARE(storage->getItem(QStringLiteral("s")), QStringLiteral("text"));
}

void TestStorage::setItemsStopsAtFailingItem_data()
{
    QTest::addColumn<QString>("raise");
    QTest::addColumn<int>("count");
    // abort ends the failing statement; rollback also ends the transaction
    // around it, which the batch must not lose the earlier items with. A
    // large batch fails while later values are still being enciphered.
    QTest::newRow("statement aborted") << QStringLiteral("abort") << 3;
    QTest::newRow("transaction rolled back") << QStringLiteral("rollback") << 3;
    QTest::newRow("statement aborted, large batch") << QStringLiteral("abort") << 2000;
    QTest::newRow("transaction rolled back, large batch") << QStringLiteral("rollback") << 2000;
}

void TestStorage::setItemsStopsAtFailingItem()
{
    QFETCH(QString, raise);
    QFETCH(int, count);
    // The number is padded to five digits, as in k00002. A QVariantMap is ordered by key, and
    // without the padding k10 would come before k2, so "the items before the failing one" would
    // not be those with smaller numbers.
    const auto keyOf = [](int i) { return QStringLiteral("k%1").arg(i, 5, 10, QLatin1Char('0')); };
    // Puts the failing item in the middle, with items on both sides. For 3 items it is number 1,
    // with one item before it; for 2000 it is number 1000, with k00000 to k00999 before it.
    const int failing = count / 2;
    QVariantList rows;
    QVERIFY(storage->sql(QStringLiteral("create trigger refuse before insert on stored_values "
                                        "when new.key = %1 begin select raise(%2, 'refused'); end")
                             .arg(keyLiteral(keyOf(failing)), raise),
                         {}, &rows));
    QVariantMap items;
    for (int i = 0; i < count; ++i)
        items.insert(keyOf(i), QString::number(i));
    storage->setItems(QStringLiteral("u"), items);
    const Answer answer = takeAnswer();
    // The batch reports an error although part of it is stored. The answer does not say how far it
    // came.
    QCOMPARE(answer.name, QStringLiteral("saveDBItemsError"));
    QCOMPARE(answer.map, (QVariantMap{{QStringLiteral("uuid"), QStringLiteral("u")}}));

    // Written and committed: another process sees it.
    QCOMPARE(sqlite3(path, QStringLiteral("select count(*) from stored_values")), QString::number(failing));
    QCOMPARE(sqlite3(path, QStringLiteral("select count(*) from stored_values where key = %1")
                               .arg(keyLiteral(keyOf(failing - 1)))),
             QStringLiteral("1"));
    QCOMPARE(storage->getItem(keyOf(0)), QStringLiteral("0"));
    QCOMPARE(storage->getItem(keyOf(failing - 1)), QString::number(failing - 1));
    QVERIFY(storage->getItem(keyOf(failing)).isNull());
    QVERIFY(storage->getItem(keyOf(count - 1)).isNull());
    QVERIFY(storage->transaction());   // no transaction was left open
    QVERIFY(storage->rollback());
}

void TestStorage::bulkItemsReadBack_data()
{
    QTest::addColumn<QString>("encoding");
    QTest::newRow("UTF-8") << QStringLiteral("UTF-8");
    QTest::newRow("UTF-16le") << QStringLiteral("UTF-16le");
    QTest::newRow("UTF-16be") << QStringLiteral("UTF-16be");
}

// Enough items for several statements and for the thread pool, saved twice
// (the second time over the first), read back exactly and stored as text.
void TestStorage::bulkItemsReadBack()
{
    QFETCH(QString, encoding);
    openInEncoding(encoding);
    if (QTest::currentTestFailed())
        return;
    constexpr int count = 2500;
    QStringList keys;
    for (int i = 0; i < count; ++i)
        keys.append(QStringLiteral("item/%1 ✓").arg(i));
    // The second round saves other texts under the same keys, so it covers replacing rows in bulk,
    // while the first covers adding them.
    for (const QString &round : {QStringLiteral("first"), QStringLiteral("second wörd")}) {
        QVariantMap items;
        // The repetition gives values of different lengths, from one to seven copies. Item 9 gets
        // 9 % 7 + 1 = 3 copies, for example, so a value that lands under a neighbouring key is
        // noticed.
        for (int i = 0; i < count; ++i)
            items.insert(keys.at(i), QStringLiteral("%1 %2 ").arg(round).arg(i).repeated(i % 7 + 1));
        storage->setItems(QStringLiteral("save"), items);
        QCOMPARE(takeAnswer().name, QStringLiteral("saveDBItemsDone"));

        storage->getItems(QStringLiteral("load"), keys + QStringList{QStringLiteral("never stored")});
        const Answer answer = takeAnswer();
        QCOMPARE(answer.name, QStringLiteral("loadDBItemsDone"));
        QCOMPARE(answer.map.value(QStringLiteral("uuid")).toString(), QStringLiteral("load"));
        QCOMPARE(answer.map.value(QStringLiteral("data")).toMap(), items);
    }
    // A comparison is 1 or 0 in SQL, so each sum counts the rows whose column really is text. The
    // expected line is 2500|2500|2500, which also shows that the second round added no rows.
    QCOMPARE(sqlite3(path, QStringLiteral("select count(*), sum(typeof(key) = 'text'), "
                                          "sum(typeof(value) = 'text') from stored_values")),
             QStringLiteral("%1|%1|%1").arg(count));
    // What another reader of the file finds: the cipher texts of the values.
    const SimpleCrypt crypt(installationKey());
    QStringList stored;
    // The query has no order, hence the sorted comparison below. One value per line works because
    // the Base64 cipher texts hold no line breaks.
    for (const QString &text : sqlite3(path, QStringLiteral("select value from stored_values")).split('\n'))
        stored.append(crypt.decryptToString(text));
    // Only texts of the second round are expected, so a value left over from the first one fails
    // the comparison.
    QStringList expected;
    for (int i = 0; i < count; ++i)
        expected.append(QStringLiteral("second wörd %1 ").arg(i).repeated(i % 7 + 1));
    QCOMPARE(sorted(stored), sorted(expected));
}

// A table that the page made itself, without the key's uniqueness, still
// takes items.
void TestStorage::tableWithoutUniqueKey()
{
    path = dir->filePath(QStringLiteral("plain"));
    // Creating a table prints nothing, so the final select gives the tool some output to compare.
    // Without a unique key, a statement that names the key as its conflict target would be refused
    // by SQLite, and saving has to work all the same.
    QCOMPARE(sqlite3(path, QStringLiteral("create table stored_values(key text, value text); select 1")),
             QStringLiteral("1"));
    QVERIFY(storage->init(path));
    QVERIFY(storage->setItem(QStringLiteral("one"), QStringLiteral("1")));
    QVariantMap items;
    for (int i = 0; i < 100; ++i)
        items.insert(QStringLiteral("k%1").arg(i), QString::number(i));
    storage->setItems(QStringLiteral("u"), items);
    QCOMPARE(takeAnswer().name, QStringLiteral("saveDBItemsDone"));
    QCOMPARE(storage->getItem(QStringLiteral("one")), QStringLiteral("1"));
    // Asks for exactly the keys saved in bulk. The item "one", written singly before, must not
    // show up among them.
    storage->getItems(QStringLiteral("v"), items.keys());
    QCOMPARE(takeAnswer().map.value(QStringLiteral("data")).toMap(), items);
}

void TestStorage::bulkLoadFindsExactlyTheStoredTexts_data()
{
    QTest::addColumn<int>("asked");
    // Few keys of the table are looked up one by one, most of it is read
    // whole; both find the same rows.
    QTest::newRow("few keys of the table") << 10;
    QTest::newRow("most keys of the table") << 150;
}

// A row that the page wrote with a key of bytes (no text) is no item, even
// when its bytes are a stored key's; keys that are not stored are left out.
void TestStorage::bulkLoadFindsExactlyTheStoredTexts()
{
    QFETCH(int, asked);
    QVariantMap items;
    for (int i = 0; i < 100; ++i)
        items.insert(QStringLiteral("k%1").arg(i, 3, 10, QLatin1Char('0')), QStringLiteral("v%1").arg(i));
    storage->setItems(QStringLiteral("u"), items);
    QCOMPARE(takeAnswer().name, QStringLiteral("saveDBItemsDone"));
    const SimpleCrypt crypt(installationKey());
    const QString bytesOnly = QStringLiteral("bytes only");
    // The blob literal is inserted without a cast, and SQLite keeps a blob as a blob even in a
    // text column. Its bytes are those of an encoded key and its value is properly enciphered, so
    // the type of the key is all that sets this row apart. changes() confirms that one row was
    // added.
    QCOMPARE(sqlite3(path, QStringLiteral("insert into stored_values values (x'%1', '%2'); select changes()")
                               .arg(QString::fromLatin1(Storage::encodeKey(bytesOnly).toUtf8().toHex()),
                                    crypt.encryptToString(QStringLiteral("b")))),
             QStringLiteral("1"));

    QStringList keys{bytesOnly};
    QVariantMap expected;
    // Steps through even numbers until the list is long enough, the bytes-only key included. For
    // 10 that gives k000 to k016, all stored. For 150 it gives k000 to k296, of which the 50 below
    // k100 are stored and 99 are not.
    for (int i = 0; keys.size() < asked; i += 2) {
        const QString key = QStringLiteral("k%1").arg(i, 3, 10, QLatin1Char('0'));
        keys.append(key);
        if (items.contains(key))
            expected.insert(key, items.value(key));
    }
    storage->getItems(QStringLiteral("v"), keys);
    QCOMPARE(takeAnswer().map.value(QStringLiteral("data")).toMap(), expected);
}

void TestStorage::setItemsRefusesValuesWithoutText_data()
{
    QTest::addColumn<QVariant>("value");
    // What the page's objects and arrays arrive as over the web channel.
    QTest::newRow("object") << QVariant(QVariantMap{{QStringLiteral("x"), 1}});
    QTest::newRow("array") << QVariant(QVariantList{1, 2});
}

void TestStorage::setItemsRefusesValuesWithoutText()
{
    QFETCH(QVariant, value);
    // The refused value sits between two good ones. The map is ordered by key, so "a" is handled
    // first and "c" would come after the failure.
    storage->setItems(QStringLiteral("u"), {{QStringLiteral("a"), QStringLiteral("1")},
                                            {QStringLiteral("b"), value},
                                            {QStringLiteral("c"), QStringLiteral("3")}});
    const Answer answer = takeAnswer();
    QCOMPARE(answer.name, QStringLiteral("saveDBItemsError"));
    QCOMPARE(answer.map, (QVariantMap{{QStringLiteral("uuid"), QStringLiteral("u")}}));
    // The item before it is written and committed; nothing is stored as an
    // empty text in its place, and nothing after it.
    QCOMPARE(sqlite3(path, QStringLiteral("select count(*) from stored_values")), QStringLiteral("1"));
    QCOMPARE(storage->getItem(QStringLiteral("a")), QStringLiteral("1"));
    QVERIFY(storage->getItem(QStringLiteral("b")).isNull());
    QVERIFY(storage->getItem(QStringLiteral("c")).isNull());
}

void TestStorage::setItemsJoinsPageTransaction()
{
    // The page has its own transaction open, so setItems must neither fail on trying to begin
    // another nor commit this one when it is done.
    QVERIFY(storage->transaction());
    storage->setItems(QStringLiteral("u"), {{QStringLiteral("a"), QStringLiteral("1")},
                                            {QStringLiteral("b"), QStringLiteral("2")}});
    QCOMPARE(takeAnswer().name, QStringLiteral("saveDBItemsDone"));
    // The storage's own connection sees its uncommitted items, in contrast to the tool's query
    // below.
    QCOMPARE(storage->getItem(QStringLiteral("a")), QStringLiteral("1"));
    // Not committed: another process does not see the items yet.
    QCOMPARE(sqlite3(path, QStringLiteral("select count(*) from stored_values")), QStringLiteral("0"));
    // The rollback has to take the batch with it, although that batch was already reported as
    // done.
    QVERIFY(storage->rollback());
    QVERIFY(storage->getItem(QStringLiteral("a")).isNull());

    // A failing item inside the page's transaction: the earlier ones stay
    // in that transaction and are committed with it.
    QVariantList rows;
    QVERIFY(storage->sql(QStringLiteral("create trigger refuse before insert on stored_values "
                                        "when new.key = %1 begin select raise(abort, 'refused'); end")
                             .arg(keyLiteral(QStringLiteral("b"))),
                         {}, &rows));
    QVERIFY(storage->transaction());
    storage->setItems(QStringLiteral("u"), {{QStringLiteral("a"), QStringLiteral("1")},
                                            {QStringLiteral("b"), QStringLiteral("2")}});
    QCOMPARE(takeAnswer().name, QStringLiteral("saveDBItemsError"));
    // The commit succeeds only because the failed batch left the page's transaction open. It then
    // holds item "a" alone.
    QVERIFY(storage->commit());
    QCOMPARE(sqlite3(path, QStringLiteral("select count(*) from stored_values")), QStringLiteral("1"));
    QCOMPARE(storage->getItem(QStringLiteral("a")), QStringLiteral("1"));
}

void TestStorage::transactions()
{
    // With no transaction open, ending one is an error and not a silent success.
    QVERIFY(!storage->commit());
    QVERIFY(!storage->rollback());
    QVERIFY(storage->transaction());
    QVERIFY(!storage->transaction());   // a second one before the commit
    QVERIFY(storage->setItem(QStringLiteral("a"), QStringLiteral("1")));
    QVERIFY(storage->rollback());
    QVERIFY(storage->getItem(QStringLiteral("a")).isNull());

    QVERIFY(storage->transaction());
    QVERIFY(storage->setItem(QStringLiteral("a"), QStringLiteral("1")));
    // Removing an unknown key inside the transaction must leave that transaction open, or the
    // commit that follows would fail.
    QVERIFY(storage->removeItems({QStringLiteral("nothing")}));
    QVERIFY(storage->commit());
    QVERIFY(!storage->commit());
    QVERIFY(!storage->rollback());
    QCOMPARE(sqlite3(path, QStringLiteral("select count(*) from stored_values")), QStringLiteral("1"));
}

void TestStorage::failsBeforeInit_data()
{
    QTest::addColumn<QString>("initWith");
    QTest::newRow("never initialised") << QString();
    // The parent folder does not exist, and SQLite creates a missing file but not missing folders,
    // so opening has to fail.
    QTest::newRow("database did not open") << QStringLiteral("no/such/folder/temp");
}

void TestStorage::failsBeforeInit()
{
    QFETCH(QString, initWith);
    // Uses its own storage and spy, because init() has already opened a database for the shared
    // one and takeAnswer() reads the shared spy only.
    Storage fresh;
    QSignalSpy answers(&fresh, &Storage::invokeJSCall);
    if (!initWith.isEmpty())
        QVERIFY(!fresh.init(dir->filePath(initWith)));

    QVERIFY(fresh.getItem(QStringLiteral("a")).isNull());
    QVERIFY(!fresh.setItem(QStringLiteral("a"), QStringLiteral("1")));
    QVERIFY(!fresh.removeItems({QStringLiteral("a")}));
    QVERIFY(!fresh.transaction());
    QVERIFY(!fresh.commit());
    QVERIFY(!fresh.rollback());
    QVariantList rows;
    QVERIFY(!fresh.sql(QStringLiteral("select 1"), {}, &rows));
    // One empty parameter set means one run of the statement, which fails without a database. The
    // next line passes no set at all, so there is nothing to run and the call succeeds even here.
    QVERIFY(!fresh.sqlBatch(QStringLiteral("select 1"), QVariantList{QVariant(QVariantList())}, &rows));
    QVERIFY(fresh.sqlBatch(QStringLiteral("select 1"), {}, &rows));
    QVERIFY(rows.isEmpty());

    // Three calls are made before any answer is read, so the checks below also fix the order: each
    // call adds exactly one answer, in turn.
    fresh.getItems(QStringLiteral("g"), {QStringLiteral("a")});
    fresh.setItems(QStringLiteral("s"), {{QStringLiteral("a"), 1}});
    fresh.getKeys(QStringLiteral("k"), QString());
    QCOMPARE(answers.count(), 3);
    // A load that cannot read answers "done" with an empty map, while saving and listing keys have
    // error answers of their own. A page can therefore not tell a failed load from one that found
    // nothing.
    QCOMPARE(answers.at(0).at(0).toString(), QStringLiteral("loadDBItemsDone"));
    QCOMPARE(answers.at(0).at(1).toMap(),
             (QVariantMap{{QStringLiteral("uuid"), QStringLiteral("g")}, {QStringLiteral("data"), QVariantMap()}}));
    QCOMPARE(answers.at(1).at(0).toString(), QStringLiteral("saveDBItemsError"));
    QCOMPARE(answers.at(1).at(1).toMap(), (QVariantMap{{QStringLiteral("uuid"), QStringLiteral("s")}}));
    QCOMPARE(answers.at(2).at(0).toString(), QStringLiteral("getDBKeysError"));
    QCOMPARE(answers.at(2).at(1).toMap(), (QVariantMap{{QStringLiteral("uuid"), QStringLiteral("k")}}));
}

void TestStorage::initAgainEndsPageTransaction()
{
    QVERIFY(storage->setItem(QStringLiteral("a"), QStringLiteral("1")));
    // Item "a" was committed before this point; "b" is written inside the transaction and is still
    // pending when the storage moves to another file.
    QVERIFY(storage->transaction());
    QVERIFY(storage->setItem(QStringLiteral("b"), QStringLiteral("2")));
    const QString second = dir->filePath(QStringLiteral("second"));
    QVERIFY(storage->init(second));
    // Path still names the first file here. One row means that "b" was discarded and "a" kept when
    // the storage left it.
    QCOMPARE(sqlite3(path, QStringLiteral("select count(*) from stored_values")), QStringLiteral("1"));
    QVERIFY(storage->getItem(QStringLiteral("a")).isNull());
    // Beginning again has to work on the new file, so no trace of the earlier transaction may
    // remain in the storage's state.
    QVERIFY(storage->transaction());
    QVERIFY(storage->setItem(QStringLiteral("c"), QStringLiteral("3")));
    QVERIFY(storage->commit());
    QCOMPARE(sqlite3(second, QStringLiteral("select count(*) from stored_values")), QStringLiteral("1"));
    QVERIFY(storage->init(path));
    QCOMPARE(storage->getItem(QStringLiteral("a")), QStringLiteral("1"));
}

void TestStorage::sqlStatements()
{
    QVariantList rows;
    QVERIFY(storage->sql(QStringLiteral("create table t(i integer, r real, s text, b blob, n)"), {}, &rows));
    QVERIFY(rows.isEmpty());
    // The blob is given with its length because it starts with a NUL byte; built from the bare
    // literal it would end up empty. The last parameter is an invalid QVariant, which stands for
    // SQL null.
    QVERIFY(storage->sql(QStringLiteral("insert into t values (?, ?, ?, ?, ?)"),
                         {42, 2.5, QStringLiteral("text"), QByteArray("\x00\x01", 2), QVariant()}, &rows));
    QVERIFY(rows.isEmpty());

    QVERIFY(storage->sql(QStringLiteral("select * from t where i = ?"), {42}, &rows));
    QCOMPARE(rows.size(), 1);
    const QVariantMap row = rows.first().toMap();
    QCOMPARE(row.value(QStringLiteral("i")).toLongLong(), 42);
    QCOMPARE(row.value(QStringLiteral("r")).toDouble(), 2.5);
    QCOMPARE(row.value(QStringLiteral("s")).toString(), QStringLiteral("text"));
    QCOMPARE(row.value(QStringLiteral("b")).toByteArray(), QByteArray("\x00\x01", 2));
    // A null column keeps its name in the row, with an invalid value. Checking contains() first
    // tells this from a column that is missing.
    QVERIFY(row.contains(QStringLiteral("n")));
    QVERIFY(!row.value(QStringLiteral("n")).isValid());

    rows.clear();
    // A row is a map by column name, so two columns of the same name share one entry and the later
    // one wins: 2, not 1.
    QVERIFY(storage->sql(QStringLiteral("select 1 as x, 2 as x"), {}, &rows));
    QCOMPARE(rows, (QVariantList{QVariantMap{{QStringLiteral("x"), 2}}}));

    // The page's SQL sees the table as stored.
    QVERIFY(storage->setItem(QStringLiteral("key"), QStringLiteral("value")));
    rows.clear();
    QVERIFY(storage->sql(QStringLiteral("select key, value from stored_values"), {}, &rows));
    QCOMPARE(rows.size(), 1);
    // Direct SQL bypasses the item calls' conversion: the key comes back encoded and the value
    // enciphered, and only decoding both as done here gives the original texts.
    QCOMPARE(rows.first().toMap().value(QStringLiteral("key")).toString(), Storage::encodeKey(QStringLiteral("key")));
    QCOMPARE(SimpleCrypt(installationKey()).decryptToString(rows.first().toMap().value(QStringLiteral("value")).toString()),
             QStringLiteral("value"));

    // Parameters are values, never statement text.
    rows.clear();
    const QString text = QStringLiteral("'); drop table t; --");
    QVERIFY(storage->sql(QStringLiteral("select ? as v"), {text}, &rows));
    QCOMPARE(rows, (QVariantList{QVariantMap{{QStringLiteral("v"), text}}}));
    // The table and its one row are still there, so the text of the parameter was not run as a
    // statement.
    QCOMPARE(sqlite3(path, QStringLiteral("select count(*) from t")), QStringLiteral("1"));

    rows.clear();
    // Three kinds of failure: a syntax error, a missing table, and fewer values than placeholders.
    // None may leave rows behind.
    QVERIFY(!storage->sql(QStringLiteral("selec 1"), {}, &rows));
    QVERIFY(!storage->sql(QStringLiteral("select * from missing_table"), {}, &rows));
    QVERIFY(!storage->sql(QStringLiteral("select ?, ?"), {1}, &rows));
    QVERIFY(rows.isEmpty());
}

void TestStorage::sqlBatch()
{
    QVariantList results;
    // The text is not valid SQL, so success shows that with no parameter sets the statement is not
    // even tried.
    QVERIFY(storage->sqlBatch(QStringLiteral("this is not run"), {}, &results));
    QVERIFY(results.isEmpty());

    // Results hold one list of rows for each parameter set, in the order of the sets. That is why
    // every row sits one level deeper than in the result of sql().
    QVERIFY(storage->sqlBatch(QStringLiteral("select ? as v"), {QVariantList{1}, QVariantList{2}}, &results));
    QCOMPARE(results, (QVariantList{QVariantList{QVariantMap{{QStringLiteral("v"), 1}}},
                                    QVariantList{QVariantMap{{QStringLiteral("v"), 2}}}}));
    results.clear();
    // The entry is a bare number and not a list of parameters. The statement has no placeholders,
    // and it still has to run once and give its row.
    QVERIFY(storage->sqlBatch(QStringLiteral("select 7 as v"), {5}, &results));
    // The inner list as a QVariant: a braced list of one list would be that
    // list itself for some compilers and a list holding it for others.
    QCOMPARE(results, (QVariantList{QVariant(QVariantList{QVariantMap{{QStringLiteral("v"), 7}}})}));

    QVariantList rows;
    QVERIFY(storage->sql(QStringLiteral("create table u(x unique)"), {}, &rows));
    results.clear();
    // The second set repeats the value 1 in a unique column and fails. The batch stops there: the
    // first set's row stays, as no transaction surrounds the batch, and the third set is not run.
    QVERIFY(!storage->sqlBatch(QStringLiteral("insert into u values (?)"),
                               {QVariantList{1}, QVariantList{1}, QVariantList{2}}, &results));
    QCOMPARE(sqlite3(path, QStringLiteral("select group_concat(x) from u")), QStringLiteral("1"));
}

// A statement may fail on a later row after it has given its first ones; the
// rows read so far are then no result.
void TestStorage::rowsAfterALaterRowFailsAreNoResult()
{
    // The second row overflows an integer.
    const QString failsOnRow2 = QStringLiteral(
        "with recursive c(x) as (select 1 union all select x + 1 from c where x < 3) "
        "select case when x = 2 then abs(-9223372036854775808) else x end as v from c");
    QVariantList rows;
    // Row 1 gives 1 without trouble; on row 2, abs() of the smallest 64-bit integer has no 64-bit
    // result and SQLite raises an error. The failure therefore appears while fetching, after the
    // statement has started well.
    QVERIFY(!storage->sql(failsOnRow2, {}, &rows));
    QVERIFY(rows.isEmpty());
    QVariantList results;
    QVERIFY(!storage->sqlBatch(failsOnRow2, {QVariant(QVariantList())}, &results));
    QVERIFY(results.isEmpty());

    // The page's own SQL puts a view in the table's place whose second row
    // cannot be read.
    for (const char *key : {"a", "b", "c"})
        QVERIFY(storage->setItem(QString::fromLatin1(key), QStringLiteral("v")));
    QVERIFY(storage->sql(QStringLiteral("alter table stored_values rename to raw"), {}, &rows));
    // Rowids follow the order of insertion, so rowid 2 is item "b". The view keeps the name and
    // columns that the storage reads, which lets the item calls run into the same error on a later
    // row.
    QVERIFY(storage->sql(QStringLiteral("create view stored_values as select case when rowid = 2 "
                                        "then abs(-9223372036854775808) else key end as key, value "
                                        "from raw"),
                         {}, &rows));

    storage->getKeys(QStringLiteral("k"), QString());
    Answer answer = takeAnswer();
    QCOMPARE(answer.name, QStringLiteral("getDBKeysError"));
    QCOMPARE(answer.map, (QVariantMap{{QStringLiteral("uuid"), QStringLiteral("k")}}));

    // Asks for "a" and "c" only, yet the view has to compute the key of "b" to compare it. The
    // error empties the whole answer, so an item found before it is not handed out as a partial
    // result.
    storage->getItems(QStringLiteral("g"), {QStringLiteral("a"), QStringLiteral("c")});
    answer = takeAnswer();
    QCOMPARE(answer.name, QStringLiteral("loadDBItemsDone"));
    QCOMPARE(answer.map, (QVariantMap{{QStringLiteral("uuid"), QStringLiteral("g")},
                                      {QStringLiteral("data"), QVariantMap()}}));
}

void TestStorage::twoInstances()
{
    auto other = std::make_unique<Storage>();
    const QString otherPath = dir->filePath(QStringLiteral("other"));
    QVERIFY(other->init(otherPath));
    QVERIFY(storage->setItem(QStringLiteral("k"), QStringLiteral("mine")));
    QVERIFY(other->setItem(QStringLiteral("k"), QStringLiteral("theirs")));
    // Both instances have a transaction open at the same time, and ending one must not touch the
    // other. Each needs its own connection and its own record of an open transaction.
    QVERIFY(other->transaction());
    QVERIFY(storage->transaction());
    QVERIFY(other->rollback());
    QCOMPARE(storage->getItem(QStringLiteral("k")), QStringLiteral("mine"));
    QCOMPARE(other->getItem(QStringLiteral("k")), QStringLiteral("theirs"));
    // Destroying one instance must leave the other's open transaction alone; the commit below
    // would fail otherwise.
    other.reset();
    QVERIFY(storage->commit());
    QCOMPARE(storage->getItem(QStringLiteral("k")), QStringLiteral("mine"));
}

namespace {

// Texts that SQLite's own UTF-16 conversions change, and their neighbours.
QList<QPair<const char *, QString>> awkwardTexts()
{
    // Each entry pairs a row name with a text. Escapes and numeric code units are used because
    // unpaired surrogates and U+FFFE cannot be written reliably as characters in a source file.
    return {
        {"leading U+FFFE", QChar(0xFFFE) + QStringLiteral("hello")},
        {"U+FFFE inside", QStringLiteral("a") + QChar(0xFFFE) + QStringLiteral("b")},
        {"U+FFFF", QStringLiteral("z") + QChar(0xFFFF)},
        {"leading byte-order mark", QChar(0xFEFF) + QStringLiteral("abc")},
        {"two byte-order marks", QString(2, QChar(0xFEFF))},
        {"unpaired high surrogate", QStringLiteral("x") + QChar(0xD800) + QStringLiteral("yz")},
        {"unpaired low surrogate first", QChar(0xDC00) + QStringLiteral("a")},
        {"high surrogate at the end", QStringLiteral("a") + QChar(0xDBFF)},
        {"surrogates the wrong way round", QString(QChar(0xDC00)) + QChar(0xD800)},
        {"emoji", QString::fromUtf8("\xF0\x9F\x98\x80")},
        {"NUL inside", QStringLiteral("a") + QChar(0) + QStringLiteral("b")},
        {"replacement character", QString(QChar(QChar::ReplacementCharacter))},
        {"empty", QStringLiteral("")},
    };
}

} // namespace

void TestStorage::sqlParametersReadBackOrAreRefused_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QString>("encoding");
    // Each row holds a name, the value to send, and whether it is to be stored (true) or refused
    // (false). The 13 awkward texts and 6 other values, times three encodings, make 57 rows.
    QList<QPair<QString, QPair<QVariant, bool>>> rows;
    for (const auto &text : awkwardTexts())
        rows.append({QString::fromUtf8(text.first), {text.second, true}});
    rows.append({QStringLiteral("integer"), {QVariant(qlonglong(42)), true}});
    rows.append({QStringLiteral("real"), {QVariant(2.5), true}});
    rows.append({QStringLiteral("null"), {QVariant(), true}});
    // What the page's objects and arrays arrive as over the web channel.
    rows.append({QStringLiteral("map"),
                 {QVariant(QVariantMap{{QStringLiteral("name"), QStringLiteral("Ann")}, {QStringLiteral("age"), 3}}),
                  false}});
    rows.append({QStringLiteral("list"), {QVariant(QVariantList{1, 2, 3}), false}});
    rows.append({QStringLiteral("empty list"), {QVariant(QVariantList()), false}});
    for (const QString &encoding : {QStringLiteral("UTF-8"), QStringLiteral("UTF-16le"), QStringLiteral("UTF-16be")}) {
        for (const auto &row : qAsConst(rows))
            QTest::newRow(qPrintable(row.first + QStringLiteral(", ") + encoding))
                << row.second.first << row.second.second << encoding;
    }
}

// A parameter of the page's SQL is stored exactly as sent and reads back
// equal (and compares equal in SQL), or the statement is refused and changes
// nothing; in a batch, no set runs.
void TestStorage::sqlParametersReadBackOrAreRefused()
{
    QFETCH(QVariant, value);
    QFETCH(bool, stored);
    QFETCH(QString, encoding);
    openInEncoding(encoding);
    if (QTest::currentTestFailed())
        return;
    QVariantList rows;
    QVERIFY(storage->sql(QStringLiteral("create table t(x)"), {}, &rows));

    const QString insert = QStringLiteral("insert into t values (?)");
    QCOMPARE(storage->sql(insert, {value}, &rows), stored);
    QVariantList results;
    // A good set comes before the value under test. When the value is refused, that first set must
    // not have been written either, so all sets have to be checked before the first one runs.
    QCOMPARE(storage->sqlBatch(insert, {QVariantList{QStringLiteral("before")}, QVariantList{value}}, &results),
             stored);
    if (!stored) {
        QCOMPARE(sqlite3(path, QStringLiteral("select count(*) from t")), QStringLiteral("0"));
        return;
    }
    QCOMPARE(results.size(), 2);

    // Rowid 1 comes from the single statement, 2 is the text "before", and 3 comes from the batch.
    // Leaving out 2 keeps the two copies of the value under test, one for each way of writing it.
    QVERIFY(storage->sql(QStringLiteral("select x, typeof(x) as type from t where rowid <> 2 order by rowid"), {},
                         &rows));
    QCOMPARE(rows.size(), 2);
    for (const QVariant &row : qAsConst(rows)) {
        const QVariant back = row.toMap().value(QStringLiteral("x"));
        QCOMPARE(back.isValid(), value.isValid());
        if (value.userType() == QMetaType::QString) {
            // Checks the type on both sides, because comparing two variants may convert between
            // types and would then hide a text that came back as something else.
            QCOMPARE(back.userType(), int(QMetaType::QString));
            QCOMPARE(row.toMap().value(QStringLiteral("type")).toString(), QStringLiteral("text"));
        }
        QCOMPARE(back, value);
    }
    // Null is skipped because a comparison with null is never true in SQL, so the count would be 0
    // however well it was stored.
    if (value.isValid()) {
        rows.clear();
        QVERIFY(storage->sql(QStringLiteral("select count(*) as n from t where x = ?"), {value}, &rows));
        QCOMPARE(rows, (QVariantList{QVariantMap{{QStringLiteral("n"), 2}}}));
    }
    // Another program reads the texts of a UTF-8 file as the same text.
    const QString text = value.toString();
    // The last condition converts the text to UTF-8 and back, and it fails for texts with an
    // unpaired surrogate. Those have no UTF-8 form of their own, so there are no bytes to compare
    // for them.
    if (encoding == QLatin1String("UTF-8") && value.userType() == QMetaType::QString && text == text.toUtf8()) {
        QCOMPARE(sqlite3(path, QStringLiteral("select hex(x) from t where rowid = 1")),
                 QString::fromLatin1(text.toUtf8().toHex().toUpper()));
    }
}

void TestStorage::blobColumnsComeBackWhole_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("text");
    QTest::newRow("NUL last") << QStringLiteral("x'4100'") << QStringLiteral("A") + QChar(0);
    QTest::newRow("NUL first") << QStringLiteral("x'0041'") << QChar(0) + QStringLiteral("A");
    // Four zero bytes have to give four NUL characters: the length comes from the blob and not
    // from the first NUL.
    QTest::newRow("zeroblob") << QStringLiteral("zeroblob(4)") << QString(4, QChar(0));
    QTest::newRow("empty") << QStringLiteral("x''") << QStringLiteral("");
    QTest::newRow("UTF-8") << QStringLiteral("x'47C3BC6E'") << QString::fromUtf8("G\xC3\xBCn");
    QTest::newRow("leading byte-order mark") << QStringLiteral("x'EFBBBF41'") << QChar(0xFEFF) + QStringLiteral("A");
    // The byte FF cannot occur in UTF-8, so it becomes one replacement character while the valid
    // bytes around it are kept.
    QTest::newRow("not UTF-8") << QStringLiteral("x'41FF42'")
                               << QStringLiteral("A") + QChar(QChar::ReplacementCharacter) + QStringLiteral("B");
}

// A blob reaches the page as the text of its bytes read as UTF-8, whole, and
// never as null.
void TestStorage::blobColumnsComeBackWhole()
{
    QFETCH(QString, expression);
    QFETCH(QString, text);
    QVariantList rows;
    // The expression goes into the statement as SQL text, since it is a literal or a function call
    // and not a value to bind. The null column beside it shows that a real null stays invalid
    // while even an empty blob becomes a text.
    QVERIFY(storage->sql(QStringLiteral("select %1 as b, null as n").arg(expression), {}, &rows));
    QCOMPARE(rows.size(), 1);
    const QVariant blob = rows.first().toMap().value(QStringLiteral("b"));
    QCOMPARE(blob.userType(), int(QMetaType::QString));
    QVERIFY(!blob.toString().isNull());
    QCOMPARE(blob.toString(), text);
    QVERIFY(!rows.first().toMap().value(QStringLiteral("n")).isValid());
}

void TestStorage::itemTextsReadBackExactly_data()
{
    QTest::addColumn<QString>("value");
    for (const auto &text : awkwardTexts())
        QTest::newRow(text.first) << text.second;
}

// Item values follow the same rule as the page's SQL: every text reads back
// exactly as it was stored, one at a time and in bulk.
void TestStorage::itemTextsReadBackExactly()
{
    QFETCH(QString, value);
    // The same text goes through the single-item calls first and then through the bulk calls,
    // because the two may read and write in different ways and both have to keep it unchanged.
    QVERIFY(storage->setItem(QStringLiteral("one"), value));
    QCOMPARE(storage->getItem(QStringLiteral("one")), value);
    QVariantMap items;
    // Forty items share the value under distinct keys, so the final comparison of maps finds any
    // one of them that was changed or lost.
    for (int i = 0; i < 40; ++i)
        items.insert(QStringLiteral("bulk%1").arg(i), value);
    storage->setItems(QStringLiteral("u"), items);
    QCOMPARE(takeAnswer().name, QStringLiteral("saveDBItemsDone"));
    storage->getItems(QStringLiteral("g"), items.keys());
    QCOMPARE(takeAnswer().map.value(QStringLiteral("data")).toMap(), items);
}

// The class with Q_OBJECT is defined in a .cpp file, so its moc output has to be included below
// it; without that the meta-object would be missing when linking.
QTEST_MAIN(TestStorage)
#include "tst_storage.moc"

// The page's database through the real page: what the page stores with its
// own SQL and as items comes back exactly as it was sent, or the request is
// refused and changes nothing; blob columns come back whole.
#include "ProgramFixture.h"
#include "support/SqliteTool.h"

#include "bridge/plugins/Storage.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

using namespace ProgramFixture;

// Sends one ordered list of storage and SQL calls through the page and compares each answer with
// the one listed beside it. The same database file is touched from three sides: a Storage object
// writes one item before the page runs, the page's calls then read and write it, and the SQLite
// tool counts the rows afterwards. Mismatches are gathered as text and decide the verdict together
// at the end.
class tst_PageDatabase : public QObject
{
    Q_OBJECT

private slots:
    void valuesComeBackAsSent();
};

namespace {

struct Call
{
    // Must be unique within the list, because the results are looked up by it.
    QString tag;
    QString method;
    QJsonArray args;
    QString answer;     // the answer expected
    // Undefined means "do not compare"; an empty array is compared like any other value.
    QJsonValue data;    // its "data", when it is compared
};

using SqliteTool::query;

} // namespace

void tst_PageDatabase::valuesComeBackAsSent()
{
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString database = work.path() + "/values.db";
    {
        // The block destroys this Storage before the page's calls open the same file.
        Storage storage;
        QVERIFY(storage.init(database));
        QVERIFY(storage.setItem("bom stored", QChar(0xFEFF) + QStringLiteral("abc")));
    }

    // Texts that a conversion between UTF-16 and UTF-8 easily damages: a leading byte-order mark
    // may be dropped, U+FFFE is that mark with its bytes swapped, and an unpaired surrogate has no
    // valid UTF-8 form.
    const QList<QPair<QString, QString>> texts{
        {"leading U+FFFE", QChar(0xFFFE) + QStringLiteral("hello")},
        {"unpaired surrogate", QStringLiteral("x") + QChar(0xD800) + QStringLiteral("yz")},
        {"U+FFFE inside", QStringLiteral("a") + QChar(0xFFFE) + QStringLiteral("b")},
        {"leading byte-order mark", QChar(0xFEFF) + QStringLiteral("abc")},
    };
    const QString insert = QStringLiteral("insert into p values (?)");
    QList<Call> calls{
        {"storage", "initializePlugin", {"$uuid", "Storage", QJsonObject{{"path", database}}}, "initializePluginDone",
         QJsonValue::Undefined},
        {"table", "dbSql", {"$uuid", "create table p(x)", QJsonArray{}}, "dbSqlDone", QJsonArray{}},
    };
    // The order counts: an item is saved before it is loaded, and the inserts follow the order of
    // `texts`, which the later select by rowid relies on.
    for (const auto& text : texts) {
        calls.append({"sql " + text.first, "dbSql", {"$uuid", insert, QJsonArray{text.second}}, "dbSqlDone",
                      QJsonArray{}});
        calls.append({"item " + text.first, "saveDBItem", {"$uuid", text.first, text.second}, "saveDBItemDone",
                      QJsonValue::Undefined});
        calls.append({"item back " + text.first, "loadDBItem", {"$uuid", text.first}, "loadDBItemDone",
                      text.second});
    }
    calls.append({"item back bom stored", "loadDBItem", {"$uuid", "bom stored"}, "loadDBItemDone",
                  QChar(0xFEFF) + QStringLiteral("abc")});
    QJsonArray stored;
    // Comparing typeof(x) as well catches a text that was stored as a blob.
    for (const auto& text : texts)
        stored.append(QJsonObject{{"x", text.second}, {"t", "text"}});
    calls.append({"texts back", "dbSql", {"$uuid", "select x, typeof(x) as t from p order by rowid", QJsonArray{}},
                  "dbSqlDone", stored});
    calls.append({"map", "dbSql", {"$uuid", insert, QJsonArray{QJsonObject{{"name", "Ann"}, {"age", 3}}}},
                  "dbSqlFail", QJsonValue::Undefined});
    // The QJsonValue wrapper keeps the list nested as one parameter; bare braces around a
    // QJsonArray may be taken as a copy of it, giving three parameters.
    calls.append({"list", "dbSql", {"$uuid", insert, QJsonArray{QJsonValue(QJsonArray{1, 2, 3})}}, "dbSqlFail",
                  QJsonValue::Undefined});
    // The first parameter set is valid and the second is not, so the row count below also shows
    // whether "first" was left behind.
    calls.append({"list in a batch", "dbSqlBatch",
                  {"$uuid", insert, QJsonArray{QJsonArray{"first"}, QJsonArray{QJsonValue(QJsonArray{1, 2, 3})}}},
                  "dbSqlBatchFail", QJsonValue::Undefined});
    // Each blob byte becomes one character, so x'4100' is "A" followed by NUL. Zeros at either end
    // must not shorten the text, and an empty blob stays distinct from null.
    calls.append({"blobs", "dbSql",
                  {"$uuid", "select x'4100' as a, x'0041' as b, zeroblob(4) as c, x'' as d, null as n", QJsonArray{}},
                  "dbSqlDone",
                  QJsonArray{QJsonObject{{"a", QStringLiteral("A") + QChar(0)},
                                         {"b", QChar(0) + QStringLiteral("A")},
                                         {"c", QString(4, QChar(0))},
                                         {"d", ""},
                                         {"n", QJsonValue::Null}}}});

    QString log;
    const QMap<QString, QJsonObject> results = runPageCalls(pageCallsOf(calls), 30000, 300000, &log);
    QVERIFY2(!results.isEmpty(), qPrintable(log));
    // Every call is looked at, so that one run shows each that goes wrong.
    QStringList wrong;
    for (const Call& c : calls) {
        const QJsonObject result = results.value(c.tag);
        const QJsonObject answer = result.value("answer").toObject();
        const QJsonObject data = answer.value("data").toObject();
        // A call without a result yields empty objects, so its name differs from the expected one
        // and it is listed too.
        if (answer.value("name").toString() != c.answer || data.value("uuid") != result.value("uuid")
            || (!c.data.isUndefined() && data.value("data") != c.data))
            wrong.append(c.tag + ": " + QString::fromUtf8(QJsonDocument(result).toJson(QJsonDocument::Compact)));
    }
    // The refused statements wrote nothing.
    const QString rows = query(database, QStringLiteral("select count(*) from p"));
    // Only the four texts may be in p; a row from the map, the list or the batch would raise the
    // count. The quoted values then show which one.
    if (rows != QString::number(texts.size()))
        wrong.append(QStringLiteral("rows: ") + rows + QStringLiteral(": ")
                     + query(database, QStringLiteral("select quote(x) from p order by rowid")));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join('\n') + "\n" + log));
}

QTEST_GUILESS_MAIN(tst_PageDatabase)
#include "tst_pagedatabase.moc"

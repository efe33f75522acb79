// Calls of the page beyond what the web channel carries whole, through the
// real page: the channel's message would lose some of their members on the
// way, so each is answered with its failure answer, code 612 and its uuid,
// and changes nothing in the database. A large call that the channel carries
// whole is carried out as usual.
#include "ProgramFixture.h"
#include "support/SqliteTool.h"

#include "bridge/plugins/Storage.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

using namespace ProgramFixture;

class tst_LargeCalls : public QObject
{
    Q_OBJECT

private slots:
    void oversizedCallsChangeNothing();
};

namespace {

// A text of `length` times `c` and then `suffix`, made by the page.
QJsonObject pageText(const char* c, int length, const QString& suffix = QString())
{
    return {{"$text", c}, {"length", length}, {"suffix", suffix}};
}

QString removableKey(int i)
{
    return QString(1000000, QLatin1Char('k')) + QString::number(i);
}

using SqliteTool::query;

struct Case
{
    const char* tag;
    const char* method;
    QJsonArray args;
    const char* answer;   // the answer expected
    int code;             // its "code", 0 for none
};

} // namespace

void tst_LargeCalls::oversizedCallsChangeNothing()
{
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString database = work.path() + "/values.db";
    constexpr int removableCount = 70;
    {
        Storage storage;
        QVERIFY(storage.init(database));
        for (int i = 0; i < removableCount; ++i)
            QVERIFY(storage.setItem(removableKey(i), QStringLiteral("v")));
        QVariantList rows;
        QVERIFY(storage.sql(QStringLiteral("create table t(x text)"), {}, &rows));
    }

    QJsonArray keys;
    for (int i = 0; i < removableCount; ++i)
        keys.append(pageText("k", 1000000, QString::number(i)));
    const QString insert = QStringLiteral("insert into t values (?)");
    // 30 M characters take 60 MB in the channel's document, which holds
    // 2^27 bytes: two such values fit, three do not.
    const QList<Case> cases{
        {"three values of 30 M characters", "saveDBItems",
         {"$uuid", QJsonObject{{"a", pageText("a", 30000000)}, {"b", pageText("b", 30000000)},
                               {"c", pageText("c", 30000000)}}},
         "saveDBItemsError", 612},
        {"parameter sets of 40 M, 40 M and a few characters", "dbSqlBatch",
         {"$uuid", insert, QJsonArray{QJsonArray{pageText("x", 40000000)}, QJsonArray{pageText("y", 40000000)},
                                      QJsonArray{"small"}}},
         "dbSqlBatchFail", 612},
        {"70 keys of 1 M characters", "removeDBItems", {"$uuid", keys}, "removeDBItemsError", 612},
        {"parameter sets of 40 M and a few characters", "dbSqlBatch",
         {"$uuid", insert, QJsonArray{QJsonArray{pageText("z", 40000000)}, QJsonArray{"small"}}}, "dbSqlBatchDone",
         0},
    };
    QString log;
    const QMap<QString, QJsonObject> answers = runStorageCalls(database, pageCallsOf(cases), 60000, 600000, &log);
    QVERIFY2(!answers.isEmpty(), qPrintable(log));
    // Every case is looked at, so that one run shows each that goes wrong.
    QStringList wrong;
    for (const Case& c : cases) {
        const QJsonObject result = answers.value(c.tag);
        const QJsonObject answer = result.value("answer").toObject();
        const QJsonObject data = answer.value("data").toObject();
        if (answer.value("name").toString() != QLatin1String(c.answer)
            || data.value("uuid").toString() != result.value("uuid").toString() || data.value("code").toInt() != c.code)
            wrong.append(QString::fromUtf8(QJsonDocument(result).toJson(QJsonDocument::Compact)));
    }

    // Nothing of the refused calls was carried out: every item is still
    // there, none was added, and only the call that fits inserted its rows.
    const QString items = query(database, QStringLiteral("select count(*) from stored_values"));
    if (items != QString::number(removableCount))
        wrong.append(QStringLiteral("items: ") + items);
    const QString inserted = query(database, QStringLiteral("select group_concat(length(x)) from t"));
    if (inserted != QLatin1String("40000000,5"))
        wrong.append(QStringLiteral("rows of t: ") + inserted);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join('\n')));
}

QTEST_GUILESS_MAIN(tst_LargeCalls)
#include "tst_largecalls.moc"

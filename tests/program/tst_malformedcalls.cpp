// Calls of the page that the web channel cannot deliver to the bridge (a
// missing or extra argument, a value that does not convert to the parameter's
// type) are answered all the same: the request's failure name, code 610 and a
// message naming the method and the argument. Calls the channel delivers
// (after converting a value it can convert) get their usual answer only.
#include "ProgramFixture.h"

#include <QJsonArray>
#include <QtTest>

using namespace ProgramFixture;

class tst_MalformedCalls : public QObject
{
    Q_OBJECT

private slots:
    void malformedCallsAreAnswered();
};

namespace {

struct Case
{
    const char* tag;
    const char* method;
    QJsonArray args;
    const char* answer;    // the expected answer's name
    bool refused;          // answered by the guard with code 610
    const char* mention;   // what the message names besides the method
};

} // namespace

void tst_MalformedCalls::malformedCallsAreAnswered()
{
    const QJsonObject map{{"a", 1}};
    const QList<Case> cases{
        {"missing argument", "saveDBItem", {"$uuid", "k"}, "saveDBItemError", true, "takes 3 arguments, not 2"},
        {"extra argument", "saveDBItem", {"$uuid", "k", "v", "x"}, "saveDBItemError", true, "takes 3 arguments, not 4"},
        {"text for a map", "saveDBItems", {"$uuid", "text"}, "saveDBItemsError", true, "argument 2 (items) must be a map, not a text"},
        {"number for a map", "saveDBItems", {"$uuid", 42}, "saveDBItemsError", true, "not a number"},
        {"list for a map", "saveDBItems", {"$uuid", QJsonArray{1}}, "saveDBItemsError", true, "not a list"},
        {"null for a list", "loadDBItems", {"$uuid", QJsonValue()}, "loadDBItemsError", true, "argument 2 (keys) must be a list, not null"},
        {"map for a list", "removeDBItems", {"$uuid", map}, "removeDBItemsError", true, "must be a list, not a map"},
        {"map for a text", "getDBKeys", {"$uuid", map}, "getDBKeysError", true, "argument 2 (pattern) must be a text, not a map"},
        {"plugin settings missing", "initializePlugin", {"$uuid", "Storage"}, "initializePluginFail", true, "takes 3 arguments, not 2"},
        {"text for sql data", "dbSql", {"$uuid", "SELECT 1", "x"}, "dbSqlFail", true, "must be a list, not a text"},
        {"text for the entries", "zipExtractFiles", {"$uuid", "a.zip", "x"}, "zipListContentsFail", true, "argument 3 (paths) must be a map, not a text"},
        {"download without a target", "downloadFile", {"$uuid", "http://127.0.0.1:9/"}, "fileDownloadError", true, "takes 4 arguments, not 2"},
        {"map for the uuid", "initialize", {map}, "initializeError", true, "argument 1 (uuid) must be a text, not a map"},
        // Converted by the channel and delivered: the usual answer.
        {"text for a list", "loadDBItems", {"$uuid", "text"}, "loadDBItemsDone", false, ""},
        {"number for a text", "loadDBItem", {"$uuid", 42}, "loadDBItemDone", false, ""},
    };
    QJsonArray calls;
    for (const Case& c : cases)
        calls.append(QJsonObject{{"tag", c.tag}, {"method", c.method}, {"args", c.args}});
    // Without any argument there is no request id to answer with.
    calls.append(QJsonObject{{"tag", "no arguments"}, {"method", "applicationInfo"}, {"args", QJsonArray{}}});

    auto runner = prepare({{"name", "malformedCalls"}, {"calls", calls}, {"waitMs", 5000}});
    QVERIFY(runner);
    runner->start();
    const QJsonObject report = waitForReport(*runner, "malformed", 300000);
    QVERIFY2(!report.isEmpty(), qPrintable(runner->logLines().join('\n')));

    const QJsonArray results = report.value("results").toArray();
    QCOMPARE(results.size(), cases.size() + 1);
    const QJsonObject counts = report.value("counts").toObject();
    for (int i = 0; i < cases.size(); ++i) {
        const Case& c = cases.at(i);
        const QJsonObject result = results.at(i).toObject();
        const QString uuid = result.value("uuid").toString();
        const QJsonObject answer = result.value("answer").toObject();
        const QJsonObject data = answer.value("data").toObject();
        const QByteArray where = QByteArray(c.tag) + ": " + QJsonDocument(result).toJson(QJsonDocument::Compact);
        if (QByteArray(c.tag) == "map for the uuid") {
            // No request id to match: the answer arrives without one.
            QVERIFY2(answer.isEmpty(), where.constData());
            continue;
        }
        QVERIFY2(answer.value("name").toString() == QLatin1String(c.answer), where.constData());
        QVERIFY2(counts.value(uuid).toInt() == 1, where.constData());
        if (c.refused) {
            QVERIFY2(data.value("code").toInt() == 610, where.constData());
            const QString message = data.value("message").toString();
            QVERIFY2(message.startsWith(QLatin1String(c.method)) && message.contains(QLatin1String(c.mention)),
                     where.constData());
        } else {
            QVERIFY2(!data.contains("code"), where.constData());
        }
    }

    QStringList withoutId;
    for (const QJsonValue& value : report.value("withoutId").toArray()) {
        const QJsonObject answer = value.toObject();
        if (answer.value("data").toObject().value("code").toInt() == 610)
            withoutId << answer.value("name").toString();
    }
    withoutId.sort();
    QCOMPARE(withoutId, QStringList({"applicationInfoError", "initializeError"}));
    QCOMPARE(report.value("after").toString(), QStringLiteral("loadDBItemDone"));
}

QTEST_MAIN(tst_MalformedCalls)
#include "tst_malformedcalls.moc"

// The bound of the answers that the page can receive, against the document
// that the web engine's channel transport makes of each message: the same
// binary JSON document of this Qt version, built here the same way.
#include "bridge/AnswerLimit.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

class TestAnswerLimit : public QObject
{
    Q_OBJECT

private slots:
    void estimateIsNeverBelowTheDocument_data();
    void estimateIsNeverBelowTheDocument();
    void boundIsThisVersionsLimit_data();
    void boundIsThisVersionsLimit();
};

namespace {

// The message of the bridge's signal invokeJSCall(name, data) as the web
// channel sends it.
QJsonObject message(const QString& name, const QVariantMap& data)
{
    return {{"type", 1}, {"object", "shellInterface"}, {"signal", 5},
            {"args", QJsonArray{name, QJsonValue::fromVariant(data)}}};
}

// The document's size in bytes, or -1 when it does not carry the message
// whole: near its limit the document drops members without a word, beyond it
// it is refused ("QJson: Document too large").
qint64 documentBytes(const QJsonObject& object)
{
    const QJsonDocument document(object);
    int size = 0;
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
    const char* const raw = document.rawData(&size);
    if (!raw)
        return -1;
    const QJsonObject back = QJsonDocument::fromRawData(raw, size).object();
QT_WARNING_POP
    if (back.keys() != object.keys())
        return -1;
    for (const QString& key : object.keys()) {
        if (key == QLatin1String("args"))
            continue;
        if (back.value(key) != object.value(key))
            return -1;
    }
    const QJsonArray args = object.value("args").toArray();
    const QJsonArray backArgs = back.value("args").toArray();
    if (backArgs.size() != 2 || backArgs.at(0) != args.at(0))
        return -1;
    // Texts compared by their lengths and ends, the rest as it is.
    const QJsonObject data = args.at(1).toObject();
    const QJsonObject backData = backArgs.at(1).toObject();
    if (backData.keys() != data.keys())
        return -1;
    for (const QString& key : data.keys()) {
        const QJsonValue sent = data.value(key);
        const QJsonValue received = backData.value(key);
        if (sent.isString()) {
            const QString a = sent.toString();
            const QString b = received.toString();
            if (a.size() != b.size() || a.right(16) != b.right(16) || a.left(16) != b.left(16))
                return -1;
        } else if (sent != received) {
            return -1;
        }
    }
    return size;
}

QString text(qint64 chars, QChar c = QLatin1Char('a'))
{
    return QString(int(chars), c);
}

} // namespace

void TestAnswerLimit::estimateIsNeverBelowTheDocument_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariantMap>("data");
    QVariantMap many;
    for (int i = 0; i < 2000; ++i)
        many.insert(QStringLiteral("key-%1").arg(i), i % 3 ? QVariant(QStringLiteral("v")) : QVariant(i * 1.5));
    QVariantList list;
    for (int i = 0; i < 1000; ++i)
        list << QVariantMap{{"zipPath", QStringLiteral("dir/file-%1").arg(i)}, {"isDir", false},
                            {"uncompressedSize", quint64(i) << 33}, {"crc", quint32(i)}};
    QTest::newRow("empty") << "onApplicationClose" << QVariantMap();
    QTest::newRow("uuid only") << "saveDBItemDone" << QVariantMap{{"uuid", "u"}};
    QTest::newRow("one long text") << "loadDBItemDone" << QVariantMap{{"uuid", "u"}, {"data", text(100000)}};
    QTest::newRow("text beyond Latin-1") << "loadDBItemDone"
                                         << QVariantMap{{"uuid", "u"}, {"data", text(70000, QChar(0x416))}};
    QTest::newRow("many small values") << "loadDBItemsDone" << QVariantMap{{"uuid", "u"}, {"data", many}};
    QTest::newRow("a list of maps") << "zipListContentsDone" << QVariantMap{{"uuid", "u"}, {"data", list}};
    QTest::newRow("texts and bytes") << "zipReadFilesDone"
                                     << QVariantMap{{"a", QVariantMap{{"code", 0}, {"data", QByteArray(5000, 'x')}}},
                                                    {"b", QStringList{"x", text(40000)}}};
}

void TestAnswerLimit::estimateIsNeverBelowTheDocument()
{
    QFETCH(QString, name);
    QFETCH(QVariantMap, data);
    const qint64 real = documentBytes(message(name, data));
    QVERIFY(real > 0);
    const qint64 estimate = AnswerLimit::estimatedBytes(name, data);
    QVERIFY2(estimate >= real, qPrintable(QStringLiteral("%1 < %2").arg(estimate).arg(real)));
    // And not far above it: the bound is the real limit, not a guess below it.
    QVERIFY2(estimate <= 2 * real + 2048, qPrintable(QStringLiteral("%1 vs %2").arg(estimate).arg(real)));
}

void TestAnswerLimit::boundIsThisVersionsLimit_data()
{
    QTest::addColumn<qint64>("chars");
    QTest::addColumn<bool>("fits");
    QTest::addColumn<bool>("arrives");
    // Texts are held as UTF-16 whatever their characters: 2^26 characters
    // make 2^27 bytes, one more than the document holds.
    const qint64 limitChars = qint64(1) << 26;
    QTest::newRow("the page's text bound") << AnswerLimit::MaxTextChars << true << true;
    QTest::newRow("just under what the estimate takes") << limitChars - 1024 << true << true;
    QTest::newRow("just over what the estimate takes") << limitChars - 512 << false << true;
    // Where this Qt version draws the line for this message.
    QTest::newRow("the longest text that goes") << limitChars - 132 << false << true;
    QTest::newRow("one character more") << limitChars - 131 << false << false;
    QTest::newRow("at the document's limit") << limitChars << false << false;
}

void TestAnswerLimit::boundIsThisVersionsLimit()
{
    QFETCH(qint64, chars);
    QFETCH(bool, fits);
    QFETCH(bool, arrives);
    const QVariantMap data{{"uuid", "0123456789"}, {"data", text(chars)}};
    QCOMPARE(AnswerLimit::fits("loadDBItemDone", data), fits);
    QCOMPARE(documentBytes(message("loadDBItemDone", data)) > 0, arrives);
    QVERIFY(!fits || arrives);
}

QTEST_GUILESS_MAIN(TestAnswerLimit)
#include "tst_answerlimit.moc"

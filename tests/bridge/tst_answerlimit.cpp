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

// The document's size in bytes, or -1 when the document refuses the message
// (it then holds nothing of it).
qint64 documentBytes(const QJsonObject& object)
{
    const QJsonDocument document(object);
    int size = 0;
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
    const char* const raw = document.rawData(&size);
    if (!raw)
        return -1;
    const QJsonDocument back = QJsonDocument::fromRawData(raw, size);
QT_WARNING_POP
    return back.object() == object ? size : -1;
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

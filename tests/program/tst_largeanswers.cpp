// Answers at the edge of what the page can receive, through the real page:
// zip entries read as text and as Base64, stored values loaded one by one and
// together. Each answer arrives whole, or the request hears its failure
// answer with code 612 and its uuid; never a success with parts missing, and
// never silence.
#include "ProgramFixture.h"

#include "bridge/AnswerLimit.h"
#include "bridge/plugins/Storage.h"

#include <QJsonArray>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

using namespace ProgramFixture;

class tst_LargeAnswers : public QObject
{
    Q_OBJECT

private slots:
    void answersArriveWholeOrFail();
};

namespace {

// Texts held as UTF-16 in the channel's document: this many characters make
// one byte more than the document holds.
constexpr qint64 documentLimitChars = qint64(1) << 26;
constexpr qint64 eightMi = qint64(8) << 20;

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A text of `size` bytes of printable ASCII lines.
QByteArray textBytes(qint64 size)
{
    const QByteArray line = "The quick brown fox jumps over the lazy dog 0123456789.\n";
    QByteArray bytes = line.repeated(int(size / line.size() + 1));
    bytes.truncate(int(size));
    return bytes;
}

QByteArray randomBytes(qint64 size)
{
    QByteArray bytes(int(size), Qt::Uninitialized);
    QRandomGenerator random(20);
    random.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    return bytes;
}

// Packs `files` (name -> bytes) with the zip tool, stored as they are.
bool makeZip(const QString& dir, const QString& archive, const QMap<QString, QByteArray>& files)
{
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        if (!writeFile(dir + QLatin1Char('/') + it.key(), it.value()))
            return false;
    }
    QProcess zip;
    zip.setWorkingDirectory(dir);
    zip.start(QStringLiteral("zip"), QStringList{QStringLiteral("-q"), QStringLiteral("-0"), archive} + files.keys());
    return zip.waitForFinished(120000) && zip.exitStatus() == QProcess::NormalExit && zip.exitCode() == 0;
}

struct Expected
{
    const char* tag;
    const char* method;
    QJsonArray args;
    const char* done;        // the answer when the whole answer arrives
    const char* failure;     // its failure answer
    bool fits;               // whether the whole answer fits
};

// Lengths of the texts of `data` as the page saw them: key -> length.
qint64 lengthOf(const QJsonValue& text)
{
    return text.isString() ? text.toString().size() : qint64(text.toObject().value("length").toDouble(-1));
}

} // namespace

void tst_LargeAnswers::answersArriveWholeOrFail()
{
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString w = work.path();
    const qint64 under = AnswerLimit::MaxTextChars - 4096;
    QVERIFY(makeZip(w, "under.zip", {{"under.txt", textBytes(under)}, {"small.txt", "small"}}));
    QVERIFY(makeZip(w, "over.zip", {{"over.txt", textBytes(documentLimitChars)}, {"small.txt", "small"}}));
    // Base64 makes 48 MiB into 64 Mi characters.
    QVERIFY(makeZip(w, "binary.zip", {{"binary.bin", randomBytes(48 << 20)}, {"small.txt", "small"}}));
    QFile::remove(w + "/under.txt");
    QFile::remove(w + "/over.txt");
    QFile::remove(w + "/binary.bin");

    // Values stored beforehand, as an earlier run (or another way in) left
    // them: eight that just fit together, eight that just do not, and one
    // that does not fit alone.
    const QString database = w + "/values.db";
    {
        Storage storage;
        QVERIFY(storage.init(database));
        for (int i = 0; i < 8; ++i) {
            QVERIFY(storage.setItem(QStringLiteral("fit%1").arg(i), QString(int(i < 7 ? eightMi : eightMi - 4096), 'f')));
            QVERIFY(storage.setItem(QStringLiteral("over%1").arg(i), QString(int(eightMi), 'o')));
        }
        QVERIFY(storage.setItem("big", QString(int(documentLimitChars), 'b')));
        QVERIFY(storage.setItem("fitsAlone", QString(int(under), 'a')));
    }

    const QJsonObject entries{{"large", "under.txt"}, {"small", "small.txt"}};
    const QList<Expected> cases{
        {"text entry just under the limit", "zipReadFiles", {"$uuid", w + "/under.zip", entries}, "zipReadFilesDone",
         "zipReadFilesFail", true},
        {"text entry just over the limit", "zipReadFiles",
         {"$uuid", w + "/over.zip", QJsonObject{{"large", "over.txt"}, {"small", "small.txt"}}}, "zipReadFilesDone",
         "zipReadFilesFail", false},
        {"binary entry over the limit as Base64", "zipReadFiles",
         {"$uuid", w + "/binary.zip", QJsonObject{{"large", "binary.bin"}, {"small", "small.txt"}}},
         "zipReadFilesDone", "zipReadFilesFail", false},
        {"values that just fit together", "loadDBItems",
         {"$uuid", QJsonArray{"fit0", "fit1", "fit2", "fit3", "fit4", "fit5", "fit6", "fit7"}}, "loadDBItemsDone",
         "loadDBItemsError", true},
        {"values that just do not", "loadDBItems",
         {"$uuid", QJsonArray{"over0", "over1", "over2", "over3", "over4", "over5", "over6", "over7"}},
         "loadDBItemsDone", "loadDBItemsError", false},
        {"one value just over the limit", "loadDBItem", {"$uuid", "big"}, "loadDBItemDone", "loadDBItemError", false},
        {"one value just under the limit", "loadDBItem", {"$uuid", "fitsAlone"}, "loadDBItemDone", "loadDBItemError",
         true},
    };
    QString log;
    const QMap<QString, QJsonObject> answers = runStorageCalls(database, pageCallsOf(cases), 60000, 600000, &log);
    QVERIFY2(!answers.isEmpty(), qPrintable(log));

    for (const Expected& c : cases) {
        const QJsonObject result = answers.value(c.tag);
        const QJsonObject answer = result.value("answer").toObject();
        const QJsonObject data = answer.value("data").toObject();
        const QString name = answer.value("name").toString();
        const QByteArray where = QByteArray(c.tag) + ": " + QJsonDocument(result).toJson(QJsonDocument::Compact);
        // Never silence, and always the request's own id.
        QVERIFY2(!answer.isEmpty(), where.constData());
        QVERIFY2(data.value("uuid").toString() == result.value("uuid").toString(), where.constData());

        if (c.fits) {
            QVERIFY2(name == QLatin1String(c.done) && !data.contains("code"), where.constData());
        } else if (name == QLatin1String(c.failure)) {
            QVERIFY2(data.value("code").toInt() == 612 && !data.contains("data"), where.constData());
            continue;
        } else {
            // A zip read may instead answer the entry that cannot fit with
            // its own code and none of its bytes (its "data" empty, as for
            // any entry that was not read), and the others whole.
            QVERIFY2(name == QLatin1String(c.done) && QByteArray(c.method) == "zipReadFiles", where.constData());
            const QJsonObject large = data.value("large").toObject();
            QVERIFY2(large.value("code").toInt() == 612 && large.value("data").toString().isEmpty(),
                     where.constData());
            QVERIFY2(data.value("small").toObject().value("data").toString() == QLatin1String("small"),
                     where.constData());
            continue;
        }

        // Whole: every text of its full length.
        const QByteArray method(c.method);
        if (method == "zipReadFiles") {
            QVERIFY2(lengthOf(data.value("large").toObject().value("data")) == under, where.constData());
            QVERIFY2(data.value("small").toObject().value("data").toString() == QLatin1String("small"),
                     where.constData());
        } else if (method == "loadDBItems") {
            const QJsonObject items = data.value("data").toObject();
            QVERIFY2(items.size() == 8, where.constData());
            for (int i = 0; i < 8; ++i)
                QVERIFY2(lengthOf(items.value(QStringLiteral("fit%1").arg(i))) == (i < 7 ? eightMi : eightMi - 4096),
                         where.constData());
        } else {
            QVERIFY2(lengthOf(data.value("data")) == under, where.constData());
        }
    }
}

QTEST_GUILESS_MAIN(tst_LargeAnswers)
#include "tst_largeanswers.moc"

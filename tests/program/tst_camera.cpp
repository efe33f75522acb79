// The barcode camera in the whole program: the test camera shows a Code 128
// picture; the test page initialises the camera plugin, sets the scene's
// text, starts the camera and receives the scanned code, while screenshots of
// the window show the camera scene over the page; stopping the camera shows
// the page again. The camera's first initialisation holds up no other
// request. Without any camera the requests fail and nothing crashes.
#include "ProgramFixture.h"
#include "qzxing/QZXing.h"
#include "support/TestCamera.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QtTest>

using namespace ProgramFixture;

namespace {

QString shotTool()
{
    return QStringLiteral(QUORIN_BINARY_DIR "/tests/quorin-x11-shot");
}

// A screenshot of the window; a null image when it could not be taken.
QImage screenshot(const ProgramRunner& runner, const QString& windowId)
{
    const QString file = runner.tempDir() + QStringLiteral("/shot.ppm");
    QFile::remove(file);
    if (QProcess::execute(shotTool(), {windowId, file}) != 0)
        return {};
    return QImage(file, "PPM");
}

// Pixels of the red frame that marks the middle of the camera's picture.
int redPixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            count += qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60;
        }
    return count;
}

QString answerName(const QJsonObject& report)
{
    return report.value("answer").toObject().value("name").toString();
}

QJsonObject answerData(const QJsonObject& report)
{
    return report.value("answer").toObject().value("data").toObject();
}

// The camera plugin's first initialisation does not hold up the page: the
// request sent right after it is answered first.
bool answeredMeanwhile(ProgramRunner& runner, const QJsonObject& init)
{
    const QJsonObject meanwhile = waitForReport(runner, "meanwhile");
    qInfo("camera answer after %.0f ms, the request sent after it answered after %.0f ms, "
          "longest time between two frames %.0f ms",
          init.value("ms").toDouble(), meanwhile.value("ms").toDouble(), init.value("longestFrameGapMs").toDouble());
    return answerName(meanwhile).startsWith(QLatin1String("loadDBItem"))
           && init.value("order").toArray()
                  == QJsonArray({answerName(meanwhile), QStringLiteral("initializePluginDone")});
}

} // namespace

class tst_Camera : public QObject
{
    Q_OBJECT

private slots:
    void scansWithTestCamera_data();
    void scansWithTestCamera();
    void withoutCamera();
};

void tst_Camera::scansWithTestCamera_data()
{
    // The raw format in which the camera sends its frames. The filter then
    // sees RGB32 (negotiated, also for BGRx and RGB sources), YUV420P, NV12,
    // YUYV and UYVY frames.
    QTest::addColumn<QString>("format");
    QTest::newRow("as negotiated") << QString();
    for (const char* format : {"I420", "NV12", "YUY2", "UYVY"})
        QTest::newRow(format) << format;
}

void tst_Camera::scansWithTestCamera()
{
    QFETCH(QString, format);
    const QString goFile = QStringLiteral("go");
    auto runner = prepare({{"name", "camera"}}, config("StageX=800\nStageY=600\n"));
    QVERIFY(runner);
    // The scenario's file names are absolute paths in the program's folder.
    QVERIFY(runner->writeFile("scenario.json",
                              QJsonDocument(QJsonObject{{"name", "camera"},
                                                        {"goFile", runner->programDir() + '/' + goFile}})
                                  .toJson()));
    const QString picture = runner->tempDir() + QStringLiteral("/parcel.png");
    QVERIFY(TestCamera::codeImage("Code128", "PARCEL-0042", QSize(640, 480), QPoint(60, 300)).save(picture));
    const QProcessEnvironment camera = TestCamera::environment(picture);
    for (const QString& key : camera.keys())
        runner->setEnvironmentValue(key, camera.value(key));
    if (!format.isEmpty())
        runner->setEnvironmentValue("QUORIN_TEST_CAMERA_FORMAT", format);

    QProcess* program = runner->start();
    const QJsonObject init = waitForReport(*runner, "initCamera");
    QVERIFY2(!init.isEmpty(), qPrintable(runner->logLines().join('\n')));
    QCOMPARE(answerName(init), QStringLiteral("initializePluginDone"));
    QVERIFY2(answeredMeanwhile(*runner, init), qPrintable(QJsonDocument(init).toJson()));
    const QJsonObject again = waitForReport(*runner, "initCameraAgain");
    QCOMPARE(answerName(again), QStringLiteral("initializePluginFail"));
    QCOMPARE(answerData(again).value("code").toInt(), 608);
    QCOMPARE(answerName(waitForReport(*runner, "text")), QStringLiteral("setCameraTextDone"));
    QCOMPARE(answerName(waitForReport(*runner, "start")), QStringLiteral("startCameraDone"));

    // The code in the camera's picture reaches the page.
    const QJsonObject scanned = runner->waitForJsonMessage(reportPrefix(), "name", "barcodeScanned", 60000);
    QVERIFY2(!scanned.isEmpty(), qPrintable(runner->logLines().join('\n')));
    QCOMPARE(scanned.value("data").toObject(), QJsonObject({{"tag", "PARCEL-0042"}}));

    // The window shows the camera scene: the red frame, and the camera's
    // picture with its code.
    WindowInfo window;
    QTRY_VERIFY_WITH_TIMEOUT((window = findWindow(program->processId())).found(), 30000);
    QCOMPARE(window.width, 800);
    QCOMPARE(window.height, 600);
    // The frame is drawn as soon as the scene shows, the picture a few frames
    // later: each try takes a new screenshot until both are in one.
    QZXing decoder;
    decoder.setEnabledDecoders(QZXing::DecoderFormat_CODE_128);
    decoder.setTryHarder(true);
    QImage shot;
    int frameWithoutCode = 0;
    const auto showsScene = [&]() {
        shot = screenshot(*runner, window.id);
        if (redPixels(shot) <= 1000)
            return false;
        if (decoder.decodeImage(shot) == QLatin1String("PARCEL-0042"))
            return true;
        ++frameWithoutCode;
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(showsScene(), 30000);
    if (frameWithoutCode > 0)
        qInfo("%d screenshot(s) showed the frame before the camera's code", frameWithoutCode);

    // The page stops the camera: the page is shown again.
    QVERIFY(runner->writeFile(goFile, "go"));
    QCOMPARE(answerName(waitForReport(*runner, "stop")), QStringLiteral("stopCameraDone"));
    QCOMPARE(answerName(waitForReport(*runner, "stopAgain")), QStringLiteral("stopCameraDone"));
    QTRY_COMPARE_WITH_TIMEOUT(redPixels(shot = screenshot(*runner, window.id)), 0, 30000);
    QVERIFY(decoder.decodeImage(shot).isEmpty());
    // The test page is mostly white.
    int white = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            white += shot.pixel(x, y) == qRgb(255, 255, 255);
    QVERIFY2(white > shot.width() * shot.height() * 8 / 10, qPrintable(QString::number(white)));
    QVERIFY(!waitForReport(*runner, "done").isEmpty());
    QCOMPARE(program->state(), QProcess::Running);
}

void tst_Camera::withoutCamera()
{
    // No camera source is named: Qt finds no camera device at all.
    auto runner = prepare({{"name", "camera"}});
    QVERIFY(runner);
    QProcess* program = runner->start();
    const QJsonObject init = waitForReport(*runner, "initCamera");
    QVERIFY2(!init.isEmpty(), qPrintable(runner->logLines().join('\n')));
    // The scene and its camera exist; the camera cannot be used.
    QCOMPARE(answerName(init), QStringLiteral("initializePluginDone"));
    QVERIFY2(answeredMeanwhile(*runner, init), qPrintable(QJsonDocument(init).toJson()));
    QCOMPARE(answerData(waitForReport(*runner, "initCameraAgain")).value("code").toInt(), 608);
    QCOMPARE(answerName(waitForReport(*runner, "text")), QStringLiteral("setCameraTextDone"));
    QCOMPARE(answerName(waitForReport(*runner, "start")), QStringLiteral("startCameraFail"));
    QCOMPARE(answerName(waitForReport(*runner, "stop")), QStringLiteral("stopCameraFail"));
    QVERIFY(!waitForReport(*runner, "done").isEmpty());
    // Still running, its page still shown (no camera scene on top).
    WindowInfo window;
    QTRY_VERIFY_WITH_TIMEOUT((window = findWindow(program->processId())).found(), 30000);
    QCOMPARE(redPixels(screenshot(*runner, window.id)), 0);
    QCOMPARE(program->state(), QProcess::Running);
}

QTEST_MAIN(tst_Camera)
#include "tst_camera.moc"

// The table of the page's requests against the bridge that the page calls
// and the reply vocabulary that the page listens for.
#include "bridge/Constants.h"
#include "bridge/DesktopBridge.h"
#include "bridge/Requests.h"

#include <QMetaEnum>
#include <QMetaMethod>
#include <QSet>
#include <QtTest>

// Holds the table against sources kept apart from it: the bridge's own metadata, the keys of the
// event enumeration and the lists written out here. QtTest runs the private slots as tests, and a
// slot whose name ends in _data only fills the rows of the test it is named after.
class TestRequests : public QObject
{
    Q_OBJECT

private slots:
    void everyInvokableHasOneRow();
    void requestsAndNoticesAreTold();
    void serviceNamesAreWordsOfTheProtocol();
    void everySentWordHasItsRequest();
    void chosenNamesFollowOneRule();
    void pluginsAreThePluginNames();
    void failureNames_data();
    void failureNames();
    void failureForAnswers_data();
    void failureForAnswers();
    void lastAnswers_data();
    void lastAnswers();
    void everyAnsweredRequestHasALastAnswer();
};

namespace {

// The names that are sent although the event enumeration has no key for
// them.
const QStringList namesOutsideTheEnumeration{
    "onApplicationClose", "openUrlPlatformDefFinish", "applicationEvent", "saveDBItemsDone", "saveDBItemsError",
    "loadDBItemsDone", "getDBKeysFinish", "getDBKeysError", "zipAddFilesDone", "zipAddFilesFail",
    "zipCompressDirectoryDone", "zipCompressDirectoryFail", "zipListContentsDone", "zipListContentsFail",
    "zipReadFilesDone", "zipReadFilesFail"};

// Keys of the event enumeration that no request of the bridge is answered
// with: never sent, or sent by dispatcher requests that the page cannot call.
const QStringList wordsOfNoBridgeRequest{"onKeyReleased", "openVideoFinish", "ajaxResponse", "ajaxError"};

// The keys come from Qt's meta-object data, so a key added to the enumeration joins the checks
// without a change here.
QSet<QString> eventWords()
{
    const QMetaEnum names = QMetaEnum::fromType<Constants::JSInvoke::_JSInvoke>();
    QSet<QString> words;
    for (int i = 0; i < names.keyCount(); ++i)
        words.insert(QString::fromLatin1(names.key(i)));
    return words;
}

// The bridge's public invokable methods by name, with whether the first
// parameter is the request id.
QMap<QString, bool> bridgeInvokables()
{
    const QMetaObject& meta = DesktopBridge::staticMetaObject;
    QMap<QString, bool> methods;
    // Counting from methodOffset() leaves out what QObject itself declares.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        // Signals and slots are listed among the methods too, but with other method types, so only
        // Q_INVOKABLE methods pass.
        if (method.methodType() != QMetaMethod::Method || method.access() != QMetaMethod::Public)
            continue;
        // The parameter's name is read as the header spells it, so renaming "uuid" there would
        // turn a request into a notice for these tests. Overloads, and the shorter forms that moc
        // lists for default arguments, share one key, and the last one listed decides the flag.
        methods.insert(QString::fromLatin1(method.name()),
                       method.parameterCount() > 0 && method.parameterType(0) == QMetaType::QString
                           && method.parameterNames().value(0) == "uuid");
    }
    return methods;
}

} // namespace

void TestRequests::everyInvokableHasOneRow()
{
    const QMap<QString, bool> invokables = bridgeInvokables();
    QStringList rows;
    for (const Requests::Request& row : Requests::all())
        rows << row.method;
    QStringList sortedRows = rows;
    sortedRows.sort();
    // A set drops duplicates, so two rows for one method, say a, a, b, would give 3 against 2.
    QCOMPARE(sortedRows.size(), QSet<QString>(rows.begin(), rows.end()).size());
    // QMap hands out its keys in ascending order, which is why the rows were sorted. The equality
    // works both ways: an invokable without a row fails, and so does a row without an invokable.
    QCOMPARE(sortedRows, invokables.keys());
    for (const QString& method : invokables.keys())
        QCOMPARE(Requests::find(method)->method, method);
    // The lookup of a name without a row must give a result that tests as false.
    QVERIFY(!Requests::find("openVideo"));
}

void TestRequests::requestsAndNoticesAreTold()
{
    // A method with a request id has a failure answer; the view's notices
    // have none, and each reaches the page under one name.
    const QMap<QString, bool> invokables = bridgeInvokables();
    for (const Requests::Request& row : Requests::all()) {
        const bool request = invokables.value(row.method);
        QVERIFY2(request == (row.failureKind != Requests::Failure::None), qPrintable(row.method));
        QVERIFY2(request == !row.failure.isEmpty(), qPrintable(row.method));
        if (row.method != QLatin1String("exitApplication"))
            QVERIFY2(!row.answers.isEmpty(), qPrintable(row.method));
    }
    // Ending the program answers nothing.
    QVERIFY(Requests::find("exitApplication")->answers.isEmpty());
}

void TestRequests::serviceNamesAreWordsOfTheProtocol()
{
    const QSet<QString> words = eventWords();
    for (const Requests::Request& row : Requests::all()) {
        QStringList names = row.answers;
        // A chosen failure name need not be a word of the protocol, so it is left to
        // chosenNamesFollowOneRule.
        if (row.failureKind == Requests::Failure::Service)
            names << row.failure;
        for (const QString& name : names)
            QVERIFY2(words.contains(name) || namesOutsideTheEnumeration.contains(name),
                     qPrintable(row.method + QStringLiteral(": ") + name));
    }
}

void TestRequests::everySentWordHasItsRequest()
{
    // The reverse of serviceNamesAreWordsOfTheProtocol: here each sent word must be named by some
    // row.
    QSet<QString> named;
    for (const Requests::Request& row : Requests::all()) {
        for (const QString& name : row.answers)
            named.insert(name);
        // Notices add an empty string here, which changes nothing, as the lookup below goes from
        // the sent words to the named ones.
        named.insert(row.failure);
    }
    QSet<QString> sent = eventWords();
    // remove() returns false for a word that is not there, so the list can hold neither a word
    // that has left the enumeration nor the same word twice.
    for (const QString& word : wordsOfNoBridgeRequest)
        QVERIFY(sent.remove(word));
    sent.unite(QSet<QString>(namesOutsideTheEnumeration.begin(), namesOutsideTheEnumeration.end()));
    for (const QString& word : sent)
        QVERIFY2(named.contains(word), qPrintable(word));
}

void TestRequests::chosenNamesFollowOneRule()
{
    // The shell's own failure names are the request's name and "Error", and
    // are no answer that a service sends for another request.
    QSet<QString> serviceNames;
    // The names are collected over the whole table first, since a chosen name may clash with a row
    // that comes after its own.
    for (const Requests::Request& row : Requests::all()) {
        serviceNames.unite(QSet<QString>(row.answers.begin(), row.answers.end()));
        if (row.failureKind == Requests::Failure::Service)
            serviceNames.insert(row.failure);
    }
    int chosen = 0;
    int service = 0;
    for (const Requests::Request& row : Requests::all())
        service += row.failureKind == Requests::Failure::Service ? 1 : 0;
    for (const Requests::Request& row : Requests::all()) {
        if (row.failureKind != Requests::Failure::Chosen)
            continue;
        ++chosen;
        QCOMPARE(row.failure, row.method + QStringLiteral("Error"));
        QVERIFY2(!serviceNames.contains(row.failure), qPrintable(row.failure));
        QVERIFY2(!namesOutsideTheEnumeration.contains(row.failure), qPrintable(row.failure));
    }
    // Adding or dropping a request, or moving one between the two kinds, has to be repeated in
    // these numbers. Notices count in neither.
    QCOMPARE(service, 28);
    QCOMPARE(chosen, 21);
}

void TestRequests::pluginsAreThePluginNames()
{
    const QStringList names{"Storage", "Application", "Camera",     "Network", "AudioRecorder",
                            "FileDownloader", "FileSystem", "Hardware", "Zip", "Archive"};
    // Lists compare by position, so the order of the names is part of the check.
    QCOMPARE(Requests::pluginNames(), names);
    for (const Requests::Request& row : Requests::all())
        QVERIFY2(row.plugin.isEmpty() || names.contains(row.plugin), qPrintable(row.method));
}

void TestRequests::failureNames_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("chosen");
    // zipExtractFiles fails under the listing's name, so a failure name cannot be worked out from
    // the method's name alone.
    QTest::newRow("the listing job's name") << "zipExtractFiles" << "zipListContentsFail" << false;
    QTest::newRow("the downloader's event") << "downloadFile" << "fileDownloadError" << false;
    QTest::newRow("the unzip's event") << "archiveUnzip" << "archiveUnzipError" << false;
    QTest::newRow("a zip job") << "zipReadFiles" << "zipReadFilesFail" << false;
    QTest::newRow("Fail") << "initializePlugin" << "initializePluginFail" << false;
    QTest::newRow("Error") << "saveDBItems" << "saveDBItemsError" << false;
    QTest::newRow("storage that never fails") << "loadDBItems" << "loadDBItemsError" << true;
    QTest::newRow("one value") << "loadDBItem" << "loadDBItemError" << true;
    QTest::newRow("answered one way only") << "applicationInfo" << "applicationInfoError" << true;
    QTest::newRow("never answered") << "exitApplication" << "exitApplicationError" << true;
}

void TestRequests::failureNames()
{
    QFETCH(QString, method);
    QFETCH(QString, failure);
    QFETCH(bool, chosen);
    QCOMPARE(Requests::failureName(method), failure);
    QCOMPARE(Requests::find(method)->failureKind == Requests::Failure::Chosen, chosen);
}

void TestRequests::failureForAnswers_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("failure");
    QTest::newRow("bulk load") << "loadDBItemsDone" << "loadDBItemsError";
    QTest::newRow("zip read") << "zipReadFilesDone" << "zipReadFilesFail";
    // Listing and extraction share a failure name as well, so this answer leads to one failure
    // whichever of them it belongs to.
    QTest::newRow("listing and extraction") << "zipListContentsDone" << "zipListContentsFail";
    QTest::newRow("an event of a download") << "fileDownloadProgress" << "fileDownloadError";
    QTest::newRow("a failure itself") << "dbSqlFail" << "dbSqlFail";
    QTest::newRow("an event of a plugin") << "barcodeScanned" << "initializePluginFail";
    // A notice has no failure and an unknown name has no row, and both give an empty name. A null
    // and an empty QString compare equal, so either will do.
    QTest::newRow("a notice of the view") << "onApplicationClose" << "";
    QTest::newRow("no name of ours") << "somethingDone" << "";
}

void TestRequests::failureForAnswers()
{
    QFETCH(QString, answer);
    QFETCH(QString, failure);
    QCOMPARE(Requests::failureForAnswer(answer), failure);
}

void TestRequests::lastAnswers_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("last");
    // A request's record lasts until an answer that ends it, so start and progress events must
    // give false; otherwise the record would be gone before the finish arrives.
    QTest::newRow("a download's start") << "fileDownloadStart" << false;
    QTest::newRow("a download's progress") << "fileDownloadProgress" << false;
    QTest::newRow("a download's finish") << "fileDownloadFinish" << true;
    QTest::newRow("a download's failure") << "fileDownloadError" << true;
    QTest::newRow("an unzip's progress") << "archiveUnzipProgress" << false;
    QTest::newRow("an unzip's finish") << "archiveUnzipFinish" << true;
    QTest::newRow("a recording under way") << "recordAudioStarted" << false;
    QTest::newRow("a recording's state") << "audioRecordStatusChanged" << false;
    QTest::newRow("a recording's end") << "recordAudioDone" << true;
    QTest::newRow("a medium under way") << "playMediaStarted" << false;
    QTest::newRow("a medium's status") << "mediaStatusChanged" << false;
    QTest::newRow("a medium's end") << "playMediaDone" << true;
    // Similar names do not decide this: networkStatusChange ends its request, while
    // audioRecordStatusChanged and mediaStatusChanged do not.
    QTest::newRow("the online state") << "networkStatusChange" << true;
    QTest::newRow("a dialog's choice") << "getOpenFileNameFinish" << true;
    QTest::newRow("a storage answer") << "saveDBItemDone" << true;
}

void TestRequests::lastAnswers()
{
    QFETCH(QString, answer);
    QFETCH(bool, last);
    QCOMPARE(Requests::endsRequest(answer), last);
}

// A request that is answered at all has a name that ends it, or the bridge
// would keep its record for ever.
void TestRequests::everyAnsweredRequestHasALastAnswer()
{
    for (const Requests::Request& row : Requests::all()) {
        // This passes over exitApplication, which is never answered, and the notices, which have
        // no request id.
        if (row.answers.isEmpty() || row.failureKind == Requests::Failure::None)
            continue;
        bool ends = Requests::endsRequest(row.failure);
        for (const QString& answer : row.answers)
            ends = ends || Requests::endsRequest(answer);
        QVERIFY2(ends, qPrintable(row.method));
        // The failure has to end the request by itself, since no other answer need come with it.
        QVERIFY2(Requests::endsRequest(row.failure), qPrintable(row.failure));
    }
}

// QTEST_MAIN supplies main(). The .moc file is included below it because the Q_OBJECT class is
// declared in a .cpp file.
QTEST_MAIN(TestRequests)
#include "tst_requests.moc"

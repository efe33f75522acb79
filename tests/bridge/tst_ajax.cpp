/*
 * Drives CNetwork::ajax from page-style data to the one answer that a page would get. send()
 * builds the payload, records resolved and rejected results in an Exchange and starts the task in
 * a registry; the tests then wait with settled() and check the answer, the registry and what the
 * server saw. The HTTP tests share m_server, whose routes are set before the first test, so they
 * count its requests from a starting value and not from zero. The last three tests call the
 * response and body classes directly, without a network.
 */
#include <memory>

#include <QPointer>
#include <QSslKey>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include "bridge/plugins/AjaxPayload.h"
#include "bridge/plugins/CNetwork.h"
#include "bridge/tasks/CErrorResponse.h"
#include "bridge/tasks/CNetworkAjaxResponse.h"
#include "bridge/tasks/JsonBody.h"
#include "bridge/tasks/TaskRegistry.h"
#include "support/LocalHttpServer.h"

namespace {

struct Answer {
    QString name;
    QVariantMap map;
};

// What a test can observe of one request. Answers are collected in a list, so that a second answer
// shows up as a size of 2 instead of overwriting the first.
struct Exchange {
    QList<Answer> answers;
    // Watches the task without owning it: the pointer turns null when the task is destroyed, which
    // settled() relies on. A strong pointer here would form a cycle with the lambda in send() that
    // holds the Exchange.
    QPointer<Task::ITask> task;
    QString id;
};

// JSInterface::ajax in miniature: build, send, connect the answers, run the task.
std::shared_ptr<Exchange> send(CNetwork& network, Task::TaskRegistry& registry, const QString& url,
                               const QVariantMap& data)
{
    auto exchange = std::make_shared<Exchange>();
    const QSharedPointer<Task::ITask> task = network.ajax(AjaxPayload::fromPageData(url, data));
    exchange->task = task.data();
    exchange->id = task->id();
    // The lambdas write through this plain pointer. The resolved one also captures the shared
    // pointer, and since the connection lives as long as the task, the Exchange cannot be freed
    // under a late answer even if the test has already returned.
    Exchange* raw = exchange.get();
    // Direct connections record the answer during the emit itself. Both are made before runTask
    // because a refused request is answered inside that call, and a later connection would miss
    // it.
    QObject::connect(task.data(), &Task::ITask::onResolved, task.data(),
                     [raw, exchange](QSharedPointer<IResponse> r) {
                         raw->answers.append({"ajaxResponse", r->toVariantMap()});
                     }, Qt::DirectConnection);
    QObject::connect(task.data(), &Task::ITask::onRejected, task.data(),
                     [raw](QSharedPointer<IResponse> r) {
                         raw->answers.append({"ajaxError", r->toVariantMap()});
                     }, Qt::DirectConnection);
    // The local shared pointer ends with this function, so from here the test holds no strong
    // reference and the task's lifetime is left to the code under test.
    Task::runTask(task, registry);
    return exchange;
}

// Waits until the request is answered and everything that could still answer
// it (its reply and its task) is gone.
bool settled(const Exchange& exchange)
{
    // Having an answer is not enough, as a second one could still follow while the task exists.
    // Waiting for both conditions gives the later checks for exactly one answer their meaning.
    return !exchange.answers.isEmpty() && exchange.task.isNull();
}

// A TLS server on 127.0.0.1 with a self-signed certificate that no client trusts.
class UntrustedTlsServer : public QTcpServer
{
public:
    QSslCertificate certificate;
    QSslKey key;
    // Counts connections on which encryption was started, not handshakes that succeeded; the
    // client is expected to break them off.
    int handshakes = 0;

protected:
    // Replaces QTcpServer's own handling, so the socket is not queued as a pending connection. It
    // is a child of the server and is deleted with it. certificate and key must be set before the
    // first client connects.
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        ++handshakes;
        socket->setLocalCertificate(certificate);
        socket->setPrivateKey(key);
        socket->startServerEncryption();
    }
};

LocalHttpServer::Response canned(int status, const QByteArray& reason, const QByteArray& body,
                                 LocalHttpServer::Headers headers = {})
{
    LocalHttpServer::Response response;
    response.status = status;
    response.reason = reason;
    response.body = body;
    response.headers = headers;
    return response;
}

} // namespace

// QtTest runs the private slots and pairs a test with the _data slot of the same name, which
// supplies its rows. Renaming one of a pair without the other breaks that link.
class AjaxTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void answers_data();
    void answers();
    void requestAsSent_data();
    void requestAsSent();
    void refusedBeforeSending_data();
    void refusedBeforeSending();
    void connectionRefused();
    void errorOnAFinishedReplyIsAnsweredOnce();
    void unusableUrlIsAnsweredOnce_data();
    void unusableUrlIsAnsweredOnce();
    void requestInFlightWhenThePluginGoes();
    void untrustedCertificateIsAnsweredOnce();
    void responseHeaders_data();
    void responseHeaders();
    void jsonBody_data();
    void jsonBody();
    void errorMessage_data();
    void errorMessage();

private:
    LocalHttpServer m_server;
};

// Runs once before the tests. /nowhere must stay unrouted, since the "404 no route" row needs a
// path that the server does not know.
void AjaxTest::initTestCase()
{
    QVERIFY(m_server.listen());
    const LocalHttpServer::Headers json{{"Content-Type", "application/json"}};
    m_server.route("/object", canned(200, "OK", "{\"a\":1,\"b\":\"x\"}", json + LocalHttpServer::Headers{{"X-Custom-Header", "Yes"}}));
    m_server.route("/array", canned(200, "OK", "[1,2]", json));
    m_server.route("/scalar", canned(200, "OK", "42", json));
    m_server.route("/text", canned(200, "OK", "hello w\xc3\xb6rld", {{"Content-Type", "text/plain"}}));
    m_server.route("/created", canned(201, "Created", "{\"id\":7}", json));
    m_server.route("/empty", canned(204, "No Content", ""));
    m_server.route("/cached", canned(304, "Not Modified", ""));
    m_server.route("/missing", canned(404, "Not Found", "{\"error\":\"missing\"}", json));
    m_server.route("/broken", canned(500, "Internal Server Error", "boom"));
    // The redirect target is a route that works, so a client that followed it would end with 200
    // and two logged requests instead of 302 and one.
    m_server.route("/moved", canned(302, "Found", "moved", {{"Location", "/object"}}));
    m_server.route("/echo", canned(200, "OK", "ok"));
}

// The rows fix two rules. A 2xx status or 304 resolves, while 302, 404 and 500 reject. A body
// holding a JSON object arrives as a map, but an array or scalar stays text: [1,2] is expected as
// the five characters "[1,2]".
void AjaxTest::answers_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("code");
    QTest::addColumn<QVariant>("value"); // "response" or "message"

    QTest::newRow("200 JSON object") << "/object" << "ajaxResponse" << 200
                                     << QVariant(QVariantMap{{"a", 1}, {"b", "x"}});
    QTest::newRow("200 JSON array stays text") << "/array" << "ajaxResponse" << 200 << QVariant("[1,2]");
    QTest::newRow("200 JSON scalar stays text") << "/scalar" << "ajaxResponse" << 200 << QVariant("42");
    QTest::newRow("200 text") << "/text" << "ajaxResponse" << 200 << QVariant(QString::fromUtf8("hello w\xc3\xb6rld"));
    QTest::newRow("201") << "/created" << "ajaxResponse" << 201 << QVariant(QVariantMap{{"id", 7}});
    QTest::newRow("204 empty text") << "/empty" << "ajaxResponse" << 204 << QVariant("");
    QTest::newRow("304 resolves") << "/cached" << "ajaxResponse" << 304 << QVariant("");
    QTest::newRow("404 JSON body") << "/missing" << "ajaxError" << 404
                                   << QVariant(QVariantMap{{"error", "missing"}});
    QTest::newRow("404 no route") << "/nowhere" << "ajaxError" << 404 << QVariant("");
    QTest::newRow("500 text") << "/broken" << "ajaxError" << 500 << QVariant("boom");
    QTest::newRow("302 not followed") << "/moved" << "ajaxError" << 302 << QVariant("moved");
}

void AjaxTest::answers()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    QFETCH(int, code);
    QFETCH(QVariant, value);

    CNetwork network;
    Task::TaskRegistry registry;
    const int before = m_server.requests().size();
    const auto exchange = send(network, registry, m_server.url(path).toString(), {{"method", "GET"}});
    QVERIFY(registry.contains(exchange->id));
    QTRY_VERIFY_WITH_TIMEOUT(settled(*exchange), 30000);
    QCOMPARE(exchange->answers.size(), 1);
    QVERIFY(registry.isEmpty());
    QCOMPARE(m_server.requests().size(), before + 1); // redirects are not followed

    const Answer& answer = exchange->answers.first();
    QCOMPARE(answer.name, name);
    QCOMPARE(answer.map.value("code").toInt(), code);
    if (name == "ajaxResponse") {
        // QVariantMap keeps its keys sorted, so this compares the exact key set; an extra or
        // missing key fails.
        QCOMPARE(answer.map.keys(), (QStringList{"code", "headers", "response"}));
        QCOMPARE(answer.map.value("response"), value);
        const QVariantMap headers = answer.map.value("headers").toMap();
        for (const QString& key : headers.keys())
            QCOMPARE(key, key.toLower());
        if (path == "/object") {
            QCOMPARE(headers.value("x-custom-header").toString(), QStringLiteral("Yes"));
            QCOMPARE(headers.value("content-type").toString(), QStringLiteral("application/json"));
        }
    } else {
        QCOMPARE(answer.map.keys(), (QStringList{"code", "message"}));
        QCOMPARE(answer.map.value("message"), value);
    }
}

void AjaxTest::requestAsSent_data()
{
    QTest::addColumn<QVariantMap>("data");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");

    const QVariantMap object{{"k", "v"}, {"n", 1}};
    const QByteArray objectJson = "{\"k\":\"v\",\"n\":1}";
    const QByteArray json = "application/json";
    for (const char* verb : {"GET", "PUT", "PATCH", "DELETE", "OPTIONS", "POST"}) {
        QTest::addRow("%s carries the body", verb)
            << QVariantMap{{"method", verb}, {"data", object}} << QByteArray(verb) << objectJson << json;
    }
    QTest::newRow("HEAD carries no body")
        << QVariantMap{{"method", "HEAD"}, {"data", object}} << QByteArray("HEAD") << QByteArray() << json;
    // A string goes out as its own bytes, without JSON quotes, although the default content type
    // stays application/json.
    QTest::newRow("string as UTF-8")
        << QVariantMap{{"method", "POST"}, {"data", QString::fromUtf8("h\xc3\xa9llo")}} << QByteArray("POST")
        << QByteArray("h\xc3\xa9llo") << json;
    QTest::newRow("list as JSON array")
        << QVariantMap{{"method", "PUT"}, {"data", QVariantList{1, "a"}}} << QByteArray("PUT")
        << QByteArray("[1,\"a\"]") << json;
    QTest::newRow("number as text")
        << QVariantMap{{"method", "POST"}, {"data", 12}} << QByteArray("POST") << QByteArray("12") << json;
    QTest::newRow("no data") << QVariantMap{{"method", "GET"}} << QByteArray("GET") << QByteArray() << json;
    QTest::newRow("type when method is absent")
        << QVariantMap{{"type", "PATCH"}, {"data", "x"}} << QByteArray("PATCH") << QByteArray("x") << json;
    QTest::newRow("method over type")
        << QVariantMap{{"method", "PUT"}, {"type", "POST"}, {"data", "x"}} << QByteArray("PUT") << QByteArray("x") << json;
    // Header names compare without regard to case. If the default were added beside the page's own
    // header, the headerCount check in requestAsSent() would see 2.
    QTest::newRow("content-type in any case replaces the default")
        << QVariantMap{{"method", "POST"}, {"data", "x"}, {"headers", QVariantMap{{"cOnTeNt-TYPE", "text/plain"}}}}
        << QByteArray("POST") << QByteArray("x") << QByteArray("text/plain");
    QTest::newRow("other headers keep the default")
        << QVariantMap{{"method", "POST"}, {"data", "x"}, {"headers", QVariantMap{{"X-Token", "abc"}}}}
        << QByteArray("POST") << QByteArray("x") << json;
}

void AjaxTest::requestAsSent()
{
    QFETCH(QVariantMap, data);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);

    CNetwork network;
    Task::TaskRegistry registry;
    const int before = m_server.requests().size();
    const auto exchange = send(network, registry, m_server.url("/echo").toString(), data);
    QTRY_VERIFY_WITH_TIMEOUT(settled(*exchange), 30000);
    QCOMPARE(exchange->answers.size(), 1);
    QCOMPARE(exchange->answers.first().name, QStringLiteral("ajaxResponse"));
    QCOMPARE(m_server.requests().size(), before + 1);

    const LocalHttpServer::Request& request = m_server.requests().last();
    QCOMPARE(request.method, method);
    QCOMPARE(request.path, QByteArray("/echo"));
    QCOMPARE(request.body, body);
    // toInt() gives 0 for empty text as well as for "0", so either form passes; another length
    // would announce a body.
    if (method == "HEAD")
        QVERIFY(request.header("Content-Length").toInt() == 0);
    QCOMPARE(request.headerCount("Content-Type"), 1);
    QCOMPARE(request.header("Content-Type"), contentType);
    const QVariantMap headers = data.value("headers").toMap();
    if (headers.contains("X-Token"))
        QCOMPARE(request.header("X-Token"), QByteArray("abc"));
}

void AjaxTest::refusedBeforeSending_data()
{
    QTest::addColumn<QVariantMap>("data");
    QTest::addColumn<QString>("messagePart");

    QTest::newRow("lower-case get") << QVariantMap{{"method", "get"}} << "\"get\"";
    QTest::newRow("no method") << QVariantMap{{"data", "x"}} << "Unknown HTTP method";
    QTest::newRow("unknown verb") << QVariantMap{{"type", "TRACE"}} << "\"TRACE\"";
    // Written out as it stands, this value would end the X-A line and add a second header, X-B: 2.
    // The message must name the header concerned.
    QTest::newRow("line break in a header value")
        << QVariantMap{{"method", "GET"}, {"headers", QVariantMap{{"X-A", "1\r\nX-B: 2"}}}} << "\"X-A\"";
    QTest::newRow("line break in a header name")
        << QVariantMap{{"method", "GET"}, {"headers", QVariantMap{{"X-A\nX-B", "1"}}}} << "line break";
}

void AjaxTest::refusedBeforeSending()
{
    QFETCH(QVariantMap, data);
    QFETCH(QString, messagePart);

    CNetwork network;
    Task::TaskRegistry registry;
    const int before = m_server.requests().size();
    const auto exchange = send(network, registry, m_server.url("/echo").toString(), data);
    // Answered at once, inside runTask.
    QCOMPARE(exchange->answers.size(), 1);
    QVERIFY(registry.isEmpty());
    // Runs the event loop until the task is gone, so that a late second answer would be caught by
    // the repeated size check.
    QTRY_VERIFY_WITH_TIMEOUT(settled(*exchange), 30000);
    QCOMPARE(exchange->answers.size(), 1);
    const Answer& answer = exchange->answers.first();
    QCOMPARE(answer.name, QStringLiteral("ajaxError"));
    QCOMPARE(answer.map.value("code").toInt(), CNetwork::InvalidRequestCode);
    QVERIFY2(answer.map.value("message").toString().contains(messagePart),
             qPrintable(answer.map.value("message").toString()));
    QCOMPARE(m_server.requests().size(), before);
}

void AjaxTest::connectionRefused()
{
    // Port 0 lets the system pick a free port. Closing the server again leaves a port number on
    // which nothing listens, so the connection attempt is refused.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();

    CNetwork network;
    Task::TaskRegistry registry;
    const auto exchange = send(network, registry, QStringLiteral("http://127.0.0.1:%1/x").arg(port),
                               {{"method", "GET"}});
    QTRY_VERIFY_WITH_TIMEOUT(settled(*exchange), 30000);
    QCOMPARE(exchange->answers.size(), 1);
    QCOMPARE(exchange->answers.first().name, QStringLiteral("ajaxError"));
    // No HTTP status was received, so the code is 0 and the message is empty; the Qt error number
    // is not passed on in this case.
    QCOMPARE(exchange->answers.first().map.value("code").toInt(), 0);
    QCOMPARE(exchange->answers.first().map.value("message").toString(), QString());
    QVERIFY(registry.isEmpty());
}

void AjaxTest::errorOnAFinishedReplyIsAnsweredOnce()
{
    // A local file that does not exist: its reply reports itself finished
    // before it signals the error, so the error handler and the finished
    // handler would both answer. The first answer stands.
    const QString missing = QDir(QDir::tempPath()).filePath("quorin-no-such-file.json");
    CNetwork network;
    Task::TaskRegistry registry;
    const auto exchange = send(network, registry, QUrl::fromLocalFile(missing).toString(),
                               {{"method", "HEAD"}});
    QTRY_VERIFY_WITH_TIMEOUT(settled(*exchange), 30000);
    QCOMPARE(exchange->answers.size(), 1);
    QCOMPARE(exchange->answers.first().name, QStringLiteral("ajaxError"));
    // Unlike a refused connection, this failure carries the QNetworkReply error number as its
    // code.
    QCOMPARE(exchange->answers.first().map.value("code").toInt(),
             static_cast<int>(QNetworkReply::ContentNotFoundError));
}

// An empty address, a scheme without a handler and an http URL without a host: none can be
// requested over HTTP, yet the page must still get its one ajaxError.
void AjaxTest::unusableUrlIsAnsweredOnce_data()
{
    QTest::addColumn<QString>("url");
    QTest::newRow("empty") << "";
    QTest::newRow("unknown scheme") << "nosuchscheme://127.0.0.1/x";
    QTest::newRow("no host") << "http:///x";
}

void AjaxTest::unusableUrlIsAnsweredOnce()
{
    QFETCH(QString, url);
    CNetwork network;
    Task::TaskRegistry registry;
    const auto exchange = send(network, registry, url, {{"method", "GET"}});
    QTRY_VERIFY_WITH_TIMEOUT(settled(*exchange), 30000);
    QCOMPARE(exchange->answers.size(), 1);
    QCOMPARE(exchange->answers.first().name, QStringLiteral("ajaxError"));
    QVERIFY(registry.isEmpty());
}

void AjaxTest::requestInFlightWhenThePluginGoes()
{
    // A server that accepts the connection and never answers.
    QTcpServer silent;
    // The connection is accepted into the server's queue and nothing ever reads it, so the request
    // stays open until the network object is destroyed.
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    std::shared_ptr<Exchange> exchange;
    {
        // Held by unique_ptr so the order of destruction can be set by hand; as plain locals in
        // this order, the network would go first.
        auto registry = std::make_unique<Task::TaskRegistry>();
        auto network = std::make_unique<CNetwork>();
        exchange = send(*network, *registry, QStringLiteral("http://127.0.0.1:%1/").arg(silent.serverPort()),
                        {{"method", "GET"}});
        // Once the connection is pending, the request is under way, so the teardown meets a live
        // reply and not one still waiting to start.
        QTRY_VERIFY_WITH_TIMEOUT(silent.hasPendingConnections(), 30000);
        QVERIFY(registry->contains(exchange->id));
        // The registry goes first, then the plugin with its pending reply.
        registry.reset();
        network.reset();
    }
    QTRY_VERIFY_WITH_TIMEOUT(exchange->task.isNull(), 30000);
    // Neither a resolve nor a reject may be delivered by the teardown; a request cut off this way
    // ends in silence.
    QVERIFY(exchange->answers.isEmpty());
}

void AjaxTest::untrustedCertificateIsAnsweredOnce()
{
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty() || !QSslSocket::supportsSsl())
        QSKIP("openssl or TLS support is not available");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcess make;
    // -nodes leaves the private key unencrypted, so QSslKey can read it without a passphrase. The
    // certificate is signed with its own key, so no authority vouches for it and the client must
    // reject it.
    make.start(openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                         "-keyout", dir.filePath("key.pem"), "-out", dir.filePath("cert.pem")});
    QVERIFY(make.waitForFinished(60000));
    QCOMPARE(make.exitCode(), 0);

    UntrustedTlsServer server;
    QFile certificate(dir.filePath("cert.pem"));
    QFile key(dir.filePath("key.pem"));
    QVERIFY(certificate.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly));
    server.certificate = QSslCertificate(&certificate, QSsl::Pem);
    server.key = QSslKey(&key, QSsl::Rsa, QSsl::Pem);
    QVERIFY(!server.certificate.isNull() && !server.key.isNull());
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));

    CNetwork network;
    Task::TaskRegistry registry;
    const auto exchange = send(network, registry, QStringLiteral("https://127.0.0.1:%1/").arg(server.serverPort()),
                               {{"method", "GET"}});
    QTRY_VERIFY_WITH_TIMEOUT(settled(*exchange), 30000);
    // Exactly one connection: a failed certificate check must not lead to a second attempt.
    QCOMPARE(server.handshakes, 1);
    QCOMPARE(exchange->answers.size(), 1);
    QCOMPARE(exchange->answers.first().name, QStringLiteral("ajaxError"));
    QCOMPARE(exchange->answers.first().map.value("code").toInt(), 0);
    QVERIFY(registry.isEmpty());
}

void AjaxTest::responseHeaders_data()
{
    QTest::addColumn<CNetworkAjaxResponse::HeaderPairs>("pairs");
    QTest::addColumn<QVariantMap>("headers");

    QTest::newRow("lower-cased") << CNetworkAjaxResponse::HeaderPairs{{"Content-Type", "text/plain"}, {"X-Id", "7"}}
                                 << QVariantMap{{"content-type", "text/plain"}, {"x-id", "7"}};
    // The three names fall together once lower-cased: a is replaced by b, then b by c. The order
    // of the pairs therefore matters.
    QTest::newRow("last repeat wins") << CNetworkAjaxResponse::HeaderPairs{{"X-Dup", "a"}, {"x-dup", "b"}, {"X-DUP", "c"}}
                                      << QVariantMap{{"x-dup", "c"}};
    QTest::newRow("UTF-8 values") << CNetworkAjaxResponse::HeaderPairs{{"X-Name", "J\xc3\xb6rg"}}
                                  << QVariantMap{{"x-name", QString::fromUtf8("J\xc3\xb6rg")}};
    QTest::newRow("none") << CNetworkAjaxResponse::HeaderPairs{} << QVariantMap{};
}

void AjaxTest::responseHeaders()
{
    QFETCH(CNetworkAjaxResponse::HeaderPairs, pairs);
    QFETCH(QVariantMap, headers);
    const QVariantMap map = CNetworkAjaxResponse(200, "", pairs).toVariantMap();
    QCOMPARE(map.value("headers").toMap(), headers);
    QCOMPARE(map.value("code").toInt(), 200);
}

void AjaxTest::jsonBody_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QByteArray>("body");

    // b is given first but a comes first in the output, as QVariantMap orders by key.
    QTest::newRow("map") << QVariant(QVariantMap{{"b", 2}, {"a", QVariantList{true}}}) << QByteArray("{\"a\":[true],\"b\":2}");
    QTest::newRow("hash") << QVariant(QVariantHash{{"k", "v"}}) << QByteArray("{\"k\":\"v\"}");
    QTest::newRow("list") << QVariant(QVariantList{1, "x"}) << QByteArray("[1,\"x\"]");
    QTest::newRow("string list") << QVariant(QStringList{"a", "b"}) << QByteArray("[\"a\",\"b\"]");
    // One character, two UTF-8 bytes and no quotes: a bare string is sent as text, whereas strings
    // inside the lists above are quoted JSON.
    QTest::newRow("string") << QVariant(QString::fromUtf8("\xc3\xa9")) << QByteArray("\xc3\xa9");
    QTest::newRow("number") << QVariant(3.5) << QByteArray("3.5");
    // An invalid QVariant means no data and gives an empty body, not the text null.
    QTest::newRow("absent") << QVariant() << QByteArray();
}

void AjaxTest::jsonBody()
{
    QFETCH(QVariant, value);
    QFETCH(QByteArray, body);
    QCOMPARE(JsonBody::fromValue(value), body);
}

// Just the JSON object turns into a map; "[1]" is valid JSON too but stays text, as does an empty
// message.
void AjaxTest::errorMessage_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QVariant>("expected");
    QTest::newRow("object") << "{\"why\":\"no\"}" << QVariant(QVariantMap{{"why", "no"}});
    QTest::newRow("array") << "[1]" << QVariant("[1]");
    QTest::newRow("text") << "plain" << QVariant("plain");
    QTest::newRow("empty") << "" << QVariant("");
}

void AjaxTest::errorMessage()
{
    QFETCH(QString, message);
    QFETCH(QVariant, expected);
    const QVariantMap map = CErrorResponse(418, message).toVariantMap();
    QCOMPARE(map.value("code").toInt(), 418);
    QCOMPARE(map.value("message"), expected);
}

QTEST_MAIN(AjaxTest)
#include "tst_ajax.moc"

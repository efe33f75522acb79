#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

class QWebChannel;

// Answers the page's calls that the web channel refuses to deliver.
//
// The web channel calls a published object's method only when the call names
// a method with as many parameters as it brings arguments, and every argument
// converts to its parameter's type; otherwise it writes a warning to the log
// and drops the call, and a page waiting for the answer waits for ever. The
// guard reads every message that reaches the channel from the page (it
// watches the channels' transports from the moment the first guard exists)
// and, for a call of a request method (one whose first parameter is the
// request id "uuid") that the channel will drop, sends the failure answer
// itself through the object's signal invokeJSCall(name, data): the request's
// failure answer (its row in Requests.h), with the request's "uuid" when the
// first argument is a text, "code" 610 and a "message" that names the method
// and the argument.
//
// While `admitting` is false (the page shown is not one the bridge serves, see
// PageGate), no message from the page reaches the channel at all: the guard
// empties each one before the channel reads it, so that the channel neither
// calls, nor answers, nor registers anything for that page, and signals
// messageRefused().
//
// A call too large for the channel's message would reach it with members
// missing (the page's side leaves out what does not fit its document). The
// page script (pageScript, AnswerLimit::pageCallScript), which the view runs
// in every page before the page's own scripts, sends a notice of such a call
// in its place, and the guard answers it with the request's failure answer,
// "code" 612 (ErrorCode::AnswerTooLarge), the request's "uuid" and a
// "message"; the request is not carried out.
//
// Each new document of the view's main frame announces itself through the
// transport with a message of its own (`documentScript`, a script the view
// runs at the creation of every document, before the document's scripts),
// which names a token of that document: the guard keeps that message from
// the channel and signals documentCreated(), whether it admits the page or
// not. The first message that it admits from a document signals
// pageConnected(): the page has opened its channel and can hear the bridge.
//
// A new document receives nothing of the transport, whatever was sent before
// or after its creation, until admitDocument() tells it, through the
// transport, that it is the page served (the document script holds the
// page's handler back until then). A message on its way when the view
// commits another document thus reaches neither that document nor, when it is
// a page of elsewhere, anyone. Each application event ("applicationEvent")
// that the admitted document receives is told back: eventDelivered().
//
// Nothing is changed for calls the channel delivers. One guard watches one
// channel; a process may have several, each answering for its own channel's
// objects. Calls are checked on the thread of the guard.
class ChannelCallGuard : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QObject* channel READ channel WRITE setChannel NOTIFY channelChanged)
    Q_PROPERTY(bool admitting READ isAdmitting WRITE setAdmitting NOTIFY admittingChanged)
    Q_PROPERTY(QString pageScript READ pageScript CONSTANT)
    Q_PROPERTY(QString documentScript READ documentScript CONSTANT)

public:
    explicit ChannelCallGuard(QObject* parent = nullptr);
    ~ChannelCallGuard() override;

    QObject* channel() const;
    void setChannel(QObject* channel);

    bool isAdmitting() const { return admitting; }
    void setAdmitting(bool admitting);

    // The script that the page runs first: it sends the notice of a call too
    // large for the channel in the call's place.
    static QString pageScript();
    // The script that announces a new document, and whether a message from
    // the page is that announcement.
    static QString documentScript();
    static bool isDocumentAnnouncement(const QJsonObject& message);
    // Lets the document announced last receive what the bridge sends.
    Q_INVOKABLE void admitDocument();

    // Why the channel would refuse `message` (a message from the page), or
    // an empty text when it would deliver it or it is no call of a request.
    // Sets `*method` to the called method's name.
    QString refusal(const QJsonObject& message, QString* method) const;

    // The name of a request's failure answer (Requests::failureName).
    static QString failureName(const QString& method);
    // Why argument `position` (from 1), the parameter `parameter` of `type`,
    // cannot take `value`.
    static QString argumentRefusal(const QString& method, int position, const QByteArray& parameter, int type,
                                   const QJsonValue& value);
    // The failure answer's map for `reason`; "uuid" when `uuid` is given.
    static QVariantMap refusalAnswer(const QJsonValue& uuid, const QString& reason);
    // The same with "code" 612, for a call too large for the channel.
    static QVariantMap oversizedAnswer(const QJsonValue& uuid, const QString& reason);

signals:
    void channelChanged();
    void admittingChanged();
    void messageRefused();
    void documentCreated();
    void pageConnected();
    void eventDelivered();

private:
    friend struct ChannelCallGuardHook;
    void inspect(const QJsonObject& message);
    // The channel's object `objectId` when `called` (a method's name or
    // index) is one of its request methods, whose name goes to `method`.
    QObject* requestTarget(const QJsonValue& objectId, const QJsonValue& called, QString* method) const;
    void answerOversized(const QJsonObject& notice);
    void answerLater(QObject* target, const QString& name, const QVariantMap& answer);

    QPointer<QWebChannel> watched;
    bool admitting = true;
    bool connected = false; // a message of the current document was admitted
    // How many documents were announced.
    quint64 documents = 0;
    // The transport (a QWebChannelAbstractTransport) and the token of the
    // document announced last.
    QPointer<QObject> documentTransport;
    QString documentToken;
};

#pragma once

#include <memory>

#include <QByteArray>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QVariantMap>

// One HTTP request as the page describes it: the method, the body and the
// request with its URL and headers. Built by fromPageData() and sent by
// CNetwork::ajax().
class AjaxPayload
{
    Q_GADGET

public:
    // The key texts are the request verbs.
    enum Method { GET = 0, POST = 1, HEAD = 2, PUT = 3, PATCH = 4, DELETE = 5, OPTIONS = 6 };
    Q_ENUM(Method)

    AjaxPayload();

    // Builds the request from the page's map: "method" (or, when absent,
    // "type") names the method exactly as a Method key; "data" is the body (a
    // map or list as compact JSON, anything else as its byte-array conversion);
    // "headers" maps header names to values.
    static AjaxPayload fromPageData(const QString& url, const QVariantMap& data);

    // The Method value whose key text equals the name (letter case counts), or -1.
    static int methodFromName(const QString& name);
    // The verb of a Method value; empty for any other value.
    static QByteArray verb(int method);

    // Sets each entry as a raw header, then Content-Type "application/json"
    // unless a header of that name (in any letter case) was given. A header
    // whose name is empty or whose name or value holds a line break or NUL is
    // not set and makes the request invalid.
    void setHeaders(const QVariantMap& headers);

    // Why the request must not be sent; empty when it may.
    QString problem() const { return m_problem; }
    bool isValid() const { return m_problem.isEmpty() && method >= 0; }

    int method = -1;
    QByteArray body;
    std::shared_ptr<QNetworkRequest> request;

private:
    QString m_problem;
};

#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// The page's requests: one row for every invokable method of the bridge,
// with the names of its answers, the name of its failure answer and the
// plugin under which the page prepares its service.
//
// This is the one place that knows which failure answer belongs to which
// request. The channel call guard answers a call that the web channel drops
// with it, the bridge answers an argument it cannot convert with it, and the
// dispatcher replaces an answer too large for the page with it. The plugin
// names that initializePlugin accepts come from here too.
namespace Requests {

// Where a row's failure name comes from.
enum class Failure {
    // The name is a failure answer of the request's own service, sent by it
    // when the request fails.
    Service,
    // The service never fails this request: the name is the shell's own
    // choice for what the service cannot report itself (a call the channel
    // refuses, an answer too large for the page). It is the request's name
    // followed by "Error".
    Chosen,
    // No request (no request id): the bridge's notices from the view.
    None,
};

struct Request
{
    // The bridge's invokable method.
    QString method;
    // The names under which the request's success answers and its later
    // events reach the page, the answer first. Empty for a request that is
    // never answered (exitApplication ends the program).
    QStringList answers;
    // The failure answer's name; empty for rows of Failure::None.
    QString failure;
    Failure failureKind = Failure::Service;
    // The plugin (a key of Constants::Plugins) that prepares the service;
    // empty for requests that need none.
    QString plugin;
};

// Every row, one per invokable method of the bridge.
const std::vector<Request>& all();

// The row of `method`, or null.
const Request* find(const QString& method);

// The failure answer's name of `method`. A method without a row (none that
// the page can call) gets its name followed by "Error".
QString failureName(const QString& method);

// The name of `method`'s success answer (its first answer), or an empty text
// when it has none.
QString answerName(const QString& method);

// The failure answer that stands for the answer or event `answerName` when
// that cannot be delivered: its request's failure name, the name itself when
// it is a failure answer, or an empty text when no request sends it.
QString failureForAnswer(const QString& answerName);

// Whether the answer or event `answerName` is the last that its request
// brings: a failure or a final answer. A start, a progress or a change of
// state is followed by more.
bool endsRequest(const QString& answerName);

// The plugin names that initializePlugin accepts, in their fixed order.
QStringList pluginNames();

} // namespace Requests

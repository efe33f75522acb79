#pragma once

#include "content/ArchiveException.h"
#include "shell/ArchiveErrorExit.h"

#include <QString>
#include <QVariantMap>

#include <exception>

// The boundary between the web engine and the shell's handling of a page's
// call: the web engine's code cannot unwind an exception, so none may leave.
namespace CallBoundary {

// The failure answer's data of request `method` (id `uuid`, left out when
// empty) that failed for `reason`: code 614 and the reason. Logs the failure.
QVariantMap failure(const char* method, const QString& uuid, const QString& reason);

// The name of request `method`'s failure answer.
QString failureName(const char* method);

// Runs `call`, the page's request `method` with id `uuid`. An ArchiveException
// ends the program with the fatal archive message (Shell::exitOnArchiveError);
// any other exception is logged and answered through `answer(name, data)`
// with the request's failure answer.
template <typename Call, typename Answer>
void run(const char* method, const QString& uuid, Call&& call, Answer&& answer)
{
    QString reason;
    try {
        call();
        return;
    } catch (const ArchiveException& error) {
        Shell::exitOnArchiveError(error.code(), error.message());
    } catch (const CustomBaseException& error) {
        reason = error.message();
    } catch (const std::exception& error) {
        reason = QString::fromLocal8Bit(error.what());
    } catch (...) {
        reason = QStringLiteral("unknown error");
    }
    answer(failureName(method), failure(method, uuid, reason));
}

} // namespace CallBoundary

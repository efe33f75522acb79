// Whether the user's sound server answers, asked through its client library
// (loaded at the first question) with a main loop that runs on the asking
// thread and is freed before the answer: asking leaves no thread and no open
// file behind, whatever the answer.
#include "platform/SoundServer.h"

#include <QDeadlineTimer>
#include <QLibrary>

namespace {

// The few entry points of the client library that a connection takes. The
// library's objects are used through untyped pointers only.
struct ClientLibrary
{
    void* (*newLoop)() = nullptr;
    void (*freeLoop)(void*) = nullptr;
    void* (*loopInterface)(void*) = nullptr;
    int (*prepareLoop)(void*, int timeoutMicroseconds) = nullptr;
    int (*pollLoop)(void*) = nullptr;
    int (*dispatchLoop)(void*) = nullptr;
    void* (*newContext)(void* loopInterface, const char* name) = nullptr;
    int (*connect)(void* context, const char* server, int flags, const void* spawn) = nullptr;
    int (*contextState)(void* context) = nullptr;
    void (*disconnect)(void* context) = nullptr;
    void (*releaseContext)(void* context) = nullptr;
    bool complete = false;
};

// Connection states of the client library.
constexpr int contextReady = 4;
constexpr int contextFailed = 5;
constexpr int contextTerminated = 6;

template <typename Function>
bool resolve(QLibrary& library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(library.resolve(name));
    return function != nullptr;
}

ClientLibrary loadClientLibrary()
{
    // Kept loaded for the life of the process.
    static QLibrary library(QStringLiteral("pulse"), 0);
    ClientLibrary client;
    if (!library.load())
        return client;
    client.complete = resolve(library, "pa_mainloop_new", client.newLoop)
        && resolve(library, "pa_mainloop_free", client.freeLoop)
        && resolve(library, "pa_mainloop_get_api", client.loopInterface)
        && resolve(library, "pa_mainloop_prepare", client.prepareLoop)
        && resolve(library, "pa_mainloop_poll", client.pollLoop)
        && resolve(library, "pa_mainloop_dispatch", client.dispatchLoop)
        && resolve(library, "pa_context_new", client.newContext)
        && resolve(library, "pa_context_connect", client.connect)
        && resolve(library, "pa_context_get_state", client.contextState)
        && resolve(library, "pa_context_disconnect", client.disconnect)
        && resolve(library, "pa_context_unref", client.releaseContext);
    return client;
}

} // namespace

namespace Platform {

bool soundServerAnswers(int timeoutMs)
{
    static const ClientLibrary client = loadClientLibrary();
    if (!client.complete)
        return false;
    void* loop = client.newLoop();
    if (!loop)
        return false;
    bool answered = false;
    if (void* context = client.newContext(client.loopInterface(loop), "Quorin Tesvial")) {
        if (client.connect(context, nullptr, 0, nullptr) >= 0) {
            const QDeadlineTimer deadline(timeoutMs);
            for (;;) {
                const int state = client.contextState(context);
                if (state == contextReady || state == contextFailed || state == contextTerminated) {
                    answered = state == contextReady;
                    break;
                }
                const qint64 left = deadline.remainingTime();
                if (left <= 0 || client.prepareLoop(loop, int(left * 1000)) < 0 || client.pollLoop(loop) < 0
                    || client.dispatchLoop(loop) < 0)
                    break;
            }
            client.disconnect(context);
        }
        client.releaseContext(context);
    }
    client.freeLoop(loop);
    return answered;
}

} // namespace Platform

// Fuzz target for the scheme handler's MIME names remembered per suffix: for
// any entry name, in any order of names, the name given is the one that the
// MIME database gives for it.
//
// Input: names separated by line feeds, as UTF-8 text; each is asked as it
// stands and below "wrapper/wrapper/", twice.
#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>

#include "content/MimeNameCache.h"

namespace {

void check(bool promise)
{
    if (!promise)
        __builtin_trap();
}

const MimeNameCache& cache()
{
    static const MimeNameCache* const instance = [] {
        auto* made = new MimeNameCache;   // lives for the run
        made->waitUntilReady();
        return made;
    }();
    return *instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QList<QByteArray> names =
        QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)).split('\n');
    for (int pass = 0; pass < 2; ++pass) {
        for (const QByteArray& name : names) {
            const QString text = QString::fromUtf8(name);
            for (const QString& path : {text, QStringLiteral("wrapper/wrapper/") + text})
                check(cache().mimeNameFor(path) == cache().lookUp(path));
        }
    }
    return 0;
}

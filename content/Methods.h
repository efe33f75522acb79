#pragma once

#include <QObject>

namespace Constants {

// The request methods that content routing handles, as an enumeration of the
// meta-object system. Nothing reads it: the request interceptor keeps its own
// list (RequestInterceptor::allowedMethods). Kept as part of the shell's
// declared vocabulary.
class Methods : public QObject
{
    Q_OBJECT
public:
    enum _Methods { HEAD = 0, GET = 1 };
    Q_ENUM(_Methods)
};

} // namespace Constants

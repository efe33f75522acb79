#pragma once

#include <QObject>

namespace Constants {

// The URL schemes that content requests are served from, as an enumeration of
// the meta-object system. Nothing reads it: the request interceptor keeps its
// own list (RequestInterceptor::handledSchemes) and the scheme names come from
// schemeNames.h. Kept as part of the shell's declared vocabulary.
class UrlSchema : public QObject
{
    Q_OBJECT
public:
    enum _UrlSchema { file = 0, qelzip = 1 };
    Q_ENUM(_UrlSchema)
};

} // namespace Constants

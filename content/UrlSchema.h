#pragma once

#include <QObject>

namespace Constants {

// The URL schemes of content requests, for QML and the page.
class UrlSchema : public QObject
{
    Q_OBJECT
public:
    enum _UrlSchema { file = 0, qelzip = 1 };
    Q_ENUM(_UrlSchema)
};

} // namespace Constants

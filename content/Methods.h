#pragma once

#include <QObject>

namespace Constants {

// The request methods that content routing handles, for QML and the page.
class Methods : public QObject
{
    Q_OBJECT
public:
    enum _Methods { HEAD = 0, GET = 1 };
    Q_ENUM(_Methods)
};

} // namespace Constants

/*
 * Function-local statics make the first call thread-safe and the returned references long-lived.
 */
#include "content/schemeNames.h"

const QString& schemeQelZip()
{
    static const QString name = QStringLiteral("qelzip");
    return name;
}

const QString& schemeFile()
{
    static const QString name = QStringLiteral("file");
    return name;
}

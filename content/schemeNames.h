#pragma once

#include <QString>

// The URL schemes that the web view's content requests are routed between.
// Each string is built once, on first use, and shared.
const QString& schemeQelZip();   // "qelzip": content served out of the archive
const QString& schemeFile();     // "file"

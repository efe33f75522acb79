#pragma once

#include <QByteArray>
#include <QVariant>

// How HTTP bodies are handed to the page and built from it.
namespace JsonBody {

// The body as a map when it is the JSON text of an object, otherwise as text
// (UTF-8). Arrays, scalars and anything that is not JSON stay text.
QVariant objectOrText(const QByteArray& body);

// The body of a request: the compact JSON text of a map (an object) or a list
// (an array); for any other value its byte-array conversion (a string's UTF-8
// bytes, a number's text, nothing for an invalid value).
QByteArray fromValue(const QVariant& value);

} // namespace JsonBody

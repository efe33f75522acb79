#pragma once

#include <QString>
#include <QVariantMap>
#include <QtGlobal>

// The largest answer the page can receive.
//
// The web channel hands each message to the page as one binary JSON document,
// which holds texts as UTF-16 and refuses a document of 2^27 bytes or more
// ("QJson: Document too large" in the log); the page then hears nothing of
// that message. The dispatcher checks every answer against the document's
// bound before sending it (estimatedBytes: no conversion), so that an answer
// either reaches the page whole or is replaced by its request's failure
// answer with ErrorCode::AnswerTooLarge; services that build large answers
// keep their texts within MaxTextChars while they build them.
namespace AnswerLimit {

// Bytes of one message's binary JSON document. Measured on this Qt version
// (tests/bridge/tst_answerlimit.cpp): an answer {uuid, data} whose text holds
// 2^26 - 132 characters makes a document of 2^27 - 68 bytes and goes whole;
// one character more and the document silently loses members, and from
// 2^27 bytes on it is refused.
constexpr qint64 MaxDocumentBytes = (qint64(1) << 27) - 1;

// Room kept for the message's frame, its keys and its other values.
constexpr qint64 FrameReserveBytes = qint64(1) << 20;

// The most characters that the texts of one answer may hold together. It is
// also the most bytes that one read of a zip entry for the page may produce:
// UTF-8 text never gives more characters than bytes.
constexpr qint64 MaxTextChars = (MaxDocumentBytes - FrameReserveBytes) / 2;

// A bound of the bytes that the answer `name` with `data` takes in its
// message's document, from the sizes of its texts and the number of its
// values, without converting any of them. Never less than the document.
qint64 estimatedBytes(const QString& name, const QVariantMap& data);

// Whether that answer reaches the page.
bool fits(const QString& name, const QVariantMap& data);

// The same bound on the page's calls, which take the same road the other way:
// the page's side of the channel makes the same document of each call and
// leaves out, without a word, the members that do not fit, so the shell would
// receive the call with parts missing. This script, run in the page before
// its own scripts, takes over the channel transport's send(): a call whose
// estimate (the accounting of estimatedBytes) exceeds MaxDocumentBytes is not
// sent; in its place goes a message that the channel ignores, holding under
// `noticeKey` a map of the call's "object", "method" and, when it is a text,
// its first argument as "uuid". Other messages go as they are, except that
// U+FEFF is written as its escape: the JSON reader on the page's side drops
// it where it begins a text, and a text of the page would lose it.
QString pageCallScript(const QString& noticeKey);

} // namespace AnswerLimit

#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QIODevice;

// The content archive seen as a set of entry paths. Entry paths are the names
// inside the archive: relative, "/"-separated, without a leading "/" (for
// example "wrapper/wrapper/index.html"); callers strip the leading "/" of URL
// paths before they ask.
//
// The web engine reads the devices that `open` returns on its I/O thread
// while the GUI thread goes on asking the same manager, so implementations
// make `exists`, `readAll` and `open` safe to call from several threads at once.
class ArchiveAccessManager : public QObject
{
    Q_OBJECT

public:
    explicit ArchiveAccessManager(QObject* parent = nullptr) : QObject(parent) {}
    ~ArchiveAccessManager() override = default;

    // Whether the archive holds an entry of that path. Never throws for a
    // missing entry.
    virtual bool exists(const QString& path) = 0;

    // The entry's whole content.
    virtual QByteArray readAll(const QString& path) = 0;

    // A device open for reading the entry's content; the caller owns it.
    virtual QIODevice* open(const QString& path) = 0;
};

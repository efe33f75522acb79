#pragma once

#include <QObject>

// The platform's online state: asked with isOnline() (from any thread) and
// reported on change with statusChange().
class IStatusCheck : public QObject
{
    Q_OBJECT

public:
    virtual bool isOnline() const = 0;

signals:
    void statusChange(bool isOnline);

protected:
    IStatusCheck() = default;
};

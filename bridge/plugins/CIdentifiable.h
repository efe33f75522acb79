#pragma once

#include <QUuid>

#include "bridge/plugins/IIdentifiable.h"

// Gives an interface (IPlugin) a fixed id: a fresh random UUID without braces,
// drawn at construction.
template <typename Interface>
class CIdentifiable : public IIdentifiable, public Interface
{
public:
    QString id() const override { return m_id; }

protected:
    CIdentifiable()
        : m_id(QUuid::createUuid().toString(QUuid::WithoutBraces))
    {
    }

private:
    const QString m_id;
};

#pragma once

#include <QtNetwork/qtnetworkglobal.h>

QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
#include <QNetworkConfigurationManager>
QT_WARNING_POP

#include "bridge/plugins/IStatusCheck.h"

// The online state as Qt's network configuration manager sees it.
class CStatusCheck : public IStatusCheck
{
    Q_OBJECT

public:
    CStatusCheck();

    bool isOnline() const override;

private:
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
    QNetworkConfigurationManager m_manager;
QT_WARNING_POP
};

/*
 * Reports the online state and relays its changes from one QNetworkConfigurationManager, with
 * deprecation warnings silenced throughout.
 */
#include "bridge/plugins/CStatusCheck.h"

QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED

CStatusCheck::CStatusCheck()
{
    connect(&m_manager, &QNetworkConfigurationManager::onlineStateChanged,
            this, &IStatusCheck::statusChange);
}

bool CStatusCheck::isOnline() const
{
    return m_manager.isOnline();
}

QT_WARNING_POP

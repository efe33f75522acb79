/*
 * Registers the handle type by name, so queued signals can carry it.
 */
#include "shell/QMLEvent.h"

void QMLEvent::registerMetaType()
{
    qRegisterMetaType<QMLEvent>("QMLEvent");
}

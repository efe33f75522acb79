/*
 * Hands its own meta-object to the base, so the property map includes the url.
 */
#include "shell/QMLFileOpenEvent.h"

#include <QEvent>

QMLFileOpenEvent::QMLFileOpenEvent(QUrl url)
    : QMLEventData(&QMLFileOpenEvent::staticMetaObject), m_url(std::move(url))
{
}

int QMLFileOpenEvent::type() const
{
    static const int number = QEvent::registerEventType();
    return number;
}

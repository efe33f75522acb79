#pragma once

#include <QUrl>

#include "shell/QMLEventData.h"

// A file or URI that the system opened with the program.
class QMLFileOpenEvent : public QMLEventData
{
    Q_GADGET
    Q_PROPERTY(QUrl url READ url)
public:
    explicit QMLFileOpenEvent(QUrl url);
    ~QMLFileOpenEvent() override = default;

    // One number per process, registered with QEvent on first use.
    int type() const override;
    QUrl url() const { return m_url; }

private:
    const QUrl m_url;
};

#pragma once

#include <QAtomicInt>

#include "bridge/tasks/ITask.h"

namespace Task {

// A plain task: each operation emits its signal; whoever created the task
// settles it. A fresh id (a random UUID without braces) is drawn at construction.
class CTask : public ITask
{
    Q_OBJECT

public:
    CTask();

    QString id() const override;
    void resolve(QSharedPointer<IResponse> response) override;
    void reject(QSharedPointer<IResponse> response) override;
    void progress(QSharedPointer<IResponse> response) override;
    void cancel() override;
    void start() override;

    bool isCanceled() const;

private:
    const QString m_id;
    QAtomicInt m_canceled;
};

} // namespace Task

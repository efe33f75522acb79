// The page's file dialogs: a file to open or a name to save under, chosen by
// the user in the platform's standard dialog.

#include "bridge/JSInterface.h"

#include "bridge/Constants.h"
#include "bridge/Requests.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

void JSInterface::getOpenFileName(const QString& uuid, const QString& title, const QString& dir,
                                  const QString& filter)
{
    answerFileDialog(uuid, QStringLiteral("getOpenFileName"),
                     [title, dir, filter] { return QFileDialog::getOpenFileName(nullptr, title, dir, filter); });
}

void JSInterface::getSaveFileName(const QString& uuid, const QString& title, const QString& dir,
                                  const QString& filter)
{
    answerFileDialog(uuid, QStringLiteral("getSaveFileName"),
                     [title, dir, filter] { return QFileDialog::getSaveFileName(nullptr, title, dir, filter); });
}

void JSInterface::answerFileDialog(const QString& uuid, const QString& request,
                                   const std::function<QString()>& runDialog)
{
    // The dialog runs an event loop of its own until the user closes it. It
    // is opened from the next turn of the application's event loop, not
    // inside the page's call: an event loop nested in the delivery of the
    // page's message would hold back every further message of the page, and
    // the page is to be served while the dialog is open.
    const quint64 document = callerDocument;
    QTimer::singleShot(0, this, [this, uuid, request, runDialog, document] {
        // The program may be ended while the dialog is open.
        const QPointer<JSInterface> self(this);
        emit setWebViewVisibility(false);
        const QString name = runDialog();
        if (!self)
            return;
        emit setWebViewVisibility(true);

        QVariantMap map{{QStringLiteral("uuid"), uuid}};
        if (name.isNull()) {
            map.insert(QStringLiteral("code"), Constants::ErrorCode::DialogCancelled);
            replyFor(document, Requests::failureName(request), map);
            return;
        }
        const QFileInfo file(name);
        map.insert(QStringLiteral("filepath"), name);
        map.insert(QStringLiteral("filename"), file.fileName());
        map.insert(QStringLiteral("filedir"), file.absolutePath());
        map.insert(QStringLiteral("size"), file.size());
        replyFor(document, Requests::answerName(request), map);
    });
}

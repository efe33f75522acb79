// The page's file dialogs: a file to open or a name to save under, chosen by
// the user in the platform's standard dialog.

#include "bridge/JSInterface.h"

#include "bridge/Constants.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>

void JSInterface::getOpenFileName(const QString& uuid, const QString& title, const QString& dir,
                                  const QString& filter)
{
    answerFileDialog(uuid, QStringLiteral("getOpenFileName"),
                     [&] { return QFileDialog::getOpenFileName(nullptr, title, dir, filter); });
}

void JSInterface::getSaveFileName(const QString& uuid, const QString& title, const QString& dir,
                                  const QString& filter)
{
    answerFileDialog(uuid, QStringLiteral("getSaveFileName"),
                     [&] { return QFileDialog::getSaveFileName(nullptr, title, dir, filter); });
}

void JSInterface::answerFileDialog(const QString& uuid, const QString& request,
                                   const std::function<QString()>& runDialog)
{
    // The dialog runs an event loop of its own: the page's other requests go
    // on being answered meanwhile, and the program may even be ended.
    const QPointer<JSInterface> self(this);
    emit setWebViewVisibility(false);
    const QString name = runDialog();
    if (!self)
        return;
    emit setWebViewVisibility(true);

    QVariantMap map{{QStringLiteral("uuid"), uuid}};
    if (name.isNull()) {
        map.insert(QStringLiteral("code"), Constants::ErrorCode::DialogCancelled);
        reply(request + QStringLiteral("Error"), map);
        return;
    }
    const QFileInfo file(name);
    map.insert(QStringLiteral("filepath"), name);
    map.insert(QStringLiteral("filename"), file.fileName());
    map.insert(QStringLiteral("filedir"), file.absolutePath());
    map.insert(QStringLiteral("size"), file.size());
    reply(request + QStringLiteral("Finish"), map);
}

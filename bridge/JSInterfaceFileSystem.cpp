// The page's file-system requests: the shell's root folders, and information,
// deletion, listing and copies of the items that the page names. Each answers
// once, before it returns, with the result of every item under its key.

#include "bridge/JSInterface.h"

#include "bridge/plugins/FileSystem.h"
#include "shell/PathsManager.h"
#include "shell/Singleton.h"

namespace {

// The reply of an item request: "uuid" first, then each item's result under
// its key (an item keyed "uuid" takes the request id's place).
template <typename Handler>
QVariantMap itemResults(const QString& uuid, const QVariantMap& items, Handler handle)
{
    QVariantMap map{{QStringLiteral("uuid"), uuid}};
    for (auto it = items.cbegin(); it != items.cend(); ++it)
        map.insert(it.key(), handle(it.value()));
    return map;
}

} // namespace

void JSInterface::fsContentsRootPath(const QString& uuid)
{
    const PathsManager& paths = Singleton<PathsManager>::instance();
    const auto path = [&paths](const char* key) { return paths.get(QLatin1String(key), QString()); };
    reply(QStringLiteral("fsContentsRootPathFinish"),
          {{QStringLiteral("uuid"), uuid},
           {QStringLiteral("home_path"), path("homePath")},
           {QStringLiteral("download_path"), path("downloadPath")},
           {QStringLiteral("contents_root_path"), path("contentsPath")},
           {QStringLiteral("wrapper_access_path"), path("wrapperAccessPath")},
           {QStringLiteral("documents_path"), path("documentsPath")}});
}

void JSInterface::fsItemsInfo(const QString& uuid, const QVariantMap& paths)
{
    reply(QStringLiteral("fsItemsInfoFinish"), itemResults(uuid, paths, [](const QVariant& value) {
              return FileSystem::itemInfo(value.toString());
          }));
}

void JSInterface::fsItemsDelete(const QString& uuid, const QVariantMap& paths)
{
    reply(QStringLiteral("fsItemsDeleteFinish"), itemResults(uuid, paths, [](const QVariant& value) {
              return FileSystem::deleteItem(value.toString());
          }));
}

void JSInterface::fsItemsList(const QString& uuid, const QVariantMap& paths)
{
    reply(QStringLiteral("fsItemsListDone"), itemResults(uuid, paths, [](const QVariant& value) {
              const QVariantMap item = value.toMap();
              const auto folder = item.constFind(QStringLiteral("path"));
              if (folder == item.cend())
                  return QVariantMap();
              return FileSystem::listFolder(folder->toString());
          }));
}

void JSInterface::fsItemsCopy(const QString& uuid, const QVariantMap& paths)
{
    reply(QStringLiteral("fsItemsCopyFinish"), itemResults(uuid, paths, [this](const QVariant& value) {
              const QVariantMap item = value.toMap();
              const QString from = item.value(QStringLiteral("from")).toString();
              const QString to = item.value(QStringLiteral("to")).toString();
              const QString location = item.value(QStringLiteral("location"), QStringLiteral("temporary")).toString();
              const QString type = item.value(QStringLiteral("type"), QStringLiteral("normal")).toString();
              QVariantMap result;
              // A temporary copy kept under the same source is replaced, never handed back.
              const int code = copyContentFile(from, from, to, location, type, result, true);
              result.insert(QStringLiteral("code"), code);
              return result;
          }));
}

// qelbox-pack <archive> <folder>: packs every file below the folder into a
// qelbox archive, each under its path relative to the folder.

#include "qelbox/Packer.h"

#include <QCoreApplication>
#include <QString>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: qelbox-pack <archive> <folder>\n");
        return 2;
    }
    QString error;
    if (!qelbox::pack(args.at(1), args.at(2), &error)) {
        std::fprintf(stderr, "qelbox-pack: %s\n", qUtf8Printable(error));
        return 1;
    }
    return 0;
}

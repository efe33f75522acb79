// A program that starts itself again as a child which commits a fault of the
// kind the sanitizers report, and ends with 0 whatever the child did: the
// test runner must still fail the test, from the child's report alone.
//
//   sanitizer_probe <fault>    fault: overflow, leak, heap-overflow or none

#include <QCoreApplication>
#include <QProcess>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Kept out of the optimiser's sight, so that the fault happens at run time.
volatile int big = std::numeric_limits<int>::max();
void* volatile kept = nullptr;

int commit(const char* fault)
{
    if (strcmp(fault, "overflow") == 0) {
        const int sum = big + 1;   // signed overflow: undefined behaviour
        printf("%d\n", sum);
    } else if (strcmp(fault, "leak") == 0) {
        kept = malloc(4096);
        kept = nullptr;            // the block is lost
    } else if (strcmp(fault, "heap-overflow") == 0) {
        kept = malloc(16);
        volatile int at = 16;
        static_cast<char*>(kept)[at] = 1;   // one byte past the block
        free(kept);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && strcmp(argv[1], "--child") == 0)
        return commit(argv[2]);
    QCoreApplication app(argc, argv);
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--child"), QString::fromLocal8Bit(argc > 1 ? argv[1] : "none")});
    child.waitForFinished(60000);
    printf("child ended with %d\n", child.exitCode());
    return 0;
}

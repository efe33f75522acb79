/*
 * Checks how the program's own switches get onto a command line and into the engine's flag
 * variable. Both merges are driven by tables whose rows hold an input and the whole expected
 * result, so order and repeats count as much as presence. The added switches come from
 * extraArguments(), and one that is already there, in any case, is not added twice. The last test
 * changes the real process environment, so it clears the variable before and after its work.
 */
#include "shell/Arguments.h"

#include <QtTest>

class tst_Arguments : public QObject
{
    Q_OBJECT

private slots:
    void buildArguments_data();
    void buildArguments();
    void extraArgumentsHoldTheSecuritySwitch();
    void pointersAreBorrowed();
    void chromiumFlags_data();
    void chromiumFlags();
    void environmentFlags();
};

void tst_Arguments::buildArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("expected");

    const QString sw = QStringLiteral("--disable-web-security");
    QTest::newRow("program only") << QStringList{"prog"} << QStringList{"prog", sw};
    QTest::newRow("other arguments keep their order")
        << QStringList{"prog", "--open-uri=quorin://a", "-x"}
        << QStringList{"prog", "--open-uri=quorin://a", "-x", sw};
    QTest::newRow("already present") << QStringList{"prog", sw, "b"} << QStringList{"prog", sw, "b"};
    // Case is ignored when looking for the switch, and the spelling that was given is kept.
    QTest::newRow("present in capitals")
        << QStringList{"prog", "--DISABLE-Web-Security"} << QStringList{"prog", "--DISABLE-Web-Security"};
    // Only a whole argument counts as a match: this one is shorter than the switch, the one with
    // "=0" longer, so both stay and the switch follows them.
    QTest::newRow("prefix only is not the switch")
        << QStringList{"prog", "--disable-web"} << QStringList{"prog", "--disable-web", sw};
    QTest::newRow("with a value is not the switch")
        << QStringList{"prog", "--disable-web-security=0"} << QStringList{"prog", "--disable-web-security=0", sw};
    // With a count of 0 the switch lands in slot 0, where a program name would otherwise stand.
    QTest::newRow("no arguments at all") << QStringList{} << QStringList{sw};
    QTest::newRow("non-ASCII arguments")
        << QStringList{"prog", QString::fromUtf8("--open-uri=quorin://ä/ß")}
        << QStringList{"prog", QString::fromUtf8("--open-uri=quorin://ä/ß"), sw};
}

void tst_Arguments::buildArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, expected);

    // Owns the characters that argv points at, so it is filled before the first pointer is taken
    // and has to outlive vector.
    QList<QByteArray> storage;
    for (const QString& a : arguments)
        storage.append(a.toUtf8());
    std::vector<char*> argv;
    for (QByteArray& b : storage)
        argv.push_back(b.data());

    // The leading :: is needed, because inside the class the plain name finds the test slot, which
    // takes no parameters.
    const ArgumentVector vector = ::buildArguments(int(argv.size()), argv.data(), extraArguments());
    QCOMPARE(vector.count, expected.size());
    QStringList got;
    for (int i = 0; i < vector.count; ++i)
        got.append(QString::fromUtf8(vector.array[i]));
    QCOMPARE(got, expected);
}

void tst_Arguments::extraArgumentsHoldTheSecuritySwitch()
{
    QCOMPARE(extraArguments().size(), 1);
    QCOMPARE(QByteArray(extraArguments().first()), QByteArray("--disable-web-security"));
}

void tst_Arguments::pointersAreBorrowed()
{
    char a[] = "prog";
    char b[] = "--x";
    char* argv[] = {a, b};
    const ArgumentVector vector = ::buildArguments(2, argv, extraArguments());
    QCOMPARE(vector.count, 3);
    // Addresses are compared, not text: the vector keeps the caller's pointers, so the strings
    // must live as long as it is used.
    QVERIFY(vector.array[0] == a);
    QVERIFY(vector.array[1] == b);
    // Two calls of extraArguments() have to give the same pointer, so its strings cannot be built
    // anew for each call.
    QVERIFY(vector.array[2] == extraArguments().first());
}

void tst_Arguments::chromiumFlags_data()
{
    QTest::addColumn<QByteArray>("flags");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("empty") << QByteArray() << QByteArray("--disable-web-security");
    QTest::newRow("other switches") << QByteArray("--no-sandbox --enable-logging")
                                    << QByteArray("--no-sandbox --enable-logging --disable-web-security");
    // The blank that is already there serves as the separator; no second one is put in.
    QTest::newRow("trailing blank") << QByteArray("--no-sandbox ") << QByteArray("--no-sandbox --disable-web-security");
    QTest::newRow("already there, other case")
        << QByteArray("--no-sandbox --Disable-Web-Security") << QByteArray("--no-sandbox --Disable-Web-Security");
    QTest::newRow("longer switch is another switch")
        << QByteArray("--disable-web-security-x") << QByteArray("--disable-web-security-x --disable-web-security");
}

void tst_Arguments::chromiumFlags()
{
    QFETCH(QByteArray, flags);
    QFETCH(QByteArray, expected);
    QCOMPARE(chromiumFlagsWith(flags, extraArguments()), expected);
}

void tst_Arguments::environmentFlags()
{
    qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    passExtraArgumentsToEngineFlags(extraArguments());
    // An unset variable stays unset, unlike the "empty" row above, where empty flags do become the
    // switch.
    QVERIFY(!qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS"));

    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--single-process");
    passExtraArgumentsToEngineFlags(extraArguments());
    QCOMPARE(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), QByteArray("--single-process --disable-web-security"));
    // A second pass finds the switch and leaves the value as it was, so repeated calls do not make
    // it grow.
    passExtraArgumentsToEngineFlags(extraArguments());
    QCOMPARE(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), QByteArray("--single-process --disable-web-security"));
    qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
}

QTEST_MAIN(tst_Arguments)
#include "tst_arguments.moc"

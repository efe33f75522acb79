/*
 * Checks QMLEvent, a small value whose copies share one heap-allocated QMLEventData. The data
 * passes its meta-object to the base class, and the tests read the class name and properties back
 * through the event. One event is followed through copies, a queued signal and a QVariant, and the
 * data pointer shows that it is still the same object. CountedEvent counts destructions to show
 * when the shared data is freed.
 */
#include <QtTest>

#include "shell/QMLEvent.h"
#include "shell/QMLFileOpenEvent.h"

namespace {

// Event data that counts its destruction.
class CountedEvent : public QMLEventData
{
    // Declares the staticMetaObject that the constructor hands to the base; copiesShareOneData()
    // expects the name "CountedEvent" from it.
    Q_GADGET
public:
    static inline int destroyed = 0;
    CountedEvent() : QMLEventData(&CountedEvent::staticMetaObject) {}
    ~CountedEvent() override { ++destroyed; }
    int type() const override { return 4242; }
};

} // namespace

class tst_QMLEvent : public QObject
{
    Q_OBJECT
signals:
    void carried(QMLEvent event);

private slots:
    void fileOpenEventMap()
    {
        const QUrl url(QStringLiteral("quorin://open/item?id=7"));
        const QMLEvent event(new QMLFileOpenEvent(url));
        const QVariantMap map = event.toVariantMap();
        // QVariantMap sorts its keys, so this order is fixed, and an additional property in the
        // map would fail the test.
        QCOMPARE(map.keys(), (QStringList{"className", "type", "url"}));
        QCOMPARE(map.value("className"), QVariant(QStringLiteral("QMLFileOpenEvent")));
        QCOMPARE(map.value("type").userType(), int(QMetaType::Int));
        QCOMPARE(map.value("type").toInt(), event.type());
        QCOMPARE(map.value("url").toUrl(), url);
        QCOMPARE(event.className(), QStringLiteral("QMLFileOpenEvent"));
    }

    void typeNumberIsStableAndRegistered()
    {
        const QMLFileOpenEvent a(QUrl(QStringLiteral("quorin:a")));
        const QMLFileOpenEvent b(QUrl(QStringLiteral("quorin:b")));
        // The number belongs to the class, not to the object: two events with different URLs share
        // it.
        QCOMPARE(a.type(), b.type());
        QVERIFY(a.type() > QEvent::User);
        QVERIFY(a.type() <= QEvent::MaxUser);
        // The number is taken: registering it again is refused.
        QCOMPARE(QEvent::registerEventType(a.type()) == a.type(), false);
    }

    void copiesShareOneData()
    {
        CountedEvent::destroyed = 0;
        // The first QMLEvent takes ownership, so the data must come from new and is not deleted
        // here.
        auto* data = new CountedEvent;
        {
            QMLEvent first(data);
            {
                QMLEvent second = first;
                QMLEvent third;
                // Covers assignment to an empty event, next to the copy construction two lines up.
                third = second;
                QCOMPARE(third.data(), data);
                QCOMPARE(second.data(), data);
            }
            // Two of the three holders are gone, but first still keeps the data alive.
            QCOMPARE(CountedEvent::destroyed, 0);
            QCOMPARE(first.type(), 4242);
            QCOMPARE(first.className(), QStringLiteral("CountedEvent"));
        }
        // The last holder frees the data exactly once: 0 would mean a leak, 2 a double delete.
        QCOMPARE(CountedEvent::destroyed, 1);
    }

    void emptyEvent()
    {
        const QMLEvent event;
        QVERIFY(event.isNull());
        // Without data the accessors still answer, with 0, an empty name and an empty map.
        QCOMPARE(event.type(), 0);
        QCOMPARE(event.className(), QString());
        QVERIFY(event.toVariantMap().isEmpty());
    }

    void travelsThroughQueuedSignalsAndVariants()
    {
        QMLEvent::registerMetaType();
        QCOMPARE(QMetaType::type("QMLEvent"), qMetaTypeId<QMLEvent>());

        const QUrl url(QStringLiteral("quorin://x"));
        QMLEvent received;
        // The queued connection is asked for explicitly, since sender and receiver share a thread
        // and the default would call the lambda directly. The argument is thus copied and must
        // outlive the temporary in the emit; received is filled once QTRY_VERIFY runs the event
        // loop.
        connect(this, &tst_QMLEvent::carried, this, [&](QMLEvent e) { received = e; }, Qt::QueuedConnection);
        emit carried(QMLEvent(new QMLFileOpenEvent(url)));
        QTRY_VERIFY_WITH_TIMEOUT(!received.isNull(), 30000);
        QCOMPARE(received.toVariantMap().value("url").toUrl(), url);

        const QVariant variant = QVariant::fromValue(received);
        // The variant carries a holder of the same data, not a deep copy, hence the comparison of
        // pointers.
        QCOMPARE(variant.value<QMLEvent>().data(), received.data());

        // The gadget's own properties, as QML reads them.
        const QMetaObject& meta = QMLEvent::staticMetaObject;
        const int typeIndex = meta.indexOfProperty("type");
        const int nameIndex = meta.indexOfProperty("className");
        QVERIFY(typeIndex >= 0 && nameIndex >= 0);
        QCOMPARE(meta.property(typeIndex).readOnGadget(&received).toInt(), received.type());
        QCOMPARE(meta.property(nameIndex).readOnGadget(&received).toString(), QStringLiteral("QMLFileOpenEvent"));
    }
};

QTEST_GUILESS_MAIN(tst_QMLEvent)
#include "tst_qmlevent.moc"

// The hand-off from a worker thread to the GUI thread: order, cuts, and a worker left waiting.
#include "controllers/guilink.h"
#include "testsupport.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

class GuiLinkTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void handOff_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("posted work runs on the GUI thread, in order") << "order";
        QTest::newRow("a worker waiting for its work goes on once it ran") << "wait";
        QTest::newRow("a cut releases a waiting worker, its work not run") << "cut while waiting";
        QTest::newRow("work posted after a cut is dropped") << "post after cut";
        QTest::newRow("work waiting when the cut comes is dropped") << "cut before running";
    }
    void handOff()
    {
        QFETCH(QString, what);
        QObject target;
        auto link = GuiLink::create(&target);
        const auto gui = std::this_thread::get_id();
        std::vector<int> ran;
        bool offThread = false;
        std::atomic<int> waited{-1}; // the worker's runAndWait result, once it has one
        std::thread worker;
        if (what == "order") {
            worker = std::thread([&] {
                for (int i = 0; i < 500; ++i)
                    link->post([&, i] {
                        offThread = offThread || std::this_thread::get_id() != gui;
                        ran.push_back(i);
                    });
            });
            QVERIFY(waitUntil([&] { return ran.size() == 500; }));
            for (int i = 0; i < 500; ++i)
                QCOMPARE(ran[static_cast<size_t>(i)], i);
            QVERIFY(!offThread);
        } else if (what == "wait") {
            worker = std::thread([&] { waited = link->runAndWait([&] { ran.push_back(1); }) ? 1 : 0; });
            QVERIFY(waitUntil([&] { return waited.load() >= 0; }));
            QCOMPARE(waited.load(), 1);
            QCOMPARE(ran.size(), size_t(1));
        } else if (what == "cut while waiting") {
            // No event is served here: the work cannot run, and only the cut lets the worker go.
            std::atomic<bool> asked{false};
            worker = std::thread([&] {
                asked = true;
                waited = link->runAndWait([&] { ran.push_back(1); }) ? 1 : 0;
            });
            while (!asked)
                std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(50)); // let it block in the wait
            link->cut();
            worker.join();
            QCOMPARE(waited.load(), 0);
            QCoreApplication::processEvents();
            QVERIFY(ran.empty());
        } else if (what == "post after cut") {
            link->cut();
            worker = std::thread([&] {
                link->post([&] { ran.push_back(1); });
                waited = link->runAndWait([&] { ran.push_back(2); }) ? 1 : 0;
            });
            worker.join();
            QCOMPARE(waited.load(), 0);
            QTest::qWait(20);
            QVERIFY(ran.empty());
            QVERIFY(link->isCut());
        } else {
            worker = std::thread([&] { link->post([&] { ran.push_back(1); }); });
            worker.join(); // queued, not yet run: this thread has served no event
            link->cut();
            QTest::qWait(20);
            QVERIFY(ran.empty());
        }
        if (worker.joinable())
            worker.join();
    }
};

QTEST_MAIN(GuiLinkTest)
#include "test_guilink.moc"

// The hand-off from a worker thread to the GUI thread: order, cuts, and a worker left waiting;
// the window's background tasks started, stopped, replaced and let go of.
#include "controllers/backgroundtask.h"
#include "controllers/guilink.h"
#include "testsupport.h"

#include <QThread>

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

// The work of a task that runs until it is stopped, saying on which thread its ending ran.
struct Endings {
    std::vector<std::pair<int, bool>> ran; // (which, whether it had been stopped), in order
    bool offThread = false;
};

class BackgroundTaskTest : public QObject {
    Q_OBJECT
    static BackgroundTask::Work untilStopped(int which, Endings& endings)
    {
        return [which, &endings](const std::atomic<bool>& stop) -> BackgroundTask::Ending {
            while (!stop)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const auto gui = QThread::currentThread();
            return [which, &endings, gui] {
                endings.offThread = endings.offThread || QThread::currentThread() == gui;
                endings.ran.emplace_back(which, true);
            };
        };
    }
private Q_SLOTS:
    void stoppedAndRestarted()
    {
        QObject owner;
        BackgroundTask task(&owner);
        Endings endings;
        task.start(untilStopped(1, endings));
        QVERIFY(task.isRunning());
        // A start while one runs stops it; both endings come, on the GUI thread, the latest last.
        task.start(untilStopped(2, endings));
        QVERIFY(QTest::qWaitFor([&] { return endings.ran.size() == 1; }));
        QVERIFY(task.isRunning());
        task.stop();
        QVERIFY(QTest::qWaitFor([&] { return !task.isRunning(); }));
        QCOMPARE(endings.ran, (std::vector<std::pair<int, bool>>{{1, true}, {2, true}}));
        QVERIFY(!endings.offThread);
        QVERIFY(!task.hasRunsLeft()); // each thread joined once it had handed its ending over
        // A finished task starts again.
        task.start([](const std::atomic<bool>&) -> BackgroundTask::Ending { return {}; });
        QVERIFY(QTest::qWaitFor([&] { return !task.isRunning(); }));
        QVERIFY(!task.hasRunsLeft());
    }

    void letGoOfWhileRunning()
    {
        Endings endings;
        std::atomic<bool> workEnded{false};
        {
            QObject owner;
            BackgroundTask task(&owner);
            task.start([&](const std::atomic<bool>& stop) -> BackgroundTask::Ending {
                while (!stop)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                workEnded = true;
                return [&] { endings.ran.emplace_back(0, true); };
            });
        } // stopped and joined here; its ending is dropped
        QVERIFY(workEnded);
        QCoreApplication::processEvents();
        QVERIFY(endings.ran.empty());
    }
};

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    GuiLinkTest links;
    BackgroundTaskTest tasks;
    return QTest::qExec(&links, argc, argv) | QTest::qExec(&tasks, argc, argv);
}
#include "test_guilink.moc"

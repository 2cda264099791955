#include "dispatcher_unit.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

// Posted work keeps its order, and Invoke from a worker runs on the loop's thread and waits.
TEST(LoopDispatcher, PostKeepsOrderAndInvokeRunsOnLoopThread) {
    TLoopDispatcher loop;
    std::vector<int> order;
    std::thread::id invokedOn;
    bool invokeReturned = false;
    std::jthread worker([&] {
        for (int i = 0; i < 3; ++i)
            loop.Post([&order, i] { order.push_back(i); });
        loop.Invoke([&] { invokedOn = std::this_thread::get_id(); });
        invokeReturned = true;
        loop.Post([&order] { order.push_back(3); });
    });
    loop.ProcessUntil([&] { return order.size() == 4; });
    worker.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(invokedOn, std::this_thread::get_id());
    EXPECT_TRUE(invokeReturned);
}

#include "service/RateLimiter.h"

#include <chrono>
#include <gtest/gtest.h>
#include <vector>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Time that moves only when the limiter sleeps or the test says so.
struct FakeTime {
    Clock::time_point now{};
    std::vector<Clock::duration> sleeps;

    RateLimiter limiter() {
        return RateLimiter(
            RateLimiter::Rate{1s, 3}, [this] { return now; },
            [this](Clock::duration d) {
                sleeps.push_back(d);
                now += d;
            });
    }
};

TEST(RateLimiter, LetsThreeThroughAtOnceThenOnePerSecond) {
    FakeTime time;
    RateLimiter limiter = time.limiter();
    for (int i = 0; i < 3; ++i)
        limiter.acquire();
    EXPECT_TRUE(time.sleeps.empty());
    limiter.acquire();
    limiter.acquire();
    ASSERT_EQ(time.sleeps.size(), 2u);
    EXPECT_EQ(time.sleeps[0], 1s);
    EXPECT_EQ(time.sleeps[1], 1s);
}

TEST(RateLimiter, AnIdleBucketHoldsNoMoreThanTheBurst) {
    FakeTime time;
    RateLimiter limiter = time.limiter();
    limiter.acquire();
    time.now += 60s;
    for (int i = 0; i < 3; ++i)
        limiter.acquire();
    EXPECT_TRUE(time.sleeps.empty());
    EXPECT_EQ(limiter.waitTime(), 1s);
}

// Whatever the pattern of requests, the service's own bucket (three tokens,
// one more each second) must have a token for every one of them.
TEST(RateLimiter, EveryRequestFitsTheServiceBucket) {
    FakeTime time;
    RateLimiter limiter = time.limiter();
    const std::chrono::milliseconds gaps[] = {0ms, 0ms,    0ms, 0ms, 0ms,  300ms, 2500ms,
                                              0ms, 0ms,    0ms, 0ms, 10ms, 999ms, 1001ms,
                                              0ms, 5000ms, 0ms, 0ms, 0ms,  0ms,   0ms};
    std::chrono::milliseconds tokens = 3000ms; // a token is 1000ms of credit
    Clock::time_point last = time.now;
    for (auto gap : gaps) {
        time.now += gap;
        limiter.acquire();
        tokens = std::min(3000ms, tokens + std::chrono::duration_cast<std::chrono::milliseconds>(
                                               time.now - last));
        last = time.now;
        ASSERT_GE(tokens, 1000ms) << "request at " << (time.now - Clock::time_point{}).count();
        tokens -= 1000ms;
    }
}

TEST(RateLimiter, SwitchedOffNeverWaits) {
    FakeTime time;
    RateLimiter limiter = time.limiter();
    limiter.setEnabled(false);
    for (int i = 0; i < 20; ++i)
        limiter.acquire();
    EXPECT_TRUE(time.sleeps.empty());
    limiter.setEnabled(true);
    for (int i = 0; i < 4; ++i)
        limiter.acquire();
    EXPECT_EQ(time.sleeps.size(), 1u);
}

} // namespace
} // namespace corvane

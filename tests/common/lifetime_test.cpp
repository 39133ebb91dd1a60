// A guarded callback runs while its owner lives and does nothing once the owner is gone, whatever
// still holds it; Expected carries either a value or the reason.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "common/expected.h"
#include "common/lifetime.h"

namespace orrery {
namespace {

TEST(Lifetime, GuardedCallbackRunsOnlyWhileItsOwnerLives) {
    int calls = 0;
    std::function<void(int)> kept;
    {
        auto owner = std::make_unique<Lifetime>();
        kept = owner->guard([&calls](int n) { calls += n; });
        kept(2);
        EXPECT_EQ(calls, 2);
        owner.reset();
        kept(5);
    }
    EXPECT_EQ(calls, 2) << "a callback outliving its owner must do nothing";
}

TEST(Expected, CarriesTheValueOrTheReason) {
    Expected<std::string> good = std::string("Mac14,6");
    ASSERT_TRUE(good);
    EXPECT_EQ(*good, "Mac14,6");

    Expected<std::string> bad = unexpected("member smc.keys[0].bytes is not hex");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "member smc.keys[0].bytes is not hex");

    Expected<void> done;
    EXPECT_TRUE(done);
    Expected<void> failed = unexpected("no session bus");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "no session bus");
}

}  // namespace
}  // namespace orrery

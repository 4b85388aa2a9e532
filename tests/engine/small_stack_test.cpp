// Every path of the pass on a thread with a 64 KiB stack, as a host may create: the same bytes and generator
// state as the straightforward pass on the test's own thread.
#include <gtest/gtest.h>

#include <vector>

#include "engine/scatter_paths.h"
#include "engine/scatter_reference.h"
#include "small_stack_thread.h"
#include "support/image_block.h"

using namespace vl_dren;

namespace {

constexpr size_t kSmallStack = 64 * 1024;

struct PassOnSmallStack {
    ScatterPath path;
    ScatterSettings settings;
    ImageBlock block;
    RandomSource random;
    int32_t result;
};

void RunPass(void* context)
{
    auto& pass = *static_cast<PassOnSmallStack*>(context);
    pass.result = ScatterBlock(pass.block.data(), pass.settings, pass.random, {nullptr, nullptr}, pass.path);
}

}  // namespace

TEST(SmallStack, EveryPathRunsOnA64KiBStack)
{
    for (const ScatterPath path : kScatterPaths) {
        if (!ScatterPathAvailable(path)) {
            continue;
        }
        for (const ScatterSettings settings :
             {ScatterSettings{1, 1}, ScatterSettings{16, 16}, ScatterSettings{32, 7}}) {
            SCOPED_TRACE(testing::Message()
                         << ScatterPathName(path) << ", " << settings.spreadWidth << " x " << settings.spreadHeight);
            PassOnSmallStack pass{path, settings, MakeImageBlock(203, 41), RandomSource{12345}, 0};
            ASSERT_TRUE(RunOnSmallStack(RunPass, &pass, kSmallStack));
            ImageBlock expected = MakeImageBlock(203, 41);
            RandomSource random{12345};
            ScatterImageReference(expected.data(), settings, random, {nullptr, nullptr});
            EXPECT_EQ(pass.result, 1);
            EXPECT_EQ(pass.block.bytes, expected.bytes);
            EXPECT_EQ(pass.random.state, random.state);
        }
    }
}

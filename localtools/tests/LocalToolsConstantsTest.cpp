// The copier answers questions with the codes the engine's main thread sends back: a file that needs both
// headers (a pane that runs a copy and a transfer) must see one set of answers with the values either side
// relies on.
#include "localtools/LocalToolsConstants.h"
#include "engine/EngineConstants.h"

#include <gtest/gtest.h>

namespace {

TEST(LocalToolsConstants, TheCopiersAnswersAreTheEnginesAndKeepTheirValues) {
    const struct {
        int code, value;
    } answers[] = {
        {kAnswerGoOn, 1},     {kAnswerStop, 2},     {kAnswerGoOnAll, 4},    {kAnswerSkip, 8},
        {kAnswerSkipAll, 16}, {kAnswerNewName, 47}, {kFinderAnswerGoOn, 1},
    };
    for (const auto& a : answers)
        EXPECT_EQ(a.code, a.value);
    EXPECT_EQ(kAnswerGoOnAll, static_cast<int>(kAnswerForAll));
    EXPECT_EQ(kAnswerNewName, static_cast<int>(kAnswerRename));
}

} // namespace

#pragma once

#include "askpass/AskpassConstants.h"
#include "testenv/support/ChildProcess.h"

#include <optional>
#include <string>
#include <vector>

namespace askpass_test {

using testenv::Clock;

using askpass::kAnswerDescriptor;
using askpass::kPromptDescriptor;

inline Clock::time_point Soon() {
    return Clock::now() + std::chrono::seconds(5);
}

// Quillet as its own process, with pipes on every descriptor it may use: the test holds the other ends.
struct QuilletRun {
    testenv::Pipe prompt; // Quillet writes the prompt into it on kPromptDescriptor
    testenv::Pipe answer; // Quillet reads the answer from it on kAnswerDescriptor
    testenv::Pipe in, out, err;
    testenv::ChildProcess child;

    // Without a prompt, Quillet gets no argument. env names the variables to set; DESCRYPTOR_READ and
    // DESCRYPTOR_WRITE are removed from the inherited environment first.
    bool Start(std::optional<std::string> promptArgument,
               std::vector<std::pair<std::string, std::string>> env, std::string* error) {
        if (!prompt.IsOpen() || !answer.IsOpen() || !in.IsOpen() || !out.IsOpen() || !err.IsOpen()) {
            *error = "pipe failed";
            return false;
        }
        testenv::ChildSpec spec{
            .argv = {QUILLET_PATH},
            .setEnv = std::move(env),
            .unsetEnv = {askpass::kDescriptorReadVariable, askpass::kDescriptorWriteVariable},
            .descriptors = {{in.ReadEnd(), 0},
                            {out.WriteEnd(), 1},
                            {err.WriteEnd(), 2},
                            {prompt.WriteEnd(), kPromptDescriptor},
                            {answer.ReadEnd(), kAnswerDescriptor}},
        };
        if (promptArgument)
            spec.argv.push_back(*promptArgument);
        if (!child.Start(spec, error))
            return false;
        // Only the child keeps these ends, so each pipe ends when Quillet exits.
        prompt.CloseWrite();
        out.CloseWrite();
        err.CloseWrite();
        return true;
    }

    // Reads standard output and standard error to their ends and reaps Quillet.
    bool Finish(std::string& stdoutText, std::string& stderrText, int& status) {
        return testenv::ReadUntil(out.ReadEnd(), stdoutText, Soon()) &&
               testenv::ReadUntil(err.ReadEnd(), stderrText, Soon()) && child.WaitUntil(Soon(), &status);
    }
};

inline std::vector<std::pair<std::string, std::string>> KestrowDescriptors() {
    return {{askpass::kDescriptorWriteVariable, std::to_string(kPromptDescriptor)},
            {askpass::kDescriptorReadVariable, std::to_string(kAnswerDescriptor)}};
}

} // namespace askpass_test

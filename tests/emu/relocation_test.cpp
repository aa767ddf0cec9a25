// Every base relocation of the file matters to some test: each one, dropped
// in turn from a copy, makes the emulator's scenarios fail, since they run
// every scenario with the image moved too. The copies go to the program of
// the scenarios (emu_tests, VERLINE_EMU_SCENARIOS), run with
// VERLINE_EMU_FILE naming the copy.
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include "emu_support.h"
#include "pe_file.h"

namespace {

using emu_test::write_copy;

// The scenarios: every test of the program but the harness's own tests on
// doctored copies (the fault-injection sweep and this test lie in another
// program).
constexpr const char* kScenarios = "-Relocation.*:Harness.*:*FaultSweep*";

// Copies that run at once.
constexpr size_t kParallelRuns = 4;

struct SuiteRun {
    int status = 0;
    std::string first_failure;  // the first test that failed, or what went wrong
};

// Runs the scenarios against the file at `path`, until the first failure.
SuiteRun run_scenarios(const std::string& path) {
    std::string command = "VERLINE_EMU_FILE='" + path + "' '" + VERLINE_EMU_SCENARIOS +
                          "' --gtest_filter='" + kScenarios +
                          "' --gtest_fail_fast --gtest_brief=1 2>&1";
    SuiteRun result;
    FILE* output = popen(command.c_str(), "r");
    if (output == nullptr) return {-1, "the test program could not be started"};
    char line[4096];
    const std::string failed = "[  FAILED  ] ";
    while (std::fgets(line, sizeof line, output) != nullptr) {
        std::string text(line);
        if (result.first_failure.empty() && text.rfind(failed, 0) == 0)
            result.first_failure =
                text.substr(failed.size(), text.find_first_of(" ,", failed.size()) - failed.size());
    }
    result.status = pclose(output);
    if (result.status != 0 && result.first_failure.empty())
        result.first_failure = "the test program ended with status " +
                               std::to_string(result.status) + " and no failed test";
    return result;
}

TEST(Relocation, EachOneDroppedFromACopyMakesTheScenariosFail) {
    const pe::File& file = emu_test::shipped();
    const std::vector<uint8_t>& image = emu_test::shipped_image();
    std::vector<pe::Relocation> relocations;
    for (const pe::Relocation& r : pe::relocations(file, image))
        if (r.type != pe::kRelocationAbsolute) relocations.push_back(r);
    ASSERT_FALSE(relocations.empty()) << "the file keeps its base relocations";

    // The same copying, on an intact copy: the scenarios pass.
    std::string intact = write_copy(file.bytes, "intact.exe");
    SuiteRun baseline = run_scenarios(intact);
    std::remove(intact.c_str());
    ASSERT_EQ(baseline.status, 0) << "an intact copy fails: " << baseline.first_failure;

    // Each relocation dropped: its entry becomes padding, which the loader
    // passes over, so that the address it fixes keeps the preferred base's value.
    std::vector<std::future<SuiteRun>> runs;
    std::vector<std::string> paths;
    for (const pe::Relocation& r : relocations) {
        const pe::Section* section = file.section_at(r.entry);
        ASSERT_NE(section, nullptr);
        std::vector<uint8_t> bytes = file.bytes;
        bytes.at(section->raw_offset + r.entry - section->virtual_address + 1) &= 0x0F;
        paths.push_back(write_copy(bytes, "without-relocation-" + pe::hex(r.rva) + ".exe"));
    }
    std::vector<SuiteRun> results(relocations.size());
    for (size_t first = 0; first < relocations.size(); first += kParallelRuns) {
        for (size_t i = first; i < relocations.size() && i < first + kParallelRuns; ++i)
            runs.push_back(std::async(std::launch::async, run_scenarios, paths[i]));
        for (size_t i = first; i < relocations.size() && i < first + kParallelRuns; ++i)
            results[i] = runs[i].get();
    }
    for (size_t i = 0; i < relocations.size(); ++i) {
        const pe::Relocation& r = relocations[i];
        std::string what = "the relocation of the address at RVA " + pe::hex(r.rva) + " (" +
                           pe::hex(pe::read32(image, r.rva)) + ")";
        if (results[i].status == 0)
            ADD_FAILURE() << "Dropping " << what << " went unnoticed";
        else
            std::printf("Dropping %s: noticed by %s\n", what.c_str(),
                        results[i].first_failure.c_str());
        std::remove(paths[i].c_str());
    }
}

}  // namespace
